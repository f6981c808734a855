// Serial messaging and TAP paging end to end: a peer on the serial port, the real qif_sio or qif_tap, the
// real EMD service and the server's messaging with simulated handsets.
#include <gmock/gmock.h>

#include "lib/platform/attribute.h"
#include "lib/qsf/config.h"
#include "lib/qsf/file.h"
#include "lib/qsf/io.h"
#include "lib/qsf/text.h"
#include "proto/emd/msf.h"
#include "tests/qif/serial/line.h"
#include "tests/support/board.h"
#include "tests/support/dect_system.h"
#include "tests/support/pseudo_terminal.h"

namespace test {
namespace {

using testing::HasSubstr;

// Runs the real daemons against a simulated board, a DECT system and a peer on a pseudo-terminal
// in place of the serial port. Each test picks a protocol with StartWith, which brings up
// configuration, server, base, handset and daemons in that order. The serial protocols then need
// ConnectSerially before Give and Fetch can carry messages, while the TAP tests write page blocks
// straight to the port. The peer shares the test's loop, so its bytes arrive only while that loop
// runs, and waits for it also push the clock forward.
constexpr char kPortNode[] = "/dev/ttyS1";
const Bytes kPlainSetup{0x01, 0x01, 0x00, 0x00, 0x00, 0x0A, 0x00, 0x00};
constexpr char STX = 0x02, ETX = 0x03, ESC = 0x1B, CR = '\r';

// The checksum is the low 12 bits of the sum from STX through ETX, sent as three characters of '0'
// plus four bits each. For "123" and "ABC" the sum is 379, or 0x17B, which gives "17;": digits
// above 9 run on into ':' to '?', not into letters.
std::string TapBlock(std::string_view id, std::string_view text) {
  const std::string block = STX + std::string{id} + CR + std::string{text} + CR + ETX;
  unsigned sum = 0;
  for (const char c : block) sum += static_cast<uint8_t>(c);
  return block + static_cast<char>('0' + (sum >> 8 & 0xF)) + static_cast<char>('0' + (sum >> 4 & 0xF)) +
         static_cast<char>('0' + (sum & 0xF)) + CR;
}

// LastDisplay and sms_texts give hex, so the expected text has to be turned into hex before it is
// searched for.
std::string Hex(std::string_view text) { return wire::ToHex(wire::AsBytes(text)); }

// The far end of the serial port, in the test's loop. Waiting moves the clock, for the delayed answers.
class Peer {
 public:
  // The handler captures this, so a Peer has to stay at the address where it was built.
  Peer() : line_{kPortNode} {
    readable_ = RegisterIOHandler(
        line_.near(), EPOLLIN,
        [this](uint32_t) {
          char block[4096];
          const ssize_t length = read(line_.near(), block, sizeof block);
          if (length > 0) heard_.append(block, static_cast<size_t>(length));
        },
        "peer");
  }

  void Say(ByteView bytes) { EXPECT_TRUE(WriteAll(line_.near(), bytes)); }
  void Say(std::string_view text) { Say(wire::AsBytes(text)); }

  // Within `time` of the clock; with a count of 0, until anything comes.
  std::string Hear(size_t count, std::chrono::milliseconds time = 10s) {
    // A count of 0 still waits for one byte but takes none, so the caller can look at heard() and
    // read the answer later. When the time runs out the result is simply shorter than asked for,
    // and it is the caller's comparison that fails.
    for (auto waited = 0ms; heard_.size() < std::max<size_t>(count, 1) && waited < time; waited += 50ms) {
      JumpClock(50ms);
      // Jumping the clock moves no bytes by itself; these passes run the read handler that fills
      // heard_.
      for (int i = 0; i < 3; ++i) QSFRunOnce(5ms);
    }
    const std::string taken = heard_.substr(0, count);
    heard_.erase(0, count);
    return taken;
  }

  Bytes HearBytes(size_t count) { return wire::ToBytes(wire::AsBytes(Hear(count))); }

  Bytes Exchange(const Bytes& said, size_t answer_size) {
    Say(said);
    return HearBytes(answer_size);
  }

  // Lets a caller see what has arrived without consuming it.
  std::string& heard() { return heard_; }

