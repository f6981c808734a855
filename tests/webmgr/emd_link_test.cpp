// webmgrd against a scripted EMD service: how its link takes messages apart, and the file upload.
#include <gmock/gmock.h>

#include <csignal>
#include <string>
#include <thread>

#include "lib/wire/writer.h"
#include "tests/webmgr/emd_frames.h"
#include "tests/webmgr/web_cgi.h"

namespace test {
namespace {

using namespace std::chrono_literals;
using testing::HasSubstr;
using testing::StartsWith;

class ScriptedEmdService : public ScriptedEmdLink {
 protected:
  ScriptedEmdService()
      : ScriptedEmdLink({"webmgrd", "-d", "3"}) {}  // dumps the EMD messages and the exchange

  void SendByteByByte(std::string_view bytes) {
    for (const char byte : bytes) {
      ASSERT_TRUE(link_.Send(std::string_view{&byte, 1}));
      std::this_thread::sleep_for(1ms);
    }
  }
};

TEST_F(ScriptedEmdService, AnAnswerByteByByteAfterOtherMessagesStillGivesTheUser) {
  Program cgi{{"webui_cgi", "getuser:5"}};
  EXPECT_EQ(Request(), Emd(0x22, 0x2E, wire::Writer{}.le32(1u << 23).le32(0xCA73F7FF).le32(0xFB).le16(5)));
  SendByteByByte(Emd(0x21, 0x25, wire::Writer{}.text("101").u8('=')));     // a key press in a dialogue
  ASSERT_TRUE(link_.Send(Emd(0x22, 0x31, wire::Writer{}.le16(5).u8(0))));  // the answer of another command
  SendByteByByte(
      Emd(0x22, 0x2F,
          wire::Writer{}.le16(5).u8(0).le32(1u << 2 | 1u << 6 | 1u << 14).text("Ann").text("S").text("pw1")));
  EXPECT_EQ(Request(), Emd(0x36, 0x28, wire::Writer{}.le16(5)));
  ASSERT_TRUE(link_.Send(Emd(0x36, 0x2A, wire::Writer{}.le16(4).u8(1).u8(1))));  // another user's gains
  ASSERT_TRUE(link_.Send(Emd(0x36, 0x2A, wire::Writer{}.le16(5).u8(3).u8(0xFE))));
  const std::string user = Body(cgi);
  EXPECT_THAT(user, StartsWith("{\"error\": \"none\", \"id\": \"5\""));
  EXPECT_THAT(user, HasSubstr("\"name\": \"Ann\""));
  EXPECT_THAT(user, HasSubstr("\"tx_gain\":\"3\",\"rx_gain\":\"-2\""));
  EXPECT_EQ(ReadFile("/tmp/vxrmsf.tmp"), "MSFKEYPADIND~101~Up\n");
  // The console shows the messages, but not the password.
  EXPECT_TRUE(daemon_.Printed("HDR :0x22 0x2F "));
  EXPECT_FALSE(daemon_.Printed("pw1"));
  EXPECT_FALSE(daemon_.Printed(" 0x70 0x77 0x31"));
}

TEST_F(ScriptedEmdService, WithoutTheLinkCommandsFailAtOnceUntilItIsBackTenSecondsLater) {
  link_.Close();
  ASSERT_TRUE(WaitUntil([&] { return daemon_.Printed("Lost connection"); }));
  Program cgi{{"webui_cgi", "getuser:1"}};
  EXPECT_THAT(Body(cgi), StartsWith("{\"error\": \"telnet socket err: "));
  JumpClock(10s);
  link_ = listener_.Accept();
  ASSERT_TRUE(link_);
  Program again{{"webui_cgi", "deluser:1"}};
  EXPECT_EQ(Request(), Emd(0x22, 0x32, wire::Writer{}.le32(1u << 23).le16(1)));
  ASSERT_TRUE(link_.Send(Emd(0x22, 0x33, wire::Writer{}.le32(0).u8(0))));
  EXPECT_EQ(Body(again), "{\"error\": \"none\"}");
}

TEST_F(ScriptedEmdService, ARequestNamingAnotherProcessThanItsSenderIsDropped) {
  Program bystander{{"sleep", "60"}};  // SIGUSR1 would end it
  ASSERT_TRUE(WriteFile("/tmp/vxrpipe.tmp", std::to_string(bystander.pid()) + ":deluser:1"));
  ASSERT_EQ(kill(static_cast<pid_t>(std::stol(ReadFile("/tmp/vxrdaemon.tmp"))), SIGUSR1), 0);
  EXPECT_TRUE(WaitUntil([] { return ReadFile("/tmp/vxrpipe.tmp").empty(); }));
  // Nothing was asked of the server: the next request is the next command's.
  Program cgi{{"webui_cgi", "getuser:5"}};
  EXPECT_EQ(Request(), Emd(0x22, 0x2E, wire::Writer{}.le32(1u << 23).le32(0xCA73F7FF).le32(0xFB).le16(5)));
  ASSERT_TRUE(link_.Send(Emd(0x22, 0x2F, wire::Writer{}.le16(5).u8(1))));
  EXPECT_THAT(Body(cgi), HasSubstr("bad_data"));
  EXPECT_TRUE(bystander.Running());
}

TEST_F(ScriptedEmdService, AnAnswerThatDoesNotComeInFiveSecondsIsTheTimeOutText) {
  Program cgi{{"webui_cgi", "getuser:7"}};
  ASSERT_FALSE(Request().empty());
  JumpClock(5s);
  EXPECT_EQ(Body(cgi), "{\"error\": \"getuser: no respons from server\"}\n");
  EXPECT_EQ(ReadFile("/tmp/vxrpipe.tmp"), "");
}

// A command that answers and stays current (here the poll of a base-station update) still has its answer
// timer; when it runs out, the requester has long had its answer, and its pid may be another's.
TEST_F(ScriptedEmdService, ACommandThatHasAnsweredSignalsItsRequesterNoMore) {
  Program status{{"webui_cgi", "rfpupdatestatus"}};
  ASSERT_FALSE(Request().empty());
  ASSERT_TRUE(link_.Send(Emd(0x30, 0x65, wire::Writer{}.u8(1).u8(0).u8(0).u8(0))));
  ASSERT_THAT(Body(status), HasSubstr("\"activ\": \"1\""));
  // The requester stays alive and notes the signals that reach it, in order: SIGUSR1 from the daemon,
  // SIGUSR2 from the test once the daemon is past the time-out.
  Program requester{
      {"python3", "-c",
       "import os, signal\n"
       "signals = {signal.SIGUSR1, signal.SIGUSR2}\n"
       "signal.pthread_sigmask(signal.SIG_BLOCK, signals)\n"
       "open('/tmp/vxrpipe.tmp', 'w').write(f'{os.getpid()}:checkrfpupdate')\n"
       "os.kill(int(open('/tmp/vxrdaemon.tmp').read()), signal.SIGUSR1)\n"
       "while True:\n"
       "  got = signal.sigwait(signals)\n"
       "  open('/tmp/vxrpipe.tmp', 'w').close()\n"
       "  with open('/tmp/signals', 'a') as f: f.write('answer ' if got == signal.SIGUSR1 else 'end')\n"}};
  ASSERT_TRUE(WaitUntil([] { return ReadFile("/tmp/signals") == "answer "; }));
  JumpClock(5s);
  ASSERT_TRUE(WaitUntil(
      [&] { return daemon_.Printed("no respons from server") || daemon_.Printed("late answer dropped"); }));
  Program next{{"webui_cgi", "getuser:5"}};  // served once the time-out is over
  ASSERT_FALSE(Request().empty());
  ASSERT_TRUE(link_.Send(Emd(0x22, 0x2F, wire::Writer{}.le16(5).u8(1))));
  EXPECT_THAT(Body(next), HasSubstr("bad_data"));
  ASSERT_EQ(kill(requester.pid(), SIGUSR2), 0);
  ASSERT_TRUE(WaitUntil([] { return ReadFile("/tmp/signals").ends_with("end"); }));
  EXPECT_EQ(ReadFile("/tmp/signals"), "answer end");
}

TEST_F(ScriptedEmdService, AMessageTooLargeIsDrainedAndTheNextOneReadNormally) {
  Program cgi{{"webui_cgi", "getuser:5"}};
  ASSERT_FALSE(Request().empty());
  ASSERT_TRUE(link_.Send(std::string{"\x22\x2F\x01\x04"} + std::string(1025, 'x')));
  ASSERT_TRUE(WaitUntil([&] { return daemon_.Printed("ReceiveEmdMsg - Message too large (1025 bytes)"); }));
  ASSERT_TRUE(link_.Send(Emd(0x22, 0x2F, wire::Writer{}.le16(5).u8(0).le32(1u << 2).text("Ann"))));
  ASSERT_FALSE(Request().empty());
  ASSERT_TRUE(link_.Send(Emd(0x36, 0x2A, wire::Writer{}.le16(5).u8(0).u8(0))));
  EXPECT_THAT(Body(cgi), HasSubstr("\"name\": \"Ann\""));
}

TEST_F(ScriptedEmdService, HousekeepingEmptiesOvergrownFilesAndDownloadsOfAnIdlePeriod) {
  ASSERT_TRUE(WriteFile("/tmp/vxrmsf.tmp", std::string(5121, 'x')));
  ASSERT_TRUE(WriteFile("/tmp/vxrtrace.tmp", std::string(5121, 'x')));
  ASSERT_TRUE(WriteFile("/var/www/boa/html/download/report.csv", "data"));
  Program cgi{{"webui_cgi", "getuser:1"}};
  ASSERT_FALSE(Request().empty());
  JumpClock(15min);
  ASSERT_TRUE(WaitUntil([] { return ReadFile("/tmp/vxrmsf.tmp").empty(); }));
  EXPECT_EQ(ReadFile("/tmp/vxrtrace.tmp").size(), 5121u);
  EXPECT_TRUE(FileExists("/var/www/boa/html/download/report.csv"));  // a request came in the period
  // The file is emptied before the daemon starts the next period: a key press filed after it shows that the
  // daemon is past that, so that the jump below ends the new period.
  ASSERT_TRUE(link_.Send(Emd(0x21, 0x25, wire::Writer{}.text("101").u8('='))));
  ASSERT_TRUE(WaitUntil([] { return !ReadFile("/tmp/vxrmsf.tmp").empty(); }));
  JumpClock(15min);
  EXPECT_TRUE(WaitUntil([] { return !FileExists("/var/www/boa/html/download/report.csv"); }));
}

TEST_F(ScriptedEmdService, AFirmwareUpdateListMustHoldTheHandsetsItCounts) {
  ASSERT_TRUE(WriteFile("/tmp/vxrhandsetupdate.tmp",
                        "HandsetType:1;error_code:0;id:4;LocalNo:None;text_string:Done;"));
  Program short_list{{"webui_cgi", "fuotaupdatereq:1:0:0:abc:3:0:0:5,6"}};
  EXPECT_EQ(Body(short_list), "{\"error\": \"invalid_cgi_argument: fuotaupdatereq\"}\n");
  EXPECT_FALSE(ReadFile("/tmp/vxrhandsetupdate.tmp").empty());  // nothing changed

  Program update{{"webui_cgi", "fuotaupdatereq:1:0:0:abc:2:0:0:5,6"}};
  EXPECT_EQ(Request(),
            Emd(0x24, 0xC0,
                wire::Writer{}.u8(1).u8(0).u8(0).fixed_text("abc", 6).le16(2).u8(0).u8(0).le16(5).le16(6)));
  ASSERT_TRUE(link_.Send(Emd(0x24, 0xC1, wire::Writer{}.u8(1).u8(0))));
  EXPECT_EQ(Body(update), "{\"error\": \"none\", \"HandsetType\":\"1\", \"Error\":\"0\"}");
  EXPECT_EQ(ReadFile("/tmp/vxrhandsetupdate.tmp"), "");
}

TEST_F(ScriptedEmdService, EndsWithStatusZeroAndTakesItsPidAway) {
  EXPECT_EQ(daemon_.Stop(), 0);
  EXPECT_FALSE(FileExists("/tmp/vxrdaemon.tmp"));
  Program cgi{{"webui_cgi", "getuser:1"}};
  EXPECT_EQ(Body(cgi), "{\"error\": \"could_not_retrieve_daemon_pid\"}");
}

TEST_F(ScriptedEmdService, AnUploadGoesInPiecesEachAfterTheOneBeforeWasAccepted) {
  std::string file(2300, '\0');
  for (size_t i = 0; i < file.size(); ++i) file[i] = static_cast<char>(i * 7);
  ASSERT_TRUE(WriteFile("/var/www/boa/html/upload/csvfile", file));
  Program cgi{{"webui_cgi", "uploadcsvfile"}};
  EXPECT_EQ(Request(), Emd(0x24, 0xA7, wire::Writer{}.le16(7).le32(1)));
  const auto status = [](uint8_t value) { return Emd(0x24, 0xA9, wire::Writer{}.le32(1).le32(0).u8(value)); };
  ASSERT_TRUE(link_.Send(status(3)));
  std::string received;
  for (const uint32_t offset : {0u, 1000u, 2000u}) {
    const std::string piece = Request();
    ASSERT_GE(piece.size(), 13u);
    EXPECT_EQ(piece.substr(0, 13).substr(4), Text(wire::Writer{}.le32(1).le32(offset).u8(1)));
    received += piece.substr(13);
    ASSERT_TRUE(link_.Send(status(5)));
  }
  EXPECT_EQ(received, file);
  EXPECT_EQ(Request(), Emd(0x24, 0xA8, wire::Writer{}.le32(1).le32(2300).u8(2)));
  ASSERT_TRUE(link_.Send(status(5)));
  EXPECT_EQ(Body(cgi), "{\"error\": \"none\"}");
  EXPECT_FALSE(FileExists("/var/www/boa/html/upload/csvfile"));

  ASSERT_TRUE(WriteFile("/var/www/boa/html/upload/handsetfirmware", "image"));
  Program refused{{"webui_cgi", "uploadhandsetfile:12"}};
  EXPECT_EQ(Request(), Emd(0x24, 0xA7, wire::Writer{}.le16(12).le32(1)));
  ASSERT_TRUE(link_.Send(status(7)));
  EXPECT_EQ(Body(refused), "{\"error\": \"error_encountered_starting_to_load_file: 7\"}");
  Program missing{{"webui_cgi", "uploadhandsetfile:12"}};
  EXPECT_EQ(Body(missing), "{\"error\": \"telnet socket err: No such file or directory\"}\n");
}

}  // namespace
}  // namespace test
