// webmgrd between webui_cgi and the real subscriber database, through the EMD service.
#include <gmock/gmock.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <regex>
#include <set>

#include "lib/qsf/text.h"
#include "lib/wire/writer.h"
#include "proto/emd/message.h"
#include "server/core/process_table.h"
#include "server/db/db.h"
#include "tests/support/peers.h"
#include "tests/support/process_test.h"
#include "tests/support/sandbox.h"
#include "tests/webmgr/web_cgi.h"

namespace test {
namespace {

using testing::HasSubstr;
using testing::StartsWith;

// Runs web commands through webui_cgi, webmgrd and emdd to a subscriber database that lives in the
// test process, so tests can also look into it directly. Most go through the fixture's Web or
// WebOutput; others use curl and lighttpd, or play the CGI program themselves. The programs hand
// data over in fixed files under /tmp, among them this one, which holds a backup between its
// writing and its sending.
constexpr char kSideFile[] = "/tmp/userbackup.tmp";

// Fields are separated by colons and special characters are written as ~ and two hex digits, so
// ~20 is a space in the handset number and ~E9 is the accented last letter of the name.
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
    // The answer depends on the database inside this process, so the wait goes through RunUntil.
    EXPECT_TRUE(RunUntil([&] { return !cgi.Running(); }));
    return cgi.Output();
  }

  // The body alone.
  std::string Web(const std::string& command) { return CgiBody(WebOutput(command)); }

  // lighttpd, as the board sets it up; the login that it made.
  std::string StartWebServer() {
    web_server_ = Program{{"webserver"}};
    EXPECT_TRUE(RunUntil([] { return TcpPortListens(80); }));
    const std::string output = web_server_.Output();
    const size_t at = output.find("password ");
    // Cuts the password out of the printed text: 9 is the length of "password ", and the first
    // full stop after it ends the value, so "password abc." gives admin:abc. Without that text the
    // login is empty.
    return at == std::string::npos ? "" : "admin:" + output.substr(at + 9, output.find('.', at) - at - 9);
  }

  // What curl gets for the command, or the HTTP status when it is not 200.
  std::string Curl(const std::string& login, const std::string& command) {
    // The -w option makes curl print the three-digit status straight after the body, which is what
    // the lines below split off again.
    Program curl{
        {"curl", "-s", "-w", "%{http_code}", "-u", login, "http://127.0.0.1/cgi-bin/webui_cgi?" + command}};
    EXPECT_TRUE(RunUntil([&] { return !curl.Running(); }));
    const std::string output = curl.Output();
    // Too short to hold a status, so it is returned as it is and shows up in the failing
    // comparison.
    if (output.size() < 3) return output;
    const std::string status = output.substr(output.size() - 3);
    return status == "200" ? output.substr(0, output.size() - 3) : status;
  }

  static bool IsJson(const std::string& text) {
    // With -e, jq also exits with an error when the result is null or false or when there was no
    // input, so an empty answer does not count as JSON.
    Program jq{{"jq", "-e", "."}};
    jq.Type(text);
    // jq reads until its input ends; with the pipe left open the wait below would not return.
    jq.CloseInput();
    return jq.Wait() == 0;
  }

  // Adds users 1 to `count` straight through the EMD service, many requests at a time.
  void AddUsers(int count) {
    TcpPeer link = TcpPeer::Connect(kTelnetPort);
    ASSERT_TRUE(link);
    constexpr int kBatch = 64;
    for (int first = 1; first <= count; first += kBatch) {
      // The last batch may be shorter: for a count of 20 it covers users 1 to 20 and not 64.
      const int last = std::min(count, first + kBatch - 1);
      for (int id = first; id <= last; ++id) {
        wire::Writer values;
        // User 1 gets the local number 1001, user 2 gets 1002 and so on, which lets a test tie an
        // answer to its user.
        values.le32(0x8000007F).le32(0x80).text("").text(std::to_string(1000 + id)).text("User").text("");
        values.text("").text("").text("H").text("0");
        // The header is four bytes: two that name the message, then the payload length with its
        // low byte first. The high byte is fixed at 0, so the values must stay below 256 bytes.
        std::string message{0x22, 0x2C, static_cast<char>(values.size()), 0};
        message.append(reinterpret_cast<const char*>(values.view().data()), values.size());
        ASSERT_TRUE(link.Send(message));
      }
      std::string answers;
      // Each answer counts as 7 bytes, so a full batch waits for 448. The bytes are counted and
      // not looked at, and the next batch goes out only after they have arrived.
      const size_t expected = static_cast<size_t>(last - first + 1) * 7;
      ASSERT_TRUE(RunUntil([&] {
        answers += link.ReceiveSome(kNoWait);
        return answers.size() >= expected;
      }));
    }
  }

