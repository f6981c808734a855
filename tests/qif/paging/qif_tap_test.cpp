// The real qif_tap between a scripted server end of its link and a paging terminal on a pseudo-terminal in
// place of the serial port; the simulated board drives the handshake lines.
#include <gmock/gmock.h>
#include <poll.h>

#include <random>

#include "lib/qsf/file.h"
#include "lib/qsf/text.h"
#include "proto/emd/message.h"
#include "proto/emd/msf.h"
#include "proto/signal/trace.h"
#include "tests/qif/shelf/scripted_server.h"
#include "tests/support/board.h"
#include "tests/support/pseudo_terminal.h"

namespace test {
namespace {

using namespace std::chrono_literals;
using testing::HasSubstr;
using testing::Not;

constexpr char kPortNode[] = "/dev/ttyS1";
constexpr char kLogFile[] = "/bp_data/config/ex_taplog.tmp";
constexpr char STX = 0x02, ETX = 0x03, EOT = 0x04, ESC = 0x1B, CR = '\r';
const std::string kAck{0x06, CR}, kNak{0x15, CR}, kLogonAccepted{0x06, CR, ESC, '[', 'p', CR};

// TAP's: the sum of the characters' 7-bit values.
std::string Checksum(std::string_view block) {
  unsigned sum = 0;
  for (const char c : block) sum += static_cast<uint8_t>(c) & 0x7F;
  return {static_cast<char>('0' + (sum >> 8 & 0xF)), static_cast<char>('0' + (sum >> 4 & 0xF)),
          static_cast<char>('0' + (sum & 0xF))};
}

// A block of one page, with its checksum and CR.
std::string Block(std::string_view id, std::string_view text) {
  const std::string block = STX + std::string{id} + CR + std::string{text} + CR + ETX;
  return block + Checksum(block) + CR;
}

Bytes Payload(const Signal& signal) {
  const auto message = ReadEmdSignal(signal);
  return message ? wire::ToBytes(message->payload) : Bytes{};
}

// The paging terminal, which waits for each answer before it says more. The clock moves while it waits,
// since the answers go out after a delay.
class Terminal {
 public:
  Terminal() : line_{kPortNode} {}

  void Say(std::string_view text, size_t piece = std::string::npos) {
    for (size_t at = 0; at < text.size(); at += piece) {
      EXPECT_TRUE(WriteAll(line_.near(), wire::AsBytes(text.substr(at, piece))));
      if (piece != std::string::npos) Hear(0);  // lets the port take each piece by itself
    }
  }

  // What the port sends within `time` of the clock, up to `count` bytes.
  std::string Hear(size_t count, std::chrono::milliseconds time = 1500ms) {
    for (auto waited = 0ms; heard_.size() < count && waited < time; waited += 50ms) {
      JumpClock(50ms);
      Drain(20ms);
    }
    Drain(count == 0 ? 5ms : 0ms);
    const std::string taken = heard_.substr(0, count);
    heard_.erase(0, count);
    return taken;
  }

  void LetTimePass(std::chrono::milliseconds time, std::chrono::milliseconds step = 50ms) {
    for (auto waited = 0ms; waited < time; waited += step) {
      JumpClock(step);
      Drain(20ms);
    }
  }

  std::string Exchange(std::string_view said, size_t answer_size, size_t piece = std::string::npos) {
    Say(said, piece);
    return Hear(answer_size);
  }

  std::string& heard() { return heard_; }

 private:
  void Drain(std::chrono::milliseconds wait) {
    pollfd readable{.fd = line_.near(), .events = POLLIN, .revents = 0};
    while (poll(&readable, 1, static_cast<int>(wait.count())) == 1) {
      char block[512];
      const ssize_t length = read(line_.near(), block, sizeof block);
      if (length <= 0) return;
      heard_.append(block, static_cast<size_t>(length));
    }
  }

  PseudoTerminal line_;
  std::string heard_;
};

class QifTap : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(WaitUntil([] { return RunProgram({"config", "list"}).status == 0; }));
    SetKey("RS232.shelf1.card0.port1.msgprotocol", "TAP 1.8");
    board_.Operate("pin 8 0");
    board_.Operate("pin 9 0");
  }

