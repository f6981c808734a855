// The real qif_sio between a scripted EMD service and a peer on a pseudo-terminal in place of the serial
// port; the simulated board drives the handshake lines.
#include <gmock/gmock.h>
#include <termios.h>

#include <random>

#include "lib/platform/clock.h"
#include "lib/qsf/config.h"
#include "lib/qsf/config_protocol.h"
#include "lib/qsf/file.h"
#include "lib/qsf/io.h"
#include "lib/qsf/text.h"
#include "proto/emd/message.h"
#include "proto/emd/msf.h"
#include "proto/signal/multi_link.h"
#include "proto/signal/sio.h"
#include "proto/signal/trace.h"
#include "tests/qif/serial/line.h"
#include "tests/support/board.h"
#include "tests/support/process_test.h"
#include "tests/support/pseudo_terminal.h"

namespace test {
namespace {

using testing::ElementsAre;

constexpr char kPortNode[] = "/dev/ttyS1";
constexpr char kTraceFile[] = "/tmp/em_rs232log.tmp";
const Bytes kAck{0x06}, kPollRefused{0x15, 0x03}, kOfferRefused{0x15, 0x01}, kMessageRefused{0x15, 0x02};

Bytes Emd(EmdEvent event, EmdSubEvent sub_event, ByteView payload = {}) {
  return PackEmd(event, sub_event, payload);
}

Bytes Text(std::string_view text) { return wire::Writer{}.text(text).ToBytes(); }

// The far end of the serial port, which says one thing and then waits for the answer, as a peer must.
class Peer {
 public:
  Peer() : line_{kPortNode} {
    readable_ = RegisterIOHandler(
        line_.near(), EPOLLIN,
        [this](uint32_t) {
          Bytes block(4096);
          block.resize(std::max<ssize_t>(read(line_.near(), block.data(), block.size()), 0));
          heard_.insert(heard_.end(), block.begin(), block.end());
        },
        "peer");
  }

  void Say(const Bytes& bytes) { EXPECT_TRUE(WriteAll(line_.near(), bytes)); }

  // The next `count` bytes from the port, or those that came in time.
  Bytes Hear(size_t count) {
    (void)RunUntil([&] { return heard_.size() >= count; });
    const size_t taken = std::min(count, heard_.size());
    Bytes bytes{heard_.begin(), heard_.begin() + static_cast<ptrdiff_t>(taken)};
    heard_.erase(heard_.begin(), heard_.begin() + static_cast<ptrdiff_t>(taken));
    return bytes;
  }

  Bytes Exchange(const Bytes& said, size_t answer_size) {
    Say(said);
    return Hear(answer_size);
  }

  // Gives a message to the port: offer, frame, end of the transfer.
  void Give(const Bytes& message, uint8_t sequence = 0) {
    EXPECT_EQ(Exchange(kOffer, 1), kAck);
    EXPECT_EQ(Exchange(Frame(sequence, message), 2), (Bytes{sequence, 0x06}));
    Say(kEndOfTransfer);
  }

  // Fetches one message, which the port sends with sequence 0, and acknowledges it.
  Bytes Fetch(size_t message_size) {
    const Bytes frame = Exchange(kPoll, Frame(0, Bytes(message_size, 0x20)).size());
    EXPECT_EQ(Exchange({0x00, 0x06}, kEndOfTransfer.size()), kEndOfTransfer);
    return frame;
  }

  Bytes& heard() { return heard_; }

  termios Settings() const {
    termios settings{};
    EXPECT_EQ(tcgetattr(line_.far(), &settings), 0);
    return settings;
  }

 private:
  PseudoTerminal line_;
  IoHandler readable_;
  Bytes heard_;
};

class QifSio : public ProcessTest {
 protected:
  void SetUp() override {
    ASSERT_TRUE(WaitUntil([] { return Contains(ReadFile("/proc/net/unix"), kConfigSocketName); }));
    scm_.On(MULTI_LINK_PRIMITIVE, LINK_POS_req, [](Signal request) {
      auto cfm = NewCfmResSignal<LinkPosition>(request);
      cfm->shelf = kMasterShelf;
      SendSignal(std::move(cfm), request.header().OrgSrcProcessId, MULTI_LINK_PRIMITIVE, LINK_POS_cfm);
    });
    Start();
  }

