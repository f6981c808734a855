// qif_analog between a scripted server end of its link and a pseudo-terminal in place of the card's driver
// node.
#include <gmock/gmock.h>
#include <poll.h>

#include "lib/qsf/file.h"
#include "proto/signal/app_cc_analog.h"
#include "proto/signal/scm.h"
#include "proto/signal/trace.h"
#include "tests/qif/shelf/scripted_server.h"
#include "tests/support/pseudo_terminal.h"
#include "tests/support/sandbox.h"

namespace test {
namespace {

using namespace std::chrono_literals;

// Plays both neighbours of qif_analog: ScriptedServer holds the server end of the link, and
// DriverNode the far end of the device node. SetUp takes the link through its opening exchange,
// and SetUpCard then makes the program write the start records of the line groups to the node. A
// test reads those off first, because Records hands records out strictly in order. Line commands
// come out at the node as records, and bytes sent into the node reach the server as signals.
constexpr char kNode[] = "/dev/ana16card3";
constexpr uint8_t kCard = 3;
// Differs from the shelf 1 in the line commands, so an event's port key shows that the program
// took its shelf from the position confirm.
constexpr uint8_t kShelf = 2;

// The driver's end of the node. What the program writes is kept, split into records by their length bytes.
class DriverNode {
 public:
  DriverNode() : line_{kNode} {}

  void Send(ByteView bytes) { EXPECT_TRUE(WriteAll(line_.near(), bytes)); }

  // The next `count` records, or as many as came in time.
  std::vector<Bytes> Records(size_t count) {
    std::vector<Bytes> records;
    (void)WaitUntil([&] {
      Drain();
      // The length byte counts itself, so {3, 2, 0x36} is one whole record. A record still in part
      // waits for the next Drain, and those past `count` stay in pending_ for the next call.
      while (records.size() < count && !pending_.empty() && pending_[0] <= pending_.size()) {
        records.emplace_back(pending_.begin(), pending_.begin() + pending_[0]);
        pending_.erase(pending_.begin(), pending_.begin() + pending_[0]);
      }
      return records.size() == count;
    });
    return records;
  }

 private:
  void Drain() {
    pollfd readable{.fd = line_.near(), .events = POLLIN, .revents = 0};
    // Reads on until nothing has come for 10 ms.
    while (poll(&readable, 1, 10) == 1) {
      uint8_t block[512];
      const ssize_t length = read(line_.near(), block, sizeof block);
      if (length <= 0) return;
      pending_.insert(pending_.end(), block, block + length);
    }
  }

  PseudoTerminal line_;
  Bytes pending_;
};

// A group covers four lines and is named by its first. Step 0 with value 0, then step 1 with value
// 1, starts it; a reset has value 0 in both steps.
Bytes Group(uint8_t line, uint8_t step, uint8_t value) { return {5, line, 0x39, step, value}; }

class QifAnalog : public testing::Test {
 protected:
  void SetUp() override { Connect(); }

  // Also called for a second link. A failed assertion here leaves only this function, not the test
  // that called it.
  void Connect() {
    ASSERT_TRUE(server_.Accept());
    ASSERT_EQ(server_.ReceiveFrame().size(), sizeof(QifHello));
    server_.SendFrame(wire::BytesOf(QifAccept{}));
    const Signal request = server_.Receive();
    ASSERT_EQ(request.sub_event(), LINK_POS_req);
    server_.SendPosition(LINK_POS_cfm, kShelf, true);
    // A bare header, sent after the position confirm, as it already bears kShelf.
    const Signal ready = server_.Receive();
    ASSERT_TRUE(ready);
    EXPECT_EQ(std::tuple(ready.size(), ready.header().DstProcessId, ready.event(), ready.sub_event(),
                         ready.header().OrgSrcProcessId, ready.header().OrgSrcShelfNo),
              std::tuple(sizeof(SignalHeader), SCM_PROCESS_ID, QIF_ANALOG_PRIMITIVE, CARD_INTERFACE_READY_ind,
                         QAP_IF_ADDANALOG_PROCESS_ID, kShelf));
  }