  static void SetKey(const std::string& key, const std::string& value) {
    ASSERT_EQ(RunProgram({"config", "set", key, value}).status, 0);
  }

  void StartProgram() {
    program_ = Program{{"qif_tap", "--ip", "127.0.0.1", "--cardno", "0"}};
    ASSERT_TRUE(server_.Accept());
    ASSERT_EQ(server_.ReceiveFrame().size(), sizeof(QifHello));
    server_.SendFrame(wire::BytesOf(QifAccept{}));
    ASSERT_EQ(server_.Receive().sub_event(), LINK_POS_req);
    server_.SendPosition(LINK_POS_cfm, kMasterShelf, true);
    // The handshake lines are read every 250 ms; till then the port drops what comes.
    ASSERT_TRUE(WaitUntil([] { return FileExists("/tmp/tap_test"); }));
    terminal_.LetTimePass(500ms);
  }

  // The next EMD message that the process sends the service, passing over traces and statistics.
  Signal NextEmd(std::chrono::milliseconds timeout = kPatience) {
    for (Signal signal; (signal = server_.Receive(timeout));) {
      if (signal.event() == APP_EMD_PRIMITIVE) return signal;
      if (signal.event() == QIF_TAP_PRIMITIVE) traces_ += wire::TextUpToNul(signal.payload().subspan(2));
    }
    return {};
  }

  void Release(std::string_view number, uint8_t code) {
    Signal answer = NewEmdSignal(MsfEvent, MSF_RELEASE_ind, wire::Writer{}.text(number).u8(code).view());
    server_.Send(std::move(answer), APP_EMD_PRIMITIVE, EMD_TO_INTERFACE);
  }

  // The TAP log records, and every trace comes to the server.
  void RecordWithEveryTrace() {
    auto trace_level = NewSignal<TraceLevelInd>();
    trace_level->level = 6;
    server_.Send(NewSignal(trace_level.payload()), TRACE_PRIMITIVE, TraceLevelInd::kSubEvent);
    server_.Send(NewSignal(Bytes{'B'}), SIO_PRIMITIVE, LOG_CONTROL_req);
  }

  // Ends the TAP log's recording, and gives the file once it holds the marker.
  std::string LogFileWith(std::string_view marker) {
    server_.Send(NewSignal(Bytes{'E'}), SIO_PRIMITIVE, LOG_CONTROL_req);
    EXPECT_TRUE(WaitUntil([&] {
      JumpClock(100ms);
      return Contains(ReadFile(kLogFile), marker);
    }));
    return ReadFile(kLogFile);
  }

  void LogOn(std::string_view password) {
    EXPECT_EQ(terminal_.Exchange("\r", 3), "ID=");
    EXPECT_EQ(
        terminal_.Exchange(ESC + std::string{"PG1"} + std::string{password} + CR, kLogonAccepted.size()),
        kLogonAccepted);
  }

  Program configd_{{"configd"}};
  SimulatedBoard board_;
  Terminal terminal_;
  ScriptedServer server_;
  Program program_;
  std::string traces_;
};

TEST_F(QifTap, LogsOnChecksBlocksAndLogsOffWholeOrOneByteAtATime) {
  SetKey("TAP.shelf1.card0.port1.IgnoreCheckSum", "0");
  StartProgram();
  for (const size_t piece : {std::string::npos, size_t{1}}) {
    SCOPED_TRACE(piece == 1 ? "one byte at a time" : "whole");
    EXPECT_EQ(terminal_.Exchange("\r", 3, piece), "ID=");
    EXPECT_EQ(terminal_.Exchange(ESC + std::string{"PG1\r"}, kLogonAccepted.size(), piece), kLogonAccepted);
    // The TAP standard's own example.
    const std::string example = STX + std::string{"123\rABC\r"} + ETX + "17;\r";
    EXPECT_EQ(Block("123", "ABC"), example);
    EXPECT_EQ(terminal_.Exchange(example, 2, piece), kAck);
    EXPECT_EQ(Payload(NextEmd()),
              wire::ToBytes(wire::AsBytes(std::string_view{"\x06\x01\x0A\x00\x03\x0A\x00\x00"
                                                           "123\0ABC\0\0\0",
                                                           18})));
    Release("123", 0);  // else the next page for 123 waits until this one has timed out
    std::string wrong = example;
    wrong[wrong.size() - 2] = ':';
    EXPECT_EQ(terminal_.Exchange(wrong, 2, piece), kNak);
    EXPECT_EQ(terminal_.Exchange(std::string{EOT, CR}, 3, piece), (std::string{ESC, EOT, CR}));
  }
  EXPECT_FALSE(NextEmd(300ms)) << "the refused block sent nothing";
}