 private:
  PseudoTerminal line_;
  IoHandler readable_;
  std::string heard_;
};

class SerialMessaging : public DectSystem {
 protected:
  void StartWith(const std::string& protocol) {
    // SetKey asserts that the config program succeeds, so configd must be answering first.
    ASSERT_TRUE(WaitUntil([] { return RunProgram({"config", "list"}).status == 0; }));
    SetKey("RS232.shelf1.card0.port1.msgprotocol", protocol);
    // Lets the TAP tests send pages without logging on first; it is set whatever the protocol.
    SetKey("TAP.shelf1.card0.port1.NoLogin", "true");
    board_.Operate("pin 8 0");
    board_.Operate("pin 9 0");
    // The base stations are let in once the board's housekeeping runs.
    platform::WriteAttribute("/sys/bus/qbp/dev_attach", "0xff");
    ASSERT_TRUE(WaitUntil([] { return platform::AttributeExists("/proc/housekeeping"); }));
    RegisterServerProcesses({APP_SS_PROCESS_ID, INTERFACE_HANDLER_PROCESS_ID, QIF_TAP_PROCESS_ID});
    // Answers a program that asks for its place in the link: master shelf, and last in the link.
    // The reply goes to the process that the request's header names as its origin.
    Script(SCM_PROCESS_ID, Reach::kExternal).On(MULTI_LINK_PRIMITIVE, LINK_POS_req, [](Signal request) {
      auto cfm = NewCfmResSignal<LinkPosition>(request);
      cfm->shelf = kMasterShelf;
      cfm->last_in_link = 1;
      SendSignal(std::move(cfm), request.header().OrgSrcProcessId, MULTI_LINK_PRIMITIVE, LINK_POS_cfm);
    });
    StartSystem();
    base_ = &AddIpBase();
    anna_ = &AddHandset({.local_no = "101", .line_type = kLineDect}, *base_);
    emdd_ = Program{{"emdd"}};
    // The @ marks an abstract socket in this listing, and the line end keeps a longer name such as
    // qsf-421 from matching. The port programs start only once it is there.
    ASSERT_TRUE(WaitUntil([] { return Contains(ReadFile("/proc/net/unix"), "@qsf-42\n"); }));
    sio_ = Program{{"qif_sio"}};
    tap_ = Program{{"qif_tap", "--ip", "127.0.0.1", "--cardno", "0"}};
  }

  static void SetKey(const std::string& key, const std::string& value) {
    ASSERT_EQ(RunProgram({"config", "set", key, value}).status, 0);
  }

  // Once the handshake lines have been read, the first input brings the reset, and the service the password.
  void ConnectSerially() {
    // The loop only looks at the size of what was heard, so the reset bytes are still there to be
    // compared below.
    ASSERT_TRUE(RunUntil([&] {
      JumpClock(300ms);
      QSFRunOnce(10ms);
      peer_.Say(Bytes{0x00});
      QSFRunOnce(50ms);
      return peer_.heard().size() >= kResetBytes.size();
    }));
    EXPECT_EQ(peer_.HearBytes(kResetBytes.size()), kResetBytes);
  }

  void Give(const Bytes& message, uint8_t sequence) {
    // An acceptance is one byte and a refusal two, so one byte is read first. If the second byte
    // of a refusal were left behind, it would be taken as the answer to the next offer.
    for (int tries = 0; tries < 50; ++tries) {
      const Bytes answer = peer_.Exchange(kOffer, 1);
      if (answer == Bytes{0x06}) break;
      peer_.HearBytes(1);  // the second byte of the refusal: the connection is not up yet
    }
    // The acknowledgement repeats the frame's sequence number ahead of 0x06.
    EXPECT_EQ(peer_.Exchange(Frame(sequence, message), 2), (Bytes{sequence, 0x06}));
    peer_.Say(kEndOfTransfer);
  }

  // Polls until something other than the two-byte "nothing yet" answer comes; those two bytes are
  // then the start of the frame. For a frame of 9 bytes, 7 more are read. The size must therefore
  // be that of the whole frame, and at least 2. The result is empty if 100 polls bring nothing.
  Bytes Fetch(size_t frame_size) {
    for (int tries = 0; tries < 100; ++tries) {
      Bytes answer = peer_.Exchange(kPoll, 2);
      if (answer != Bytes{0x15, 0x03}) {
        const Bytes rest = peer_.HearBytes(frame_size - 2);
        answer.insert(answer.end(), rest.begin(), rest.end());
        // The frame is acknowledged with its own first byte, the sequence number, and the port
        // then has to end the transfer.
        EXPECT_EQ(peer_.Exchange({answer[0], 0x06}, kEndOfTransfer.size()), kEndOfTransfer);
        return answer;
      }
    }
    return {};
  }