  void SetUpCard(uint8_t variant, uint8_t close) {
    // sizeof counts the closing NUL, so the path goes out with it.
    auto setup = NewSignal<AnalogCardSetupReq>(wire::AsBytes(std::string_view{kNode, sizeof kNode}));
    setup->close = close;
    setup->card = kCard;
    setup->variant = variant;
    server_.Send(NewSignal(setup.payload()), SCM_PRIMITIVE, CARD_SETUP_req);
  }

  void SendLineCommand(SubEvent sub_event, uint8_t line, Bytes data = {}) {
    auto command = NewSignal<AnalogLineSignal>(data);
    command->port = MakeAnalogPortKey(1, kCard, line);
    server_.Send(NewSignal(command.payload()), APP_CC_ANALOG_PRIMITIVE, sub_event);
  }

  // The next signal that the program sends for the card, passing over none.
  Signal NextSignal() { return server_.Receive(); }

  // The node and the server end are declared first, so that both are there when the program
  // starts.
  DriverNode node_;
  ScriptedServer server_;
  Program program_{{"qif_analog", "--ip", "127.0.0.1", "--cardno", "3"}};
};

TEST_F(QifAnalog, StartsTheGroupsOfSixteenOrEightLinesAndSeizesNoneUnlessAsked) {
  SetUpCard(1, 0);
  std::vector<Bytes> expected;
  for (const uint8_t line : {0, 4, 8, 12}) {
    expected.push_back(Group(line, 0, 0));
    expected.push_back(Group(line, 1, 1));
  }
  EXPECT_EQ(node_.Records(8), expected);

  // A second set-up on the same link: four start records, one for each of eight lines and two
  // closing group records make 14.
  SetUpCard(2, 1);
  expected = {Group(0, 0, 0), Group(0, 1, 1), Group(4, 0, 0), Group(4, 1, 1)};
  for (uint8_t line = 0; line < 8; ++line) expected.push_back({3, line, 0x33});
  expected.push_back(Group(0, 1, 2));
  expected.push_back(Group(4, 1, 2));
  EXPECT_EQ(node_.Records(14), expected);
}

TEST_F(QifAnalog, WritesOneRecordForEachLineCommandAndChannelConfiguration) {
  SetUpCard(1, 0);
  // Clears the start records, or records[0] would be one of them.
  node_.Records(8);
  SendLineCommand(4, 2);
  // The data byte is not passed on: the record keeps its three bytes.
  SendLineCommand(5, 3, {0xAA});
  SendLineCommand(9, 5, {0x12, 0x34});
  SendLineCommand(11, 5, {1});  // none
  SendLineCommand(12, 15, {'7'});
  auto config = NewSignal<AbChannelConfigReq>();
  config->line = {.shelf = 1, .slot = kCard, .channel = 0x17};
  config->settings.channel.clip_type = 2;
  server_.Send(NewSignal(config.payload()), SCM_PRIMITIVE, AB_CHANNEL_CONFIG_req);

  const std::vector<Bytes> records = node_.Records(5);
  ASSERT_EQ(records.size(), 5U);
  EXPECT_EQ(records[0], (Bytes{3, 2, 0x36}));
  EXPECT_EQ(records[1], (Bytes{3, 3, 0x33}));
  EXPECT_EQ(records[2], (Bytes{5, 5, 0x38, 0x12, 0x34}));
  EXPECT_EQ(records[3], (Bytes{4, 15, 0x3B, '7'}));
  // Three bytes of record head and 156 of settings.
  ASSERT_EQ(records[4].size(), 159U);
  EXPECT_EQ(Bytes(records[4].begin(), records[4].begin() + 3), (Bytes{159, 7, 0x37}));
  EXPECT_EQ(Bytes(records[4].begin() + 3, records[4].end()), wire::ToBytes(wire::BytesOf(config->settings)));
}

TEST_F(QifAnalog, TurnsTheDriversEventsIntoSignalsForTheirProcesses) {
  SetUpCard(1, 0);
  node_.Records(8);
  // One write with records back to back, of 4, 4, 5, 4 and 2 bytes and a lone 9 after them, which
  // the program must cut at the length bytes. The third byte, here 1, 6, 5 and 7, picks the
  // receiver and the sub-event, and the bytes after it become the signal's data.
  node_.Send(Bytes{4, 5, 1, 1, 4, 2, 6, 9, 5, 1, 5, 'h', 'i', 4, 7, 7, 1, 2, 0, 9});
  struct Expected {
    ProcessId to;
    ::Event event;
    SubEvent sub_event;
    uint8_t line;
    Bytes data;
  };
  const Expected expected[] = {{APP_CC_ANALOG_PROCESS_ID, APP_CC_ANALOG_PRIMITIVE, 1, 5, {1}},
                               {SCM_PROCESS_ID, QIF_ANALOG_PRIMITIVE, ANALOG_DRIVER_EVENT_ind, 2, {9}},
                               {TRACE_PROCESS_ID, APP_CC_ANALOG_PRIMITIVE, 11, 1, {'h', 'i'}},
                               {APP_CC_ANALOG_PROCESS_ID, APP_CC_ANALOG_PRIMITIVE, 15, 7, {1}}};
  for (const Expected& e : expected) {
    const Signal signal = NextSignal();
    ASSERT_TRUE(signal) << e.sub_event;
    const auto* event = signal.As<AnalogLineSignal>();
    ASSERT_TRUE(event);
    EXPECT_EQ(
        std::tuple(signal.header().DstProcessId, signal.event(), signal.sub_event(),
                   signal.header().DstShelfNo, event->port.value(), event->ppid.value()),
        std::tuple(e.to, e.event, e.sub_event, kMasterShelf, MakeAnalogPortKey(kShelf, kCard, e.line), 0))
        << e.sub_event;
    EXPECT_EQ(wire::ToBytes(signal.Tail<AnalogLineSignal>()), e.data) << e.sub_event;
  }
  EXPECT_FALSE(server_.Receive(1s)) << "a record of two bytes is ignored";

  node_.Send(Bytes{2, 0});
  EXPECT_TRUE(WaitForOutput(program_, "Received incomplete message from ab driver len=2"));
}

// The node stays open across a lost link, and every new link brings a new set-up.
TEST_F(QifAnalog, ReadsTheNodeOnceAfterAReconnectAndResetsTheLinesOnAReboot) {
  SetUpCard(2, 0);
  node_.Records(4);
  server_.SendFrame(wire::BytesOf(QifShutdown{.reason = INTF_SHUTDOWN_REBOOT}));
  EXPECT_EQ(node_.Records(4), (std::vector{Group(0, 0, 0), Group(0, 1, 0), Group(4, 0, 0), Group(4, 1, 0)}));
  EXPECT_TRUE(server_.peer().WaitForClose());
  JumpClock(10s);
  Connect();
  SetUpCard(2, 0);
  node_.Records(4);
  for (const uint8_t line : {1, 6}) {
    node_.Send(Bytes{4, line, 1, 1});
    const Signal ring = NextSignal();
    ASSERT_TRUE(ring) << "line " << int{line};
    EXPECT_EQ(ring.As<AnalogLineSignal>()->port & 0xff, line);
  }
}

TEST_F(QifAnalog, ResetsTheLinesAndClosesTheNodeWhenTheServerDisablesTheCard) {
  SetUpCard(2, 0);
  node_.Records(4);
  server_.SendFrame(wire::BytesOf(QifShutdown{.reason = INTF_SHUTDOWN_DISABLED}));
  EXPECT_EQ(node_.Records(4), (std::vector{Group(0, 0, 0), Group(0, 1, 0), Group(4, 0, 0), Group(4, 1, 0)}));
  SendLineCommand(4, 1);  // the link is down as well
  JumpClock(10s);
  Connect();
  // No set-up follows this connection, so the command finds no open node; one kept open, as after
  // a reboot, would have taken it.
  SendLineCommand(4, 1);
  EXPECT_TRUE(WaitForOutput(program_, "fd is not created"));
}

TEST(QifAnalogCommandLine, RefusesACardNumberAboveEight) {
  EXPECT_NE(RunProgram({"qif_analog", "--cardno", "9"}).status, 0);
  // With -h the program ends without a server, after it has reported the host.
  EXPECT_THAT(RunProgram({"qif_analog", "-i", "server", "-h"}).output,
              testing::HasSubstr("Host is set to server"));
}

}  // namespace
}  // namespace test