TEST_F(QifTap, TakesNoPageWithoutTheLogonThatAPasswordAsksForAndLogsNoPassword) {
  SetKey("TAP.shelf1.card0.port1.Password", "Mx9");
  StartProgram();
  RecordWithEveryTrace();

  EXPECT_EQ(terminal_.Exchange(Block("1234", "Fire"), 2), kNak);
  EXPECT_EQ(terminal_.Exchange("\r", 3), "ID=");
  EXPECT_EQ(terminal_.Exchange(ESC + std::string{"PG1Mx8\r"}, 2), kNak);
  LogOn("Mx9");
  // The inactivity timer does not end the logon.
  terminal_.LetTimePass(16s, 500ms);
  EXPECT_EQ(terminal_.Exchange(Block("1234", "Smoke"), 2), kAck);
  const Bytes page = Payload(NextEmd());
  EXPECT_THAT(wire::AsText(page), HasSubstr("Smoke"));
  EXPECT_EQ(terminal_.Exchange(std::string{EOT, CR}, 3), (std::string{ESC, EOT, CR}));
  EXPECT_EQ(terminal_.Exchange(Block("1234", "Again"), 2), kNak) << "logged off";

  const std::string log = LogFileWith("Again");
  EXPECT_THAT(log, HasSubstr("TAP TRACE TIME (y-m-dTh:m:s): "));
  EXPECT_THAT(log, HasSubstr("PG1***"));
  EXPECT_THAT(log, Not(HasSubstr("Mx9")));
  EXPECT_THAT(log, Not(HasSubstr("Mx8")));
  EXPECT_THAT(log, Not(HasSubstr("4D 78 39")));
  NextEmd(300ms);
  EXPECT_THAT(traces_, HasSubstr("PG1***"));
  EXPECT_THAT(traces_, Not(HasSubstr("Mx9")));
}

// A terminal may send a refused logon again, and is answered; a logon for another service shows nothing of
// what follows its ESC in the TAP log or the traces, since that may be the password.
TEST_F(QifTap, AnswersALogonSentAgainAfterItsNakAndShowsNoPasswordOfAnyLogon) {
  SetKey("TAP.shelf1.card0.port1.Password", "Mx9");
  StartProgram();
  RecordWithEveryTrace();

  EXPECT_EQ(terminal_.Exchange("\r", 3), "ID=");
  EXPECT_EQ(terminal_.Exchange(ESC + std::string{"PG3secret\r"}, 2), kNak);
  EXPECT_EQ(terminal_.Exchange("PG1Mx7\r", 2), kNak);
  EXPECT_EQ(terminal_.Exchange(ESC + std::string{"PG1Mx8\r"}, 2), kNak);
  EXPECT_EQ(terminal_.Exchange(ESC + std::string{"PG1Mx9\r"}, kLogonAccepted.size()), kLogonAccepted);
  EXPECT_EQ(terminal_.Exchange(Block("1234", "Marker"), 2), kAck);

  const std::string log = LogFileWith("Marker");
  EXPECT_THAT(log, HasSubstr("PG1***"));
  for (const char* secret : {"ecret", "65 63 72", "Mx7", "Mx8", "Mx9", "4D 78"})
    EXPECT_THAT(log, Not(HasSubstr(secret)));
  NextEmd(300ms);
  for (const char* secret : {"ecret", "Mx7", "Mx8", "Mx9"}) EXPECT_THAT(traces_, Not(HasSubstr(secret)));
}

