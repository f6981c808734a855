// webmgrd between webui_cgi and the real subscriber database, through the EMD service.
#include <gmock/gmock.h>

#include "proto/emd/message.h"
#include "server/core/process_table.h"
#include "tests/support/peers.h"
#include "tests/support/process_test.h"
#include "tests/support/sandbox.h"

namespace test {
namespace {

using testing::HasSubstr;
using testing::StartsWith;

constexpr uint16_t kTelnetPort = 10000;
constexpr char kRen[] =
    "adduser:00077~200123456:101:Ren~E9:Desk:Rene:1234:S:allow:0:101:secret:-:101:-:0:-:0:0:0:-";

class WebUsers : public ProcessTest {
 protected:
  WebUsers() {
    RegisterServerProcesses({APP_DB_PROCESS_ID});
    Script(SCM_PROCESS_ID, Reach::kExternal);
    Start();
    service_ = Program{{"emdd"}};
    EXPECT_TRUE(RunUntil([] { return TcpPortListens(kTelnetPort); }));
    daemon_ = Program{{"webmgrd"}};
    EXPECT_TRUE(
        RunUntil([] { return FileExists("/tmp/vxrdaemon.tmp") && !ReadFile("/tmp/vxrdaemon.tmp").empty(); }));
    // Served only once the daemon's start is over, and with it the connect to the EMD service.
    EXPECT_THAT(Web("getuser:1"), StartsWith("{\"error\": \"bad_data\""));
  }

  // All that webui_cgi prints for the command.
  std::string WebOutput(const std::string& command) {
    Program cgi{{"webui_cgi", command}};
    EXPECT_TRUE(RunUntil([&] { return !cgi.Running(); }));
    return cgi.Output();
  }

  // The body alone.
  std::string Web(const std::string& command) {
    const std::string output = WebOutput(command);
    const size_t body = output.find("\n\n");
    return body == std::string::npos ? output : output.substr(body + 2);
  }

  Program service_;
  Program daemon_;
};

TEST_F(WebUsers, AddReadPageAndDeleteAUser) {
  EXPECT_EQ(Web(kRen), "{\"error\": \"none\"}");
  EXPECT_EQ(Web(kRen), "{\"error\": \"The IPEI is already used in database.\"}");

  const std::string user = Web("getuser:1");
  EXPECT_THAT(user, StartsWith("{\"error\": \"none\", \"id\": \"1\""));
  EXPECT_THAT(user, HasSubstr("\"name\": \"Ren~E9\""));
  EXPECT_THAT(user, HasSubstr("\"auth_password\":\"********\""));
  EXPECT_THAT(user, testing::Not(HasSubstr("secret")));

  EXPECT_THAT(Web("getnusersmore:1:100:4095:0"),
              StartsWith("{\"error\": \"none\", \"users\":[{\"error\": \"none\", \"id\": \"1\""));
  EXPECT_EQ(Web("deluser:1"), "{\"error\": \"none\"}");
  EXPECT_THAT(Web("getuser:1"), StartsWith("{\"error\": \"bad_data\""));
  EXPECT_EQ(Web("nosuchcommand:1"), "{\"error\": \"cgi_request is not supported yet: nosuchcommand\"}\n");
  EXPECT_EQ(Web("no\"such\xE9"), "{\"error\": \"cgi_request is not supported yet: no&quot;such&#233;\"}\n");
}

TEST_F(WebUsers, AKeyPressInAMessageDialogueShowsOnceInCheckmsf) {
  {
    const ProcessScope scope{APP_SS_PROCESS_ID};
    SendEmdIndication(EMD_FROM_APP_SS, MsfEvent, 0x25, wire::AsBytes(std::string_view{"101\0=", 5}));
  }
  EXPECT_TRUE(RunUntil([] { return !ReadFile("/tmp/vxrmsf.tmp").empty(); }));
  EXPECT_EQ(
      Web("checkmsf"),
      "{\"error\":\"none\", \"msfrequests\":[{\"request\":\"MSFKEYPADIND\", \"params\":[\"101\",\"Up\"]}]}");
  EXPECT_EQ(Web("checkmsf"), "{\"error\":\"none\", \"msfrequests\":[]}");
}

TEST_F(WebUsers, ABackupRestoresTheUsers) {
  EXPECT_EQ(Web(kRen), "{\"error\": \"none\"}");
  const std::string before = Web("getuser:1");
  const std::string backup = WebOutput("userbackupread");
  const std::string header =
      "Content-type: application/force-download\n"
      "Content-Disposition: attachment; filename=\"vxr5400users.udb\"\n\n";
  ASSERT_THAT(backup, StartsWith(header));
  ASSERT_GT(backup.size(), header.size());
  EXPECT_EQ(Web("deluser:1"), "{\"error\": \"none\"}");
  ASSERT_TRUE(WriteFile("/var/www/boa/html/upload/userregistrations", backup.substr(header.size())));
  EXPECT_EQ(Web("userrestore"), "{\"error\": \"none\"}\n");
  EXPECT_EQ(Web("getuser:1"), before);
}

TEST_F(WebUsers, WithoutTheEmdServiceEveryCommandFailsAtOnce) {
  service_.Stop();
  EXPECT_TRUE(RunUntil([&] { return daemon_.Printed("Lost connection"); }));
  EXPECT_THAT(Web("getuser:1"), StartsWith("{\"error\": \"telnet socket err: "));
  EXPECT_THAT(WebOutput("userbackupread"), StartsWith("Content-type: text/plain\n"));
}

}  // namespace
}  // namespace test