  // Searches from the newest element back. "none" can't be mistaken for data, which is given as
  // hex.
  std::string LastDisplay(radio::Handset& handset) {
    const auto& received = handset.messaging().received();
    for (auto it = received.rbegin(); it != received.rend(); ++it)
      if (it->code == MsfElement::kDisplay) return wire::ToHex(it->data);
    return "none";
  }

  // Members are destroyed in reverse order, so the port programs and emdd go before the peer, the
  // board and configd that they work with.
  Program configd_{{"configd"}};
  SimulatedBoard board_;
  Peer peer_;
  // Empty until StartWith assigns them, since each has to wait for what it depends on.
  Program emdd_, sio_, tap_;
  radio::IpBaseStation* base_ = nullptr;
  radio::Handset* anna_ = nullptr;
};

TEST_F(SerialMessaging, APeerGetsTheServersAnswerAndTextsAHandset) {
  StartWith("Standard EMD");
  ConnectSerially();
  // A request that involves no handset comes first, to check both directions of the connection
  // alone.
  Give(PackEmd(MsfEvent, MSF_CHG_PAUSE_DIGIT_REQ, Bytes{0x10}), 0x00);
  EXPECT_EQ(Fetch(9), (Bytes{0x00, 0x21, 0x47, 0x01, 0x00, 0x01, 0x10, 0x1E, 0x6A}));

  Give(PackEmd(MsfEvent, MSF_SETUP_req,
               wire::Writer{}.bytes(kPlainSetup).text("101").text("Hi").text("").view()),
       0);
  ASSERT_TRUE(RunUntil([&] { return LastDisplay(*anna_) != "none"; }));
  EXPECT_THAT(LastDisplay(*anna_), HasSubstr(Hex("Hi")));
  // The release built here serves only to work out the frame's size. Of the frame fetched, just
  // the event and sub-event after the sequence byte are compared.
  const Bytes release =
      Fetch(Frame(0, PackEmd(MsfEvent, MSF_RELEASE_ind, Bytes{'1', '0', '1', 0, 0})).size());
  EXPECT_EQ(Bytes(release.begin() + 1, release.begin() + 3), (Bytes{MsfEvent, MSF_RELEASE_ind}));
}

TEST_F(SerialMessaging, AnOldLayoutSetupReachesTheHandset) {
  StartWith("Old VXR1100 MSF");
  ConnectSerially();
  // The old set-up: a function octet, number, text and call-back number, then six set-up octets and a count.
  const Bytes payload = wire::Writer{}
                            .u8(0x01)
                            .text("101")
                            .text("Old one")
                            .text("")
                            .bytes(Bytes{1, 0, 0, 0x0A, 0, 0})
                            .u8(0)
                            .ToBytes();
  // Built by hand because this layout has a single octet for the length, so the payload must stay
  // within 255 bytes.
  Bytes old_setup{MsfEvent, MSF_SETUP_req, static_cast<uint8_t>(payload.size())};
  old_setup.insert(old_setup.end(), payload.begin(), payload.end());
  Give(old_setup, 0);
  ASSERT_TRUE(RunUntil([&] { return LastDisplay(*anna_) != "none"; }));
  EXPECT_THAT(LastDisplay(*anna_), HasSubstr(Hex("Old one")));
}

TEST_F(SerialMessaging, APageReachesItsHandsetAndAnUnknownGroupNumberIsBroadcast) {
  StartWith("TAP 1.8");
  radio::Handset& bed = AddHandset({.local_no = "1234", .line_type = kLineDect}, *base_);
  ASSERT_TRUE(RunUntil([&] {
    JumpClock(100ms);
    QSFRunOnce(10ms);
    return FileExists("/tmp/tap_test");
  }));
  // Until the handshake lines have been read the port drops what comes, and the terminal tries again.
  const std::string ack{0x06, CR};
  // Hear(0) leaves the answer in place, which both ends the loop and keeps the ACK for the check
  // after it.
  for (int tries = 0; tries < 20 && peer_.heard().empty(); ++tries) {
    peer_.Say(TapBlock("1234", "Call 1234E56 now"));
    peer_.Hear(0, 500ms);
  }
  EXPECT_EQ(peer_.Hear(2), ack);
  ASSERT_TRUE(RunUntil([&] { return LastDisplay(bed) != "none"; }));
  EXPECT_THAT(LastDisplay(bed), HasSubstr(Hex("Call 1234E56 now")));
  EXPECT_THAT(LastDisplay(bed), HasSubstr(Hex("1234"))) << "and the call-back number";

  // Counted before the page goes out, so that only a new broadcast can end the wait.
  const size_t broadcasts = anna_->messaging().broadcasts().size();
  peer_.Say(TapBlock("12", "Fire drill"));
  EXPECT_EQ(peer_.Hear(2), ack);
  ASSERT_TRUE(RunUntil([&] { return anna_->messaging().broadcasts().size() > broadcasts; }));
  EXPECT_EQ(anna_->messaging().broadcasts().back().address, 0xCC0C);

  const size_t before_bob = anna_->messaging().broadcasts().size();
  peer_.Say(TapBlock("Bob", "Hi"));
  EXPECT_EQ(peer_.Hear(2), ack);
  // Something that must not happen can't be waited for, so two seconds of the clock go by before
  // the count is compared.
  for (int i = 0; i < 20; ++i) {
    JumpClock(100ms);
    QSFRunOnce(20ms);
  }
  EXPECT_EQ(anna_->messaging().broadcasts().size(), before_bob) << "a name is no group";
}

// With SmsMsf 0 a page goes as an SMS; the handset's response reaches qif_tap, which ends that page and sends
// the next one for the handset at once, and every messaging client, the web's daemon among them.
TEST_F(SerialMessaging, APageSentAsAnSmsEndsWithTheHandsetsResponseAndTheNextFollows) {
  // Has to be set before StartWith launches qif_tap.
  SetKey("TAP.shelf1.card0.port1.SmsMsf", "0");
  StartWith("TAP 1.8");
  Program web{{"webmgrd"}};
  radio::Handset& bed = AddHandset({.local_no = "1234", .line_type = kLineDect}, *base_);
  // Set before the first page, as the handset's response is what lets the second one follow at
  // once.
  bed.messaging().sms_response = {0x02, 0x01, 0x01, 0x80, 0x20, 1, 50, 2,   40, 3,
                                  30,   4,    20,   0xA,  0xB,  1, 2,  'O', 'K'};
  ASSERT_TRUE(RunUntil([&] {
    JumpClock(100ms);
    QSFRunOnce(10ms);
    return FileExists("/tmp/tap_test");
  }));
  const std::string ack{0x06, CR};
  // Stops at the first answer, so that "First" is taken once; a repeat would stand where "Second"
  // is expected in the list below.
  for (int tries = 0; tries < 20 && peer_.heard().empty(); ++tries) {
    peer_.Say(TapBlock("1234", "First"));
    peer_.Hear(0, 500ms);
  }
  EXPECT_EQ(peer_.Hear(2), ack);
  peer_.Say(TapBlock("1234", "Second"));
  EXPECT_EQ(peer_.Hear(2), ack);

  // Collected afresh at each call, in order of arrival, because the handset goes on receiving
  // while the loop runs.
  const auto sms_texts = [&] {
    std::vector<std::string> texts;
    for (const auto& element : bed.messaging().received())
      if (element.code == MsfElement::kSms) texts.push_back(wire::ToHex(element.data));
    return texts;
  };
  ASSERT_TRUE(RunUntil([&] { return sms_texts().size() >= 2; })) << "the second page follows the response";
  EXPECT_THAT(sms_texts()[0], HasSubstr(Hex("First")));
  EXPECT_THAT(sms_texts()[1], HasSubstr(Hex("Second")));
  EXPECT_TRUE(RunUntil([] { return Contains(ReadFile("/tmp/vxrmsf.tmp"), "SMSRESPONSEIND~1234~"); }))
      << ReadFile("/tmp/vxrmsf.tmp");
}

}  // namespace
}  // namespace test