// A logon line too long for its buffer is refused before its end; the rest of the password that it carries,
// dropped with the answer or taken as noise, stays out of the TAP log too.
TEST_F(QifTap, KeepsTheRestOfAnOverlongLogonOutOfTheTapLog) {
  SetKey("TAP.shelf1.card0.port1.Password", "Mx9");
  StartProgram();
  server_.Send(NewSignal(Bytes{'B'}), SIO_PRIMITIVE, LOG_CONTROL_req);
  EXPECT_EQ(terminal_.Exchange("\r", 3), "ID=");
  EXPECT_EQ(terminal_.Exchange(ESC + std::string{"PG1TopSecret77\r"}, 2), kNak);
  EXPECT_EQ(terminal_.Exchange("\r", 3), "ID=");
  terminal_.Say(ESC + std::string{"PG1TopSecrut66\r"}, 1);
  terminal_.LetTimePass(1s);
  terminal_.heard().clear();
  EXPECT_EQ(terminal_.Exchange(Block("1234", "Marker"), 2), kNak);

  const std::string log = LogFileWith("Marker");
  EXPECT_THAT(log, HasSubstr("PG1***"));
  for (const char* secret : {"t77", "37 37", "t66", "36 36", "74 0D"})
    EXPECT_THAT(log, Not(HasSubstr(secret)));
}

TEST_F(QifTap, WakesTheModemAndAnswersItsRing) {
  SetKey("RS232.shelf1.card0.port1.modeminit", "ON");
  board_.Operate("pin 9 1");
  StartProgram();
  terminal_.LetTimePass(20s, 100ms);
  EXPECT_EQ(terminal_.Hear(15), "AT\rAT\rAT\rAT\rAT\r");
  EXPECT_EQ(terminal_.Exchange("xxRRING\r", 4), "ATA\r");
  EXPECT_EQ(terminal_.Hear(1, 2s), "") << "one answer";
}

TEST_F(QifTap, ALostCarrierEndsTheLogon) {
  SetKey("TAP.shelf1.card0.port1.Password", "pw");
  StartProgram();
  LogOn("pw");
  board_.Operate("pin 9 1");
  terminal_.LetTimePass(500ms);
  board_.Operate("pin 9 0");
  terminal_.LetTimePass(500ms);
  EXPECT_EQ(terminal_.Exchange(Block("1234", "Fire"), 2), kNak);
  LogOn("pw");
  EXPECT_EQ(terminal_.Exchange(Block("1234", "Fire"), 2), kAck);
}

TEST_F(QifTap, SendsAPageWithItsCallBackNumberAndKeepsThreeUnderWay) {
  SetKey("TAP.shelf1.card0.port1.NoLogin", "true");
  StartProgram();
  EXPECT_EQ(Checksum(STX + std::string{"1234\rCall 1234E56 now\r"} + ETX), "573");
  EXPECT_EQ(terminal_.Exchange(Block("1234", "Call 1234E56 now"), 2), kAck);
  const std::string setup = std::string{"\x06\x01\x0A\x00\x03\x0A\x00\x00", 8} + "1234" + '\0' +
                            "Call 1234E56 now" + '\0' + "1234s56" + '\0' + '\0';
  EXPECT_EQ(wire::AsText(Payload(NextEmd())), setup);

  for (const char* number : {"2000", "3000", "4000"})
    EXPECT_EQ(terminal_.Exchange(Block(number, "Help"), 2), kAck);
  Signal second = NextEmd(), third = NextEmd();
  EXPECT_THAT(wire::AsText(Payload(second)), HasSubstr("2000"));
  EXPECT_THAT(wire::AsText(Payload(third)), HasSubstr("3000"));
  EXPECT_FALSE(NextEmd(300ms)) << "three pages are under way";
  Release("1234", 0);
  EXPECT_THAT(wire::AsText(Payload(NextEmd())), HasSubstr("4000"));

  // An unknown number may be a broadcast group; a name is not.
  EXPECT_EQ(terminal_.Exchange(Block("12", "Evacuate now please everybody"), 2), kAck);
  EXPECT_EQ(terminal_.Exchange(Block("Bob", "Hi"), 2), kAck);
  Release("2000", 0);
  Release("3000", 0);
  EXPECT_THAT(wire::AsText(Payload(NextEmd())), HasSubstr("12"));
  EXPECT_THAT(wire::AsText(Payload(NextEmd())), HasSubstr("Bob"));
  Release("12", 5);
  const Signal broadcast = NextEmd();
  EXPECT_EQ(ReadEmdSignal(broadcast)->sub_event, MSF_CLMSFIXED_req);
  const std::string group{
      "\x02"
      "12\0\x00\x03\x82"
      "Evacuate now please\0",
      27};
  EXPECT_EQ(wire::AsText(Payload(broadcast)), group);
  Release("Bob", 5);
  EXPECT_FALSE(NextEmd(300ms)) << "no broadcast to all";
}