  void StartProgram(bool dsr, bool carrier) {
    board_.Operate(Format("pin 8 %d", dsr ? 0 : 1));
    board_.Operate(Format("pin 9 %d", carrier ? 0 : 1));
    program_ = Program{{"qif_sio"}};
    ASSERT_TRUE(RunUntil([] { return ConfigGet("RS232.shelf1.card0.port1.flow").has_value(); }))
        << "the configuration was not read";
  }

  // The first input after start-up brings the reset bytes, and the service is told to send the password.
  // The clock moves only as far as the first poll of the handshake lines.
  void Connect(std::string_view password) {
    for (int tries = 0; tries < 20 && peer_.heard().size() < kResetBytes.size(); ++tries) {
      JumpClock(300ms);
      PumpFor(50ms);
      peer_.Say(Bytes{0x00});
      PumpFor(100ms);
    }
    ASSERT_EQ(peer_.Hear(kResetBytes.size()), kResetBytes);
    ASSERT_TRUE(service_.Await(SIO_PRIMITIVE, SIO_LINK_STARTED_ind));
    auto password_req = NewSignal<SioPasswordReq>();
    password_req->password = password;
    service_.Send(std::move(password_req), SIO_PROCESS_ID);
  }

  // The frame of a message that the service has sent the port, once the port has queued it.
  Bytes PollUntilQueued(size_t frame_size) {
    for (int tries = 0; tries < 50; ++tries) {
      Bytes answer = peer_.Exchange(kPoll, 2);
      if (answer != kPollRefused) {
        const Bytes rest = peer_.Hear(frame_size - 2);
        answer.insert(answer.end(), rest.begin(), rest.end());
        return answer;
      }
      PumpFor(20ms);
    }
    return {};
  }

  Bytes FetchPasswordRequest() {
    const Bytes frame = PollUntilQueued(8);
    EXPECT_EQ(peer_.Exchange({0x00, 0x06}, kEndOfTransfer.size()), kEndOfTransfer);
    return frame;
  }

  static void PumpFor(std::chrono::milliseconds time) {
    for (auto end = std::chrono::steady_clock::now() + time; std::chrono::steady_clock::now() < end;)
      QSFRunOnce(5ms);
  }

  // A password result that the port has queued for the peer.
  uint8_t GivePassword(std::string_view password) {
    peer_.Give(Emd(ControlEvent, 0x25, Text(password)));
    const Bytes frame = peer_.Fetch(5);
    return frame.size() == 9 ? frame[5] : 0xFF;
  }

  void SendToPeer(const Bytes& message) {
    service_.Send(NewSignal(message), SIO_PROCESS_ID, APP_EMD_PRIMITIVE, EMD_TO_INTERFACE);
  }

  // What qif_sio has passed on to the service, once `expected` messages have come: qif_sio is a program of
  // its own, and may still be on the way with them when the peer has been answered.
  std::vector<Bytes> MessagesAtService(size_t expected = 0) {
    const auto is_message = [](const Signal& signal) { return signal.event() == APP_EMD_PRIMITIVE; };
    (void)RunUntil([&] {
      return std::ranges::count_if(service_.received(), is_message) >= static_cast<ptrdiff_t>(expected);
    });
    Settle();
    std::vector<Bytes> messages;
    for (const Signal& signal : service_.received())
      if (signal.event() == APP_EMD_PRIMITIVE) messages.push_back(wire::ToBytes(signal.payload()));
    std::erase_if(service_.received(), is_message);
    return messages;
  }

  std::vector<uint8_t> ConnectionReports() {
    std::vector<uint8_t> reports;
    while (auto ind = service_.Take<SioConnectionInd>()) reports.push_back(ind->active);
    return reports;
  }

  // The link idle timer ends the connection; the first input after it brings the reset, which drops what
  // came with it.
  void GoIdleAndReset() {
    ASSERT_TRUE(LetTimePassUntil([&] {
      const std::vector<uint8_t> reports = ConnectionReports();
      return !reports.empty() && reports.back() == 0;
    })) << "the link idle timer ends the connection";
    EXPECT_EQ(peer_.Exchange(Bytes{0x00}, kResetBytes.size()), kResetBytes);
    ASSERT_TRUE(service_.Await(SIO_PRIMITIVE, SIO_LINK_STARTED_ind));
  }

  // Polls every 12 s, within the link idle time, with nothing queued.
  void KeepPolling(int polls) {
    for (int poll = 0; poll < polls; ++poll) {
      JumpClock(12s);
      PumpFor(20ms);
      ASSERT_EQ(peer_.Exchange(kPoll, 2), kPollRefused) << poll;
    }
  }