  Program service_;
  Program daemon_;
  Program web_server_;
};

TEST_F(WebUsers, AddReadPageAndDeleteAUser) {
  EXPECT_EQ(Web(kRen), "{\"error\": \"none\"}");
  // The same command again is refused because of the handset number, which the first run has put
  // into the database.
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
  // The echoed command is escaped: the quote becomes &quot; and the byte E9 becomes its decimal
  // value 233.
  EXPECT_EQ(Web("no\"such\xE9"), "{\"error\": \"cgi_request is not supported yet: no&quot;such&#233;\"}\n");
}

TEST_F(WebUsers, ThroughLighttpdWithTheLoginAUserIsAddedShownChangedWithoutItsPasswordAndRestored) {
  const std::string login = StartWebServer();
  EXPECT_EQ(Curl("admin:wrong", "getuser:1"), "401");
  EXPECT_EQ(Curl(login, kRen), "{\"error\": \"none\"}");
  const std::string user = Curl(login, "getuser:1");
  EXPECT_TRUE(IsJson(user)) << user;
  EXPECT_THAT(user, HasSubstr("\"name\": \"Ren~E9\""));
  EXPECT_THAT(user, HasSubstr("\"auth_password\":\"********\""));

  // The asterisks sent back keep the password; SIP user and call forward swap places against adduser.
  EXPECT_EQ(Curl(login,
                 "changeuser:00077~200123456:1:101:Ren~E9:Desk:Rene:1234:S:allow:0:0:-:3:-2:101:********:"
                 "ren:555:-:0:-"),
            "{\"error\": \"none\"}");
  // The answers show only asterisks, so the database itself is asked whether the password survived
  // the change.
  EXPECT_EQ(db_get_SipAuthPasswordUtf8(1), "secret");
  const std::string changed = Curl(login, "getuser:1");
  EXPECT_THAT(changed, HasSubstr("\"sip_user\":\"ren\", \"cfu\":\"555\""));
  EXPECT_THAT(changed, HasSubstr("\"tx_gain\":\"3\",\"rx_gain\":\"-2\""));

  // The backup downloads as a file, and uploaded again it restores the users.
  Program download{{"curl", "-s", "-D", "/tmp/headers", "-o", "/tmp/backup.udb", "-u", login,
                    "http://127.0.0.1/cgi-bin/webui_cgi?userbackupread"}};
  ASSERT_TRUE(RunUntil([&] { return !download.Running(); }));
  EXPECT_THAT(ReadFile("/tmp/headers"), HasSubstr("filename=\"vxr5400users.udb\""));
  ASSERT_FALSE(ReadFile("/tmp/backup.udb").empty());
  EXPECT_EQ(Curl(login, "deluser:1"), "{\"error\": \"none\"}");
  EXPECT_EQ(RunProgram({"curl", "-s", "-u", login, "--data-binary", "@/tmp/backup.udb",
                        "http://127.0.0.1/cgi-bin/upload?userregistrations"})
                .output,
            "{\"error\": \"none\"}\n");
  // The upload must store the bytes unaltered, since userrestore takes the users from this file.
  EXPECT_EQ(ReadFile("/var/www/boa/html/upload/userregistrations"), ReadFile("/tmp/backup.udb"));
  EXPECT_EQ(Curl(login, "userrestore"), "{\"error\": \"none\"}\n");
  // Compared with the state after the change, which is what the backup was taken from.
  EXPECT_EQ(Curl(login, "getuser:1"), changed);
  // An upload name that climbs out of the directory is answered with 404; the body goes to
  // /dev/null so that only the status is compared.
  EXPECT_EQ(RunProgram({"curl", "-s", "-w", "%{http_code}", "-o", "/dev/null", "-u", login, "--data-binary",
                        "x", "http://127.0.0.1/cgi-bin/upload?../../etc/passwd"})
                .output,
            "404");
}