// A line end after the checksum, in a read of its own as a UART gives it, is answered after the ACK of the
// page, which has gone to the server already; with the response texts on, so is an unexpected character.
TEST_F(QifTap, AnswersThatComeWhileTheAckWaitsGoAfterIt) {
  SetKey("TAP.shelf1.card0.port1.NoLogin", "true");
  SetKey("TAP.shelf1.card0.port1.ResponseCodes", "true");
  StartProgram();
  terminal_.Say(Block("1234", "Fire"));
  ASSERT_TRUE(NextEmd());
  // The port drops what came while it took the block; what follows comes in a read of its own.
  const std::string stat = Format("/proc/%d/stat", program_.pid());
  ASSERT_TRUE(WaitUntil([&] { return Contains(ReadFile(stat), ") S "); }));
  terminal_.Say("x\r");
  const std::string accepted = "211 Page send successfully\r";
  const std::string unexpected = "502 Unexpected characters received\r";
  EXPECT_EQ(terminal_.Hear(accepted.size() + kAck.size() + unexpected.size() * 2 + kNak.size()),
            accepted + kAck + unexpected + unexpected + kNak);
}

// The terminal has its ACK, so the page is the port's to deliver: it waits for the server link, and goes
// once when the link is back.
TEST_F(QifTap, APageAcknowledgedWhileTheServerLinkIsDownGoesOnceTheLinkIsBack) {
  SetKey("TAP.shelf1.card0.port1.NoLogin", "true");
  StartProgram();
  server_.peer().Close();
  ASSERT_TRUE(WaitForOutput(program_, "Closing interface:TAP_INTERFACE"));
  EXPECT_EQ(terminal_.Exchange(Block("1234", "Call 1234E56 now"), 2), kAck);

  JumpClock(10s);  // the reconnect timer
  ASSERT_TRUE(server_.Accept());
  ASSERT_EQ(server_.ReceiveFrame().size(), sizeof(QifHello));
  server_.SendFrame(wire::BytesOf(QifAccept{}));
  ASSERT_EQ(server_.Receive().sub_event(), LINK_POS_req);
  server_.SendPosition(LINK_POS_cfm, kMasterShelf, true);
  const std::string setup = std::string{"\x06\x01\x0A\x00\x03\x0A\x00\x00", 8} + "1234" + '\0' +
                            "Call 1234E56 now" + '\0' + "1234s56" + '\0' + '\0';
  EXPECT_EQ(wire::AsText(Payload(NextEmd())), setup);
  terminal_.LetTimePass(31s, 1s);  // a supervision pass
  EXPECT_FALSE(NextEmd(300ms)) << "once";
}

TEST_F(QifTap, RefusesABlockTooLongForItsBufferAndJoinsAFieldContinuedInTheNextBlock) {
  SetKey("TAP.shelf1.card0.port1.NoLogin", "true");
  StartProgram();
  // No line end comes after the overflow, so what the port drops after its answer is no matter.
  EXPECT_EQ(terminal_.Exchange(STX + std::string{"1234"} + CR + std::string(1100, 'x'), 2), kNak);
  EXPECT_FALSE(NextEmd(300ms));

  const std::string first = STX + std::string{"1234"} + CR + "Hello wor" + char{0x1F};
  EXPECT_EQ(terminal_.Exchange(first + Checksum(first) + CR, 2), kAck);
  EXPECT_EQ(terminal_.Exchange(STX + std::string{"ld"} + CR + ETX + "000" + CR, 2), kAck);
  EXPECT_THAT(wire::AsText(Payload(NextEmd())), HasSubstr(std::string{"1234"} + '\0' + "Hello world" + '\0'));
}

