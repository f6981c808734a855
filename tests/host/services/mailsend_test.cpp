// The mail sender, against a scripted SMTP server.
#include <gmock/gmock.h>

#include "lib/qsf/text.h"
#include "tests/support/peers.h"
#include "tests/support/sandbox.h"

namespace {

using testing::HasSubstr;
using testing::Not;

// Answers each command as a server that takes everything, and keeps what it was told.
std::string Converse(test::TcpPeer& client) {
  std::string heard;
  client.Send("220 ready\r\n");
  for (;;) {
    const std::string line = client.ReceiveThrough("\r\n");
    if (line.empty()) return heard;
    heard += line;
    if (line.starts_with("EHLO")) {
      client.Send("250-here\r\n250 AUTH PLAIN\r\n");
    } else if (line == "AUTH PLAIN\r\n") {
      client.Send("334 \r\n");
      heard += client.ReceiveThrough("\r\n");
      client.Send("235 welcome\r\n");
    } else if (line.starts_with("AUTH")) {
      client.Send("235 welcome\r\n");
    } else if (line.starts_with("DATA")) {
      client.Send("354 go on\r\n");
      heard += client.ReceiveThrough("\r\n.\r\n");
      client.Send("250 queued\r\n");
    } else if (line.starts_with("QUIT")) {
      client.Send("221 bye\r\n");
      return heard;
    } else {
      client.Send("250 ok\r\n");
    }
  }
}

// The settings are the operator's texts: a line break may not add a header, nor a blank cut the password.
TEST(Mailsend, SendsTheReportWithItsAttachmentsAndKeepsThePasswordOffTheCommandLine) {
  ASSERT_TRUE(test::WriteFile("/tmp/em_statistics", "calls: 3\n"));
  test::TcpListener server{2525, "127.0.0.1"};
  test::Program sender{{"mailsend",    "-smtp",
                        "127.0.0.1",   "-port",
                        "2525",        "-f",
                        "ipdect@x",    "-t",
                        "ops@x",       "-cc",
                        "boss@x",      "+bc",
                        "-sub",        "Statistics\r\nBcc: spy@x",
                        "-attach",     "/tmp/em_statistics,text/plain",
                        "-auth-login", "-ehlo",
                        "-user",       "ipdect",
                        "-M",          "The report"},
                       {.environment = {"SMTP_USER_PASS=s3 c\"re\\t"}}};
  test::TcpPeer client = server.Accept();
  ASSERT_TRUE(client);
  const std::string heard = Converse(client);
  EXPECT_EQ(sender.Wait(), 0) << sender.Output();

  EXPECT_THAT(heard, HasSubstr("MAIL FROM:<ipdect@x>"));
  EXPECT_THAT(heard, HasSubstr("RCPT TO:<ops@x>"));
  EXPECT_THAT(heard, HasSubstr("RCPT TO:<boss@x>"));
  EXPECT_THAT(heard, HasSubstr("Subject: Statistics  Bcc: spy@x\r\n"));
  EXPECT_THAT(heard, Not(HasSubstr("\r\nBcc:")));
  EXPECT_THAT(heard, HasSubstr("filename=\"em_statistics\""));
  EXPECT_THAT(heard, HasSubstr("Y2FsbHM6IDMK"));  // the attachment in base64
  EXPECT_THAT(heard, HasSubstr("AGlwZGVjdABzMyBjInJlXHQ="));
  for (const std::string& call : test::RecordedCommands()) EXPECT_THAT(call, Not(HasSubstr("re\\t")));
}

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