TEST_F(WebUsers, APasswordTooLongForItsFieldOnceEscapedIsLoggedByItsSizesOnly) {
  // Each '&' and ':' grows fivefold in the answer's escape, past the field of every read.
  std::string password = "s", sent = "s";
  // Thirteen pairs between s and t make 28 characters. Escaped as &amp; and &#58; they take 132.
  // The sent form uses ~26 and ~3A, because a plain colon would end the field.
  for (int i = 0; i < 13; ++i) password += "&:", sent += "~26~3A";
  password += "t", sent += "t";
  std::string command = kRen;
  // The 8 characters replaced are :secret: with both colons, which are put back around the new
  // value.
  command.replace(command.find(":secret:"), 8, ":" + sent + ":");
  EXPECT_EQ(Web(command), "{\"error\": \"none\"}");
  ASSERT_EQ(db_get_SipAuthPasswordUtf8(1), password);

  // Each read cuts the text, and says so.
  const auto cuts = [&] {
    const std::string output = daemon_.Output();
    size_t count = 0;
    for (size_t at = output.find("tooo short"); at != std::string::npos;
         at = output.find("tooo short", at + 1))
      ++count;
    return count;
  };
  // Taken after the user was added, so that each read below has to raise the count by itself.
  size_t before = cuts();
  for (const auto& [command, shown] : {std::pair{"getuser:1", "\"auth_password\":\"********\""},
                                       std::pair{"getnusers:1:10", "\"auth_password\":\"********\""},
                                       std::pair{"devicereadreq:1", "\"auth_passwd\": \"********\""}}) {
    EXPECT_THAT(Web(command), HasSubstr(shown));
    EXPECT_GT(cuts(), before) << command;
    before = cuts();
  }
  // The parts cover the password both escaped and plain, from its middle and from its start, so
  // even a shortened copy in either program's output would be found.
  for (const char* part : {"&amp;&#58;", "&:&:", "s&amp;", "s&:"}) {
    EXPECT_FALSE(daemon_.Printed(part)) << part;
    EXPECT_FALSE(service_.Printed(part)) << part;
  }
}

TEST_F(WebUsers, PagesOfAFullDatabaseGiveEachUserOnceAndAllOfItFitsOneAnswer) {
  AddUsers(4096);
  std::set<int> seen;
  const std::regex id{"\"id\": \"([0-9]+)\""};
  for (int first = 1; first <= 4096;) {
    const std::string page = Web(Format("getnusersmore:%d:100:4096:0", first));
    ASSERT_TRUE(IsJson(page)) << page.substr(0, 200);
    int last = 0;
    for (auto match = std::sregex_iterator{page.begin(), page.end(), id}; match != std::sregex_iterator{};
         ++match) {
      last = std::stoi((*match)[1]);
      // The insert fails for a number that an earlier page already gave, which is how a repeated
      // user is noticed.
      EXPECT_TRUE(seen.insert(last).second) << last;
    }
    // A page without users would leave last at 0 and set first back to 1, and the loop would never
    // end.
    ASSERT_GT(last, 0) << page.substr(0, 200);
    // The next page starts behind the last user seen: after a page that ends with user 100 it asks
    // from 101.
    first = last + 1;
  }
  EXPECT_EQ(seen.size(), 4096u);
  const std::string all = Web("getnusersmore:1:4096:4096:0");
  EXPECT_TRUE(IsJson(all));
  EXPECT_LT(all.size(), 153600u);
}

TEST_F(WebUsers, ParallelRequestsEachGetTheirOwnAnswer) {
  AddUsers(20);
  std::vector<Program> runs;
  // All twenty are started before the first is waited for, so that their requests overlap.
  for (int id = 1; id <= 20; ++id) runs.emplace_back(Command{"webui_cgi", Format("getuser:%d", id)});
  for (int id = 1; id <= 20; ++id) {
    Program& cgi = runs[static_cast<size_t>(id - 1)];
    ASSERT_TRUE(RunUntil([&] { return !cgi.Running(); }));
    // The local number must fit the user number, as 1007 fits user 7, so an answer handed to the
    // wrong request fails here.
    EXPECT_THAT(cgi.Output(), HasSubstr(Format("\"id\": \"%d\", \"bound_device\": \"\", \"local_no\": \"%d\"",
                                               id, 1000 + id)));
  }
}

TEST_F(WebUsers, AKeyPressInAMessageDialogueShowsOnceInCheckmsf) {
  {
    const ProcessScope scope{APP_SS_PROCESS_ID};
    // The length of 5 is needed because the text has a zero byte inside; without it the view would
    // end after 101. The "=" behind the zero is the key that checkmsf shows as Up.
    SendEmdIndication(EMD_FROM_APP_SS, MsfEvent, 0x25, wire::AsBytes(std::string_view{"101\0=", 5}));
  }
  // The event reaches the daemon on its own, with no command to wait for, so the test waits until
  // it has been written down.
  EXPECT_TRUE(RunUntil([] { return !ReadFile("/tmp/vxrmsf.tmp").empty(); }));
  EXPECT_EQ(
      Web("checkmsf"),
      "{\"error\":\"none\", \"msfrequests\":[{\"request\":\"MSFKEYPADIND\", \"params\":[\"101\",\"Up\"]}]}");
  // Reading has used the event up; a second call finds an empty list and still no error.
  EXPECT_EQ(Web("checkmsf"), "{\"error\":\"none\", \"msfrequests\":[]}");
}

