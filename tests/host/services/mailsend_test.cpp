// The mail sender, against a scripted SMTP server.
#include <gmock/gmock.h>

#include "lib/qsf/text.h"
#include "tests/support/peers.h"
#include "tests/support/sandbox.h"

namespace {

using testing::HasSubstr;
using testing::Not;

// Runs the mail sender against a scripted SMTP server and checks its exit status, the login and
// recipients that the server noted, and the message as a separate reader script parses it. A
// second test expects failure without a server and without the attachment's file. The password has
// a blank, a quote and a backslash followed by a 't', not a tab, so careless splitting or
// unescaping would make the login fail.
constexpr char kPassword[] = "s3 c\"re\\t";

// The settings are the operator's texts: a line break may not add a header, nor a blank cut the password.
// The message is read back as a strict mail reader reads it.
TEST(Mailsend, SendsAWellFormedReportWithItsAttachmentsAndThePasswordOffTheCommandLine) {
  ASSERT_TRUE(test::WriteFile("/tmp/em_statistics", "calls: 3\n"));
  // The length is given because the fourth byte is zero and would end a plain C string there.
  ASSERT_TRUE(test::WriteFile("/tmp/eng1.tar.gz", std::string{"\x1f\x8b\x00\xff\n", 5}));
  ASSERT_TRUE(test::WriteFile("/tmp/user_data.csv", "Ren\xe9;\n"));  // the reports' texts are Latin-1
  test::Program server{{"python3", test::SourcePath("tests/filegen/smtp_server.py"), "2525", "ipdect",
                        kPassword, "/tmp/mail"}};
  ASSERT_TRUE(test::WaitUntil([] { return test::TcpPortListens(2525); })) << server.Output();
  test::Program sender{{"mailsend",
                        "-smtp",
                        "127.0.0.1",
                        "-port",
                        "2525",
                        "-f",
                        "ipdect@x.example",
                        "-t",
                        "ops@x.example",
                        "-cc",
                        "boss@x.example,deputy@x.example",
                        "+bc",
                        "-sub",
                        "Statistik M\u00fcller\r\nBcc: spy@x.example",
                        "-attach",
                        "/tmp/em_statistics,text/plain",
                        "-attach",
                        "/tmp/eng1.tar.gz,application/x-tar",
                        "-attach",
                        "/tmp/user_data.csv,text/plain",
                        "-auth-login",
                        "-ehlo",
                        "-user",
                        "ipdect",
                        "-M",
                        "Gr\u00fc\u00dfe\nThe report"},
                       {.environment = {std::string{"SMTP_USER_PASS="} + kPassword}}};
  EXPECT_EQ(sender.Wait(), 0) << sender.Output();
  EXPECT_EQ(test::ReadFile("/tmp/mail/login"), "accepted\n");
  // The -cc argument is split at its comma into two recipients, and the Bcc text in the subject
  // adds none.
  EXPECT_EQ(test::ReadFile("/tmp/mail/recipients"), "ops@x.example\nboss@x.example\ndeputy@x.example\n");
  const test::Outcome read = test::RunProgram(
      {"python3", test::SourcePath("tests/host/services/check_mail.py"), "/tmp/mail/message"});
  // The subject's CR and LF each come back as a blank, hence the two blanks before "Bcc:".
  // Attachments are shown in hex to prove that each byte survives, such as the Latin-1 e9.
  EXPECT_EQ(read.output,
            "problems: none\n"
            "subject: Statistik M\u00fcller  Bcc: spy@x.example\n"
            "bcc: None\n"
            "body: Gr\u00fc\u00dfe\nThe report\n"
            "attachment: em_statistics text/plain 63616c6c733a20330a\n"
            "attachment: eng1.tar.gz application/x-tar 1f8b00ff0a\n"
            "attachment: user_data.csv text/plain 52656ee93b0a\n");
  // Looks only for the password's last characters, which would be found even if a command line had
  // split it at the blank.
  for (const std::string& call : test::RecordedCommands()) EXPECT_THAT(call, Not(HasSubstr("re\\t")));
}

// Nothing is started on port 2526. Port 2527 does accept connections, but there the attachment's
// file does not exist.
TEST(Mailsend, FailsWithoutAServerOrAnAttachment) {
  EXPECT_NE(test::RunProgram({"mailsend", "-smtp", "127.0.0.1", "-port", "2526", "-f", "a@x", "-t", "b@x",
                              "+cc", "+bc", "-sub", "s", "-M", "m"})
                .status,
            0);
  test::TcpListener server{2527, "127.0.0.1"};
  EXPECT_NE(test::RunProgram({"mailsend", "-smtp", "127.0.0.1", "-port", "2527", "-f", "a@x", "-t", "b@x",
                              "+cc", "+bc", "-sub", "s", "-attach", "/tmp/none,text/plain", "-M", "m"})
                .status,
            0);
}

}  // namespace
