// qif_link as the second shelf of a chain. The test is its server and, on a board of its own, the master.
#include "proto/device/shelf_link.h"

#include "lib/platform/device.h"
#include "lib/qsf/system.h"
#include "lib/qsf/text.h"
#include "lib/wire/writer.h"
#include "proto/signal/statistics.h"
#include "tests/qif/shelf/scripted_server.h"
#include "tests/support/shelf.h"

namespace test {
namespace {

using namespace std::chrono_literals;
using platform::Device;

// A real qif_link runs on a second machine, while the test holds the devices of the master's board
// at the other end of the cable and the bus. Members are built in the order declared, so both
// boards exist before the devices are opened, and the server listens before link_ is started and
// connects to it.
class ShelfLink : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(server_.Accept());
    server_.ReceiveFrame();
  }

  // Tells the shelf a number every second, until it reports its position.
  Bytes CountOff(uint8_t number, std::chrono::seconds limit = 10min) {
    // Each round moves the clock by a second and gives the process 50 ms of real time to answer.
    // The result is the report's payload, the shelf number and whether it is the last, or empty
    // when the limit passes without one.
    Signal report;
    for (auto waited = 0s; waited < limit && !report; ++waited) {
      uart_.Write(Bytes{number, number});  // one in hand, should the cable be slower than the poll
      JumpClock(1s);
      report = server_.Receive(50ms);
    }
    return wire::ToBytes(report.payload());
  }

  // The mark travels as the sub-event and tells the packets apart on arrival. claimed_length
  // changes only what the signal says of itself, while the packet's own length stays right: 3 for
  // the bytes destination, 1 and control, plus the signal.
  void PutOnBus(uint8_t destination, uint8_t control, SubEvent mark, uint32_t claimed_length = 36) {
    const SignalHeader signal{
        .SignalLength = claimed_length, .DstProcessId = SCM_PROCESS_ID, .SubEvent = mark};
    wire::Writer frame;
    frame.u8(0).le16(3 + sizeof signal).u8(destination).u8(1).u8(control).record(signal);
    EXPECT_GT(bus_.Write(frame.view()), 0);
  }

  const Machine machine_{"shelf2", "192.168.0.2"};
  const SimulatedBoard master_{{"--shelf", "1/2"}};
  const SimulatedBoard slave_{machine_, {"--shelf", "2/2"}};
  Device uart_ = Device::Open(SERDES_UART_NODE, O_RDWR);
  Device bus_ = Device::Open(MULTILINK_NODE, O_RDWR | O_NONBLOCK);
  ScriptedServer server_;
  Program link_ = machine_.Start({"qif_link", "--ip", kServerAddress});
};

TEST_F(ShelfLink, SettlesOnAValidNumberAndReportsWhenItStaysWrong) {
  EXPECT_EQ(CountOff(9, 3s), Bytes{});
  EXPECT_EQ(CountOff(2), (Bytes{2, 1}));
  // The low byte is the shelf's own number and the high byte the next one's. Shelf 2 is the last
  // here, so its next is 1.
  EXPECT_EQ(slave_.Number("multilink 0x0a"), 0x0102);

  // Once settled on 2, the shelf bears a different number for 15 seconds without a report. Only
  // when the 5 persists does it report again and leave a note among the restart reasons.
  EXPECT_EQ(CountOff(5, 15s), Bytes{});
  EXPECT_EQ(CountOff(5), (Bytes{5, 1}));
  EXPECT_TRUE(Contains(ReadFile(machine_.Path(kRestartReasonsPath)), "Note:'Shelf role - errors: "));
}

TEST_F(ShelfLink, DoesNotReportTheErrorsOfTheStartUp) {
  ASSERT_EQ(CountOff(2), (Bytes{2, 1}));
  // The error is made before the first statistics have been sent, so the first report must still
  // count none.
  slave_.Operate("multilink-error 4");
  Signal signal;
  ASSERT_TRUE(JumpUntil([&] { return static_cast<bool>(signal = server_.Receive(50ms)); }, 10min, 45s));
  const auto* report = signal.As<ShelfLinkStatisticsInd>();
  ASSERT_TRUE(report);
  EXPECT_EQ(report->header.OrgSrcShelfNo, 2);
  EXPECT_EQ(report->counters.checksum_errors, 0);
}

TEST_F(ShelfLink, TakesOnlyItsOwnSoundPacketsFromTheBus) {
  ASSERT_EQ(CountOff(2), (Bytes{2, 1}));
  uint32_t address = 0x0201;
  bus_.IoctlWith(CMD_USER_SET_SHELF_ADDRESS, address);
  bus_.Ioctl(CMD_USER_START_TOKEN);

  // Only marks 5 and 6 may pass: the others have a foreign destination, another control byte, or a
  // claimed length one above or below 36. Signals arrive in order, so a wrongly accepted packet
  // would turn up in place of mark 5.
  PutOnBus(3, 0xC0, 1);
  PutOnBus(2, 0x80, 2);
  PutOnBus(2, 0xC0, 3, 37);
  PutOnBus(2, 0xC0, 4, 35);
  PutOnBus(0, 0xC1, 5);
  PutOnBus(2, 0xC0, 6);
  for (const SubEvent mark : {5, 6}) {
    const Signal signal = server_.Receive();
    ASSERT_TRUE(signal);
    EXPECT_EQ(signal.sub_event(), mark);
    // PutOnBus sets no shelf in the signal, so the 2 is filled in on the way, for the packet to
    // destination 0 as well.
    EXPECT_EQ(signal.header().DstShelfNo, 2);
  }
}

TEST(ShelfLinkWithoutLinkBoard, IsShelfOneAloneAndLoopsBackWhatIsForAllShelves) {
  const SimulatedBoard board;
  ScriptedServer server;
  const Program link{{"qif_link", "--cardno", "0"}};
  ASSERT_TRUE(server.Accept());
  EXPECT_EQ(wire::ToHex(server.ReceiveFrame()), "0000001400000050000000570000000600000000");
  const Signal position = server.Receive();
  ASSERT_TRUE(position);
  EXPECT_EQ(position.header().DstProcessId, SCM_PROCESS_ID);
  EXPECT_EQ(position.sub_event(), LINK_POS_ind);
  EXPECT_EQ(wire::ToBytes(position.payload()), (Bytes{1, 1}));

  server.SendFrame(wire::BytesOf(QifShutdown{.reason = 7}));
  // The signal for shelf 3 stands between the two for all shelves, so if it were looped back it
  // would be read in place of the second one.
  for (const uint8_t shelf : {kAllShelves, uint8_t{3}, kAllShelves}) {
    Signal signal = NewSignal(Bytes{shelf});
    signal.header().DstProcessId = SCM_PROCESS_ID;
    signal.header().DstShelfNo = shelf;
    server.Send(std::move(signal), SCM_PRIMITIVE, 0x70 + shelf);
  }
  for (int looped = 0; looped < 2; ++looped) {
    const Signal signal = server.Receive();
    ASSERT_TRUE(signal) << "the shutdown frame has closed the link";
    EXPECT_EQ(signal.sub_event(), 0x70 + kAllShelves) << "one for shelf 3 has no way to go";
    EXPECT_EQ(signal.header().DstShelfNo, kMasterShelf);
    EXPECT_EQ(signal.header().DstProcessId, SCM_PROCESS_ID);
  }
  EXPECT_TRUE(link.Printed("Unknown shutdown reason received"));
  EXPECT_FALSE(server.Receive(1s)) << "the position is told once";
}

}  // namespace
}  // namespace test