TEST_F(WebUsers, ABackupRestoresTheUsers) {
  EXPECT_EQ(Web(kRen), "{\"error\": \"none\"}");
  const std::string before = Web("getuser:1");
  // The full output is kept, because the headers are checked as well and everything behind them is
  // the file.
  const std::string backup = WebOutput("userbackupread");
  const std::string header =
      "Content-type: application/force-download\n"
      "Content-Disposition: attachment; filename=\"vxr5400users.udb\"\n\n";
  ASSERT_THAT(backup, StartsWith(header));
  ASSERT_GT(backup.size(), header.size());
  EXPECT_EQ(Web("deluser:1"), "{\"error\": \"none\"}");
  EXPECT_FALSE(FileExists(kSideFile));  // it holds the passwords in clear: gone once sent
  // Puts the file where an upload through the web server would have stored it, without the
  // headers.
  ASSERT_TRUE(WriteFile("/var/www/boa/html/upload/userregistrations", backup.substr(header.size())));
  EXPECT_EQ(Web("userrestore"), "{\"error\": \"none\"}\n");
  EXPECT_EQ(Web("getuser:1"), before);
}

// The daemon takes the command by its name, so each form of it must download the file.
TEST_F(WebUsers, EveryFormOfTheBackupCommandDownloadsTheFile) {
  EXPECT_EQ(Web(kRen), "{\"error\": \"none\"}");
  const std::string whole = WebOutput("userbackupread");
  ASSERT_THAT(whole, StartsWith("Content-type: application/force-download\n"));
  for (const char* form : {"userbackupread:", "userbackupread:x", "userbackupread:1:2:3"}) {
    EXPECT_EQ(WebOutput(form), whole) << form;
    EXPECT_FALSE(FileExists(kSideFile)) << form;
  }
}

// Acting as the CGI program, to see the side file while the daemon has it written and not yet sent.
TEST_F(WebUsers, TheBackupSideFileIsReadableByItsOwnerAlone) {
  EXPECT_EQ(Web(kRen), "{\"error\": \"none\"}");
  // Left over by someone who keeps it open, and would read through that whatever its mode became.
  ASSERT_TRUE(WriteFile(kSideFile, "left over"));
  ASSERT_EQ(chmod(kSideFile, 0644), 0);
  // Opened before the backup is made, so this descriptor stays with the old file even when another
  // takes over its name.
  const Fd left_over{open(kSideFile, O_RDONLY)};
  ASSERT_TRUE(left_over);
  struct sigaction ignore {};
  // The default action of SIGUSR1 ends a process, and the command below gives this process's own
  // number as the requester.
  ignore.sa_handler = SIG_IGN;
  struct sigaction before {};
  sigaction(SIGUSR1, &ignore, &before);
  // A request is the requester's process number, a colon and the command. It must be in the file
  // before the signal tells the daemon to look.
  ASSERT_TRUE(WriteFile("/tmp/vxrpipe.tmp", Format("%d:userbackupread", getpid())));
  ASSERT_EQ(kill(static_cast<pid_t>(LeadingNumber(ReadFile("/tmp/vxrdaemon.tmp"))), SIGUSR1), 0);
  // The dash shows that the daemon is done with the request; only then is the side file examined.
  EXPECT_TRUE(RunUntil([] { return ReadFile("/tmp/vxrpipe.tmp") == "-"; }));
  sigaction(SIGUSR1, &before, nullptr);
  struct stat side {};
  ASSERT_EQ(stat(kSideFile, &side), 0);
  // The left-over file had 0644, so a mode of 0600 cannot have been carried over from it.
  EXPECT_EQ(side.st_mode & 0777, 0600u);
  EXPECT_GT(side.st_size, 0);
  char seen[64] = {};
  // The old descriptor must still give the 9 characters of "left over" and nothing of the backup.
  // One byte of the buffer is held back so that the text stays terminated for the message.
  EXPECT_EQ(pread(left_over.get(), seen, sizeof seen - 1, 0), 9) << seen;
}

TEST_F(WebUsers, WithoutTheEmdServiceEveryCommandFailsAtOnce) {
  service_.Stop();
  // The daemon must have noticed the loss first, or the command could still go out on the old
  // link.
  EXPECT_TRUE(RunUntil([&] { return daemon_.Printed("Lost connection"); }));
  EXPECT_THAT(Web("getuser:1"), StartsWith("{\"error\": \"telnet socket err: "));
  // The failed backup is sent as plain text and not as a download, so the error is not saved as a
  // backup file.
  EXPECT_THAT(WebOutput("userbackupread"), StartsWith("Content-type: text/plain\n"));
}

}  // namespace
}  // namespace test