// ETB ends a block of a transaction that goes on in the next: the pager ID alone, or some of the fields.
TEST_F(QifTap, JoinsATransactionContinuedInTheNextBlockIntoOnePage) {
  SetKey("TAP.shelf1.card0.port1.NoLogin", "true");
  StartProgram();
  struct Case {
    std::vector<std::string> blocks;
    std::string text;
  };
  const Case cases[] = {
      {{STX + std::string{"1234"} + CR + char{0x17}, STX + std::string{"Hello"} + CR + ETX}, "Hello"},
      {{STX + std::string{"2345"} + CR + "Hello" + CR + char{0x17}, STX + std::string{"World"} + CR + ETX},
       "Hello World"},
  };
  for (const Case& c : cases) {
    for (const std::string& block : c.blocks)
      EXPECT_EQ(terminal_.Exchange(block + Checksum(block) + CR, 2), kAck);
    const std::string id = c.blocks[0].substr(1, 4);
    EXPECT_THAT(wire::AsText(Payload(NextEmd())), HasSubstr(id + '\0' + c.text + '\0')) << c.text;
    EXPECT_FALSE(NextEmd(300ms)) << "one page";
  }
}

// The checksum of TAP sums 7-bit values, which an 8-bit character changes.
TEST_F(QifTap, ChecksAChecksumOverAnEightBitCharacterAsTapDoes) {
  SetKey("TAP.shelf1.card0.port1.NoLogin", "true");
  SetKey("TAP.shelf1.card0.port1.IgnoreCheckSum", "0");
  StartProgram();
  EXPECT_EQ(Checksum(STX + std::string{"1234\rCaf\xE9\r"} + ETX), "25<")
      << "not 2=<, the sum of the 8-bit values";
  EXPECT_EQ(terminal_.Exchange(Block("1234", "Caf\xE9"), 2), kAck);
  EXPECT_THAT(wire::AsText(Payload(NextEmd())), HasSubstr("Caf\xE9"));
}

// A field continued over blocks may not grow past what one block holds: the block that would take it there
// is refused, and the next page starts afresh.
TEST_F(QifTap, RefusesAFieldJoinedOverBlocksBeyondOneBlocksBuffer) {
  SetKey("TAP.shelf1.card0.port1.NoLogin", "true");
  StartProgram();
  const std::string first = STX + std::string{"1234"} + CR + std::string(70, 'a') + char{0x1F};
  EXPECT_EQ(terminal_.Exchange(first + Checksum(first) + CR, 2), kAck);
  const std::string more = STX + std::string(79, 'b') + char{0x1F};
  std::string answers;
  for (int block = 0; block < 13; ++block) answers += terminal_.Exchange(more + Checksum(more) + CR, 2);
  EXPECT_EQ(answers, [&] {
    std::string expected;
    for (int block = 0; block < 13; ++block) expected += block < 12 ? kAck : kNak;
    return expected;
  }()) << "the 13th piece would take the field past 1023 bytes";
  EXPECT_FALSE(NextEmd(300ms));
  EXPECT_EQ(terminal_.Exchange(Block("4711", "Fresh"), 2), kAck);
  EXPECT_THAT(wire::AsText(Payload(NextEmd())), HasSubstr(std::string{"4711"} + '\0' + "Fresh" + '\0'));
}

TEST_F(QifTap, LineNoiseLeavesItServingTheNextPage) {
  SetKey("TAP.shelf1.card0.port1.NoLogin", "true");
  StartProgram();
  std::mt19937 random{28};
  for (int burst = 0; burst < 200; ++burst) {
    std::string noise(std::uniform_int_distribution<size_t>{1, 300}(random), '\0');
    for (char& c : noise) c = static_cast<char>(std::uniform_int_distribution<int>{0, 255}(random));
    terminal_.Say(noise);
    terminal_.LetTimePass(50ms);
  }
  terminal_.LetTimePass(3s);
  terminal_.heard().clear();
  EXPECT_EQ(terminal_.Exchange(Block("4711", "After the noise"), 2), kAck);
  bool arrived = false;
  for (Signal signal; !arrived && (signal = NextEmd(2s));)
    arrived = Contains(wire::AsText(Payload(signal)), "After the noise");
  EXPECT_TRUE(arrived);
}

}  // namespace
}  // namespace test