  static bool LetTimePassUntil(const std::function<bool()>& condition) {
    return RunUntil([&] {
      JumpClock(100ms);
      QSFRunOnce(10ms);
      return condition();
    });
  }

  Program configd_{{"configd"}};
  SimulatedBoard board_;
  Peer peer_;
  Neighbour& scm_ = Script(SCM_PROCESS_ID, Reach::kExternal);
  Neighbour& service_ = Script(APP_EMD_PROCESS_ID, Reach::kExternal);
  Program program_;
};

TEST_F(QifSio, AsksForThePasswordAndLocksAfterTheFifthWrongOneWithoutTracingIt) {
  StartProgram(true, true);
  auto begin = NewSignal<LogControlReq>();
  begin->action = LogControlReq::kBegin;
  service_.Send(std::move(begin), SIO_PROCESS_ID);
  Connect("secret");
  EXPECT_EQ(FetchPasswordRequest(), Frame(0, Emd(ControlEvent, 0x24)));
  EXPECT_EQ(Frame(0, Emd(ControlEvent, 0x24)), (Bytes{0x00, 0x20, 0x24, 0x00, 0x00, 0x10, 0x1E, 0x44}));

  for (int i = 0; i < 4; ++i) EXPECT_EQ(GivePassword("secreT"), 0);
  EXPECT_EQ(GivePassword("secret!"), 3);
  EXPECT_EQ(peer_.Exchange(kOffer, 2), kOfferRefused);
  EXPECT_TRUE(MessagesAtService().empty());
  EXPECT_TRUE(ConnectionReports().empty());

  auto end = NewSignal<LogControlReq>();
  end->action = LogControlReq::kEnd;
  service_.Send(std::move(end), SIO_PROCESS_ID);
  ASSERT_TRUE(LetTimePassUntil([] { return Contains(ReadFile(kTraceFile), "15 01"); }));
  const std::string trace = ReadFile(kTraceFile);
  EXPECT_THAT(trace, testing::HasSubstr("RS232 TRACE TIME (y-m-dTh:m:s): "));
  EXPECT_THAT(trace, testing::HasSubstr("TX ( 7):  00 20 24 00 00 10 1E"));
  EXPECT_THAT(trace, testing::Not(testing::HasSubstr("secre")));
  EXPECT_THAT(trace, testing::Not(testing::HasSubstr(" 73 65 63")));
}

TEST_F(QifSio, PassesMessagesBothWaysOnceThePasswordIsRight) {
  StartProgram(true, true);
  Connect("secret");
  FetchPasswordRequest();
  EXPECT_EQ(GivePassword("nope"), 0);
  EXPECT_EQ(GivePassword("secret"), 1);
  EXPECT_THAT(ConnectionReports(), ElementsAre(1));

  // DLE in the payload is doubled on the line and counted once in the checksum.
  EXPECT_EQ(peer_.Exchange(kOffer, 1), kAck);
  const Bytes pause = Emd(MsfEvent, MSF_CHG_PAUSE_DIGIT_REQ, Bytes{0x10});
  EXPECT_EQ(Frame(0, pause), (Bytes{0x00, 0x21, 0x46, 0x01, 0x00, 0x10, 0x10, 0x10, 0x1E, 0x78}));
  EXPECT_EQ(peer_.Exchange(Frame(0, pause), 2), (Bytes{0x00, 0x06}));
  // The second must carry 0x80: one that repeats the sequence, or has a wrong checksum, is refused.
  EXPECT_EQ(peer_.Exchange(Frame(0, pause), 2), kMessageRefused);
  Bytes bad = Frame(0x80, pause);
  bad.back() ^= 1;
  EXPECT_EQ(peer_.Exchange(bad, 2), kMessageRefused);
  EXPECT_EQ(peer_.Exchange(Frame(0x80, Emd(MsfEvent, MSF_CHG_PAUSE_DIGIT_REQ, Bytes{1})), 2),
            (Bytes{0x80, 0x06}));
  peer_.Say(kEndOfTransfer);
  EXPECT_THAT(MessagesAtService(2), ElementsAre(pause, Emd(MsfEvent, MSF_CHG_PAUSE_DIGIT_REQ, Bytes{1})));
  EXPECT_THAT(ConnectionReports(), ElementsAre(1)) << "the first message since start-up is reported first";

  SendToPeer(Emd(MsfEvent, MSF_CHG_PAUSE_DIGIT_CFM, Bytes{1}));
  SendToPeer(Emd(MsfEvent, MSF_CHG_PAUSE_DIGIT_CFM, Bytes{0}));
  EXPECT_EQ(PollUntilQueued(9), (Bytes{0x00, 0x21, 0x47, 0x01, 0x00, 0x01, 0x10, 0x1E, 0x6A}));
  EXPECT_EQ(peer_.Exchange({0x00, 0x06}, 9), Frame(0x80, Emd(MsfEvent, MSF_CHG_PAUSE_DIGIT_CFM, Bytes{0})));
  // A message answered with anything but its ACK goes three times in all, and is then dropped.
  EXPECT_EQ(peer_.Exchange({0x80, 0x15}, 9), Frame(0x80, Emd(MsfEvent, MSF_CHG_PAUSE_DIGIT_CFM, Bytes{0})));
  EXPECT_EQ(peer_.Exchange({0x00, 0x06}, 9), Frame(0x80, Emd(MsfEvent, MSF_CHG_PAUSE_DIGIT_CFM, Bytes{0})));
  peer_.Say({0x80, 0x15});
  EXPECT_EQ(peer_.Exchange(kPoll, 2), kPollRefused);

  // A message whose length disagrees with its signal reaches the peer as the text that says so.
  Bytes cut = Emd(MsfEvent, MSF_CHG_PAUSE_DIGIT_CFM, Bytes{0});
  cut[2] = 5;
  SendToPeer(cut);
  const Bytes error = PollUntilQueued(3);
  EXPECT_EQ(error, (Bytes{0x00, CommandmodeEvent, 0x20}));
}

// A peer that frames as the port does doubles a checksum of 0x10, and its next message follows at once.
TEST_F(QifSio, TakesADoubledChecksumOf0x10AsOne) {
  StartProgram(true, true);
  Connect("");
  ASSERT_TRUE(service_.Await<SioConnectionInd>());
  const Bytes first = Emd(MsfEvent, MSF_CHG_PAUSE_DIGIT_REQ, Bytes{0xA8});
  const Bytes framed = Frame(0, first);
  ASSERT_EQ(Bytes(framed.end() - 4, framed.end()), (Bytes{0x10, 0x1E, 0x10, 0x10}));
  const Bytes second = Emd(MsfEvent, MSF_CHG_PAUSE_DIGIT_REQ, Bytes{1});
  EXPECT_EQ(peer_.Exchange(kOffer, 1), kAck);
  EXPECT_EQ(peer_.Exchange(framed, 2), (Bytes{0x00, 0x06}));
  EXPECT_EQ(peer_.Exchange(Frame(0x80, second), 2), (Bytes{0x80, 0x06}));
  EXPECT_EQ(peer_.Exchange(framed, 2), (Bytes{0x00, 0x06}));
  peer_.Say(kEndOfTransfer);
  EXPECT_THAT(MessagesAtService(3), ElementsAre(first, second, first));
  EXPECT_EQ(peer_.Exchange(kOffer, 1), kAck) << "DLE ETB after the doubled checksum ended the transfer";
}

TEST_F(QifSio, LetsThePeerInAtOnceWithoutAPasswordAndAnswersAResetAtAnyPoint) {
  ConfigSetString("RS232.shelf1.card0.port1.conf", "9600,7,2,E");
  StartProgram(true, true);
  Connect("");
  // Only the speed is taken from the settings.
  const termios settings = peer_.Settings();
  EXPECT_EQ(cfgetospeed(&settings), static_cast<speed_t>(B9600));
  EXPECT_EQ(settings.c_cflag & (CSIZE | CSTOPB | PARENB), static_cast<tcflag_t>(CS8));
  EXPECT_EQ(service_.Await<SioConnectionInd>()->active, 1);
  EXPECT_EQ(peer_.Exchange(kPoll, 2), kPollRefused);
  EXPECT_EQ(peer_.Exchange(kOffer, 1), kAck);
  EXPECT_EQ(peer_.Exchange({0x00, 0x21, 0x10, 0x1B}, 3), (Bytes{0x10, 0x17, 0x01}));
  EXPECT_EQ(peer_.Exchange(kOffer, 1), kAck);
}

// The flow control and the modem set-up that the operator chose are read back as they were stored, though the
// port always runs RTS/CTS; unset, they get their defaults.
TEST_F(QifSio, KeepsTheStoredFlowControlAndModemSetUp) {
  ConfigSetString("RS232.shelf1.card0.port1.flow", "None");
  ConfigSetString("RS232.shelf1.card0.port1.modeminit", "OFF");
  StartProgram(true, true);
  Connect("");
  ASSERT_TRUE(service_.Await<SioConnectionInd>());
  EXPECT_EQ(ConfigGet("RS232.shelf1.card0.port1.flow"), "None");
  EXPECT_EQ(ConfigGet("RS232.shelf1.card0.port1.modeminit"), "OFF");
  EXPECT_NE(peer_.Settings().c_cflag & CRTSCTS, 0U);
}

// After an idle link nothing takes a message until the connection starts again: an offer meanwhile is
// refused, not acknowledged and lost.
TEST_F(QifSio, RefusesAnOfferAfterAnIdleLinkUntilTheConnectionStartsAgain) {
  StartProgram(true, true);
  Connect("");
  ASSERT_NO_FATAL_FAILURE(GoIdleAndReset());
  EXPECT_EQ(peer_.Exchange(kOffer, 2), kOfferRefused);
  service_.Send(NewSignal<SioPasswordReq>(), SIO_PROCESS_ID);
  ASSERT_TRUE(service_.Await<SioConnectionInd>());
  const Bytes message = Emd(MsfEvent, MSF_CHG_PAUSE_DIGIT_REQ, Bytes{1});
  peer_.Give(message);
  EXPECT_THAT(MessagesAtService(1), ElementsAre(message));
}

// The password timer belongs to the connection that asked: once the link has gone idle, a connection let in
// without a password is not locked five minutes after the first one began.
TEST_F(QifSio, AConnectionThatWentIdleLeavesNoPasswordTimeOutBehind) {
  StartProgram(true, true);
  Connect("secret");
  FetchPasswordRequest();
  ASSERT_NO_FATAL_FAILURE(GoIdleAndReset());
  service_.Send(NewSignal<SioPasswordReq>(), SIO_PROCESS_ID);
  ASSERT_TRUE(service_.Await<SioConnectionInd>());
  ASSERT_NO_FATAL_FAILURE(KeepPolling(30));  // six minutes
  const Bytes message = Emd(MsfEvent, MSF_CHG_PAUSE_DIGIT_CFM, Bytes{1});
  SendToPeer(message);
  EXPECT_EQ(PollUntilQueued(Frame(0, message).size()), Frame(0, message));
}

// Each connection that asks for the password gives the peer five minutes, not only the first one.
TEST_F(QifSio, EveryConnectionLocksAPeerThatGivesNoPasswordInFiveMinutes) {
  StartProgram(true, true);
  Connect("secret");
  FetchPasswordRequest();
  EXPECT_EQ(GivePassword("secret"), 1);
  ASSERT_NO_FATAL_FAILURE(GoIdleAndReset());
  auto password_req = NewSignal<SioPasswordReq>();
  password_req->password = "secret";
  service_.Send(std::move(password_req), SIO_PROCESS_ID);
  FetchPasswordRequest();
  ASSERT_NO_FATAL_FAILURE(KeepPolling(26));  // past five minutes
  EXPECT_EQ(peer_.Exchange(kOffer, 2), kOfferRefused) << "locked";
}

TEST_F(QifSio, LineNoiseLeavesItServingTheNextMessage) {
  StartProgram(true, true);
  Connect("");
  ASSERT_TRUE(service_.Await<SioConnectionInd>());
  std::mt19937 random{28};
  for (int burst = 0; burst < 200; ++burst) {
    Bytes noise(std::uniform_int_distribution<size_t>{1, 300}(random));
    for (uint8_t& byte : noise)
      byte = static_cast<uint8_t>(std::uniform_int_distribution<int>{0, 255}(random));
    peer_.Say(noise);
    PumpFor(5ms);
  }
  PumpFor(200ms);
  MessagesAtService();
  // DLE EOT ends whatever the noise began; a checksum state takes the first DLE.
  peer_.Say({0x10, 0x04, 0x10, 0x04});
  PumpFor(100ms);
  peer_.heard().clear();
  const Bytes message = Emd(MsfEvent, MSF_CHG_PAUSE_DIGIT_REQ, Bytes{1});
  peer_.Give(message);
  const Signal passed = service_.Await(APP_EMD_PRIMITIVE, EMD_CLIENT_REQUEST);
  ASSERT_TRUE(passed);
  EXPECT_EQ(wire::ToBytes(passed.payload()), message);
}

TEST_F(QifSio, SpeaksTheOldLayoutWhenConfiguredSo) {
  ConfigSetString("RS232.shelf1.card0.port1.msgprotocol", "Old VXR1100 MSF");
  StartProgram(true, true);
  Connect("");
  ASSERT_TRUE(service_.Await<SioConnectionInd>());
  // On the line the old layout has a one-byte length.
  const Bytes old_broadcast{MsfEvent, MSF_CLMSFIXED_req, 5, 0, '1', '2', 0, 'x'};
  EXPECT_EQ(peer_.Exchange(kOffer, 1), kAck);
  EXPECT_EQ(peer_.Exchange(Frame(0, old_broadcast), 2), (Bytes{0x00, 0x06}));
  const Bytes old_setup = {
      MsfEvent, MSF_SETUP_req, 18, 0x40, '4', '2', 0, 'H', 'i', 0, '9', 0, 1, 2, 3, 4, 5, 6, 2, 7, 8};
  EXPECT_EQ(peer_.Exchange(Frame(0x80, old_setup), 2), (Bytes{0x80, 0x06}));
  const Bytes unknown{MsfEvent, PP_STATUS_ind, 1, 7};
  EXPECT_EQ(peer_.Exchange(Frame(0, unknown), 2), (Bytes{0x00, 0x06}));
  peer_.Say(kEndOfTransfer);
  EXPECT_THAT(MessagesAtService(2),
              ElementsAre(Emd(MsfEvent, MSF_CLMSFIXED_req, Bytes{0, '1', '2', 0, '0', 0, 'x'}),
                          Emd(MsfEvent, MSF_SETUP_req,
                              Bytes{0x40, 1, 2, 0, 3, 4, 5, 6, '4', '2', 0, 'H', 'i', 0, '9', 0, 2, 7, 8})));

  SendToPeer(Emd(SystemOptionsEvent, 0x21));
  SendToPeer(Emd(MsfEvent, MSF_OUTG_MESSAGE_ind, Bytes{'4', '2', 0}));
  SendToPeer(Emd(MsfEvent, MSF_RELEASE_ind, Bytes{'4', '2', 0, 0x10}));
  const Bytes outgoing = Frame(0, Bytes{MsfEvent, 0x30, 3, '4', '2', 0});
  EXPECT_EQ(PollUntilQueued(outgoing.size()), outgoing);
  const Bytes release = Frame(0x80, Bytes{MsfEvent, MSF_RELEASE_ind, 4, '4', '2', 0, 3});
  EXPECT_EQ(peer_.Exchange({0x00, 0x06}, release.size()), release);
}

TEST_F(QifSio, DialsTheModemUpAndAnswersItsRing) {
  StartProgram(true, false);
  // The clock moves on in small steps, so that each of the dialogue's runs comes when it is due.
  std::vector<std::chrono::milliseconds> heard_at;
  const auto start = platform::MonotonicNow();
  while (heard_at.size() < 6 && platform::MonotonicNow() - start < 30s) {
    JumpClock(100ms);
    PumpFor(10ms);
    if (std::ranges::count(peer_.heard(), '\r') > std::ssize(heard_at))
      heard_at.push_back(platform::MonotonicNow());
  }
  ASSERT_EQ(heard_at.size(), 5U) << "five attempts, then the modem is left to ring";
  EXPECT_EQ(peer_.Hear(15), wire::ToBytes(wire::AsBytes(std::string_view{"AT\rAT\rAT\rAT\rAT\r"})));
  // The first comes 8 s after the dialogue's first run, which is a second after the port was opened.
  EXPECT_GE(heard_at[0] - start, 8s);
  EXPECT_LE(heard_at[0] - start, 9400ms);
  const std::chrono::milliseconds expected[] = {0s, 3s, 2s, 2s, 2s};
  auto previous = heard_at[0];
  for (size_t i = 1; i < heard_at.size(); ++i) {
    EXPECT_NEAR((heard_at[i] - previous).count(), expected[i].count(), 400) << "attempt " << i + 1;
    previous = heard_at[i];
  }

  peer_.Say(wire::ToBytes(wire::AsBytes(std::string_view{"xx\r\nrIng\r\n"})));
  ASSERT_TRUE(LetTimePassUntil([&] { return peer_.heard().size() >= 4; }));
  EXPECT_EQ(peer_.Hear(4), wire::ToBytes(wire::AsBytes(std::string_view{"ATA\r"})));
}

}  // namespace
}  // namespace test
