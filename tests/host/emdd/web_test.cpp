// What the EMD service serves itself for the web, asked by webui_cgi through webmgrd, against the real
// subscriber database.
#include <gmock/gmock.h>

#include "server/db/db.h"
#include "tests/support/emd_connection.h"
#include "tests/support/peers.h"
#include "tests/support/process_test.h"
#include "tests/support/sandbox.h"

namespace test {
namespace {

using testing::HasSubstr;

// Runs the whole path of a web request: webui_cgi passes a command to webmgrd, which asks emdd,
// which uses the subscriber database hosted in this test process. The service starts with the
// fixture's members, before the constructor's body, and the daemon only once the service's port
// listens. A request that is answered with "bad_data", as no user exists yet, shows that the chain
// is complete.
class EmdForTheWeb : public ProcessTest {
 protected:
  EmdForTheWeb() {
    Host(APP_DB_PROCESS_ID, AppDbSignalHandler, Reach::kExternal);
    Script(SCM_PROCESS_ID, Reach::kExternal);
    Start();
    EXPECT_TRUE(RunUntil([] { return TcpPortListens(kEmdPort); }));
    daemon_ = Program{{"webmgrd"}};
    // Served only once the daemon is connected to the service.
    EXPECT_TRUE(RunUntil([&] { return Web("getuser:1").starts_with("{\"error\": \"bad_data\""); }));
  }

  // The body of what webui_cgi prints.
  std::string Web(const std::string& command) {
    Program cgi{{"webui_cgi", command}};
    // The database answers from this process, so its loop has to run while the command waits;
    // simply waiting for the command would block both.
    EXPECT_TRUE(RunUntil([&] { return !cgi.Running(); }));
    const std::string output = cgi.Output();
    const size_t body = output.find("\n\n");
    return body == std::string::npos ? output : output.substr(body + 2);
  }

  Program service_{{"emdd"}};
  Program daemon_;
};

TEST_F(EmdForTheWeb, UsersComeFromAFileAndGoToOneAndTheirHandsetsAreListedAndRead) {
  // The first line is a header and is not counted. The second user has no IPEI and an unquoted
  // name, and is imported all the same.
  ASSERT_TRUE(
      WriteFile("/tmp/user_import.csv", "#IPEI;DN;Name;LineType\n00077 0000001;100;\"Ann\";D\n;101;Bo;D\n"));
  EXPECT_EQ(Web("ImportExportUser:1:0"),
            "{\"error\": \"none\", \"Error\":\"0\", \"ErrorTxt\":\"2 users imported\"}");
  EXPECT_EQ(Web("ImportExportUser:2:0"),
            "{\"error\": \"none\", \"Error\":\"0\", \"ErrorTxt\":\"2 users exported\"}");
  EXPECT_THAT(ReadFile("/tmp/user_export.csv"), HasSubstr("\n00077 0000001;100;\"Ann\";"));

  // The same IPEI as in the first row, without the space. This is what ties the new handset to
  // user 100 in the answers below.
  const Ppid ppid = db_subscribe_handset(StringToIpei("000770000001").value(), "", false);
  ASSERT_NE(ppid, kNoPpid);
  const std::string list = Web("devicelistreq:0:1");
  EXPECT_THAT(list, HasSubstr("\"ipei\": \"00077 0000001\",\"user\": \"100\""));
  EXPECT_THAT(list, HasSubstr("], \"walkcnt\": \"1\"}"));
  const std::string read = Web("devicereadreq:" + std::to_string(ppid));
  EXPECT_THAT(read, HasSubstr("\"ipei\": \"00077 0000001\""));
  EXPECT_THAT(read, HasSubstr("\"localno\": \"100\",\"name\": \"Ann\""));

  EXPECT_EQ(Web("fuotaUploadedFiles:0:14234567"),
            "{\"error\": \"none\", \"NoOfFiles\":\"0\", \"files\": []}");
}

}  // namespace
}  // namespace test
