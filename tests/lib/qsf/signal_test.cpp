#include <csignal>
#include <map>

#include "lib/qsf/external.h"
#include "lib/qsf/file.h"
#include "lib/qsf/unix_socket.h"
#include "lib/wire/reader.h"
#include "lib/wire/writer.h"
#include "tests/support/process_test.h"
#include "tests/support/sandbox.h"

namespace {

using test::Neighbour;
using Signals = test::ProcessTest;

constexpr ProcessId kEcho = 100;
constexpr ProcessId kTest = 101;
constexpr Event kEvent = 200;
constexpr Event kEchoEnding = 202;  // the echo's report of its end

TEST_F(Signals, AreStampedWithTheRunningProcessAndItsPlace) {
  SetMyCardType(3);
  SetMyCardNo(4);
  SetMyQapQifInterfaceNo(7);
  Neighbour& receiver = Script(2);
  Host(1, [](Signal) { SendSignal(NewSignal(38), 2, kEvent, 9); });
  Start(5);
  EXPECT_EQ(wire::ToHex(receiver.Take(kEvent, 9).bytes()),
            "00000026"
            "02c809"
            "05ffffff"
            "01"
            "01050304ff07"
            "ffff"
            "ffffffff"
            "ffffffff"
            "0000000000000000"
            "0000");
}

TEST_F(Signals, GoByPriorityAndRestoredOnesGoFirst) {
  Neighbour& receiver = Script(2);
  SendSignal(NewSignal(), 2, kEvent, 1);
  SendSignal(NewSignal(), 2, kEvent, 2);
  SignalQueue held = std::exchange(receiver.received(), {});

  SendSignalPrio(NewSignal(), Priority::kLow, 2, kEvent, 4);
  SendSignal(NewSignal(), 2, kEvent, 3);
  SendSignalPrio(NewSignal(), Priority::kHigh, 2, kEvent, 0);
  RestoreSignals(held);

  std::vector<int> order;
  for (const Signal& signal : receiver.received()) order.push_back(signal.sub_event());
  EXPECT_EQ(order, (std::vector{0, 1, 2, 3, 4}));
}

TEST_F(Signals, ForOtherShelvesAreWrappedForTheShelfLink) {
  Neighbour& link = Script(IF_MULTILINK_PROCESS_ID);
  Neighbour& receiver = Script(2);
  Start(2);
  for (const uint8_t shelf : {0, 1, 2, 3, 254, 255}) {
    Signal signal = NewSignal(40);
    signal.header().DstShelfNo = shelf;
    SendSignal(std::move(signal), 2, kEvent, shelf);
    const bool local = shelf == 2 || shelf >= 254;
    EXPECT_EQ(static_cast<bool>(receiver.Take(kEvent, shelf)), local) << int{shelf};
    if (local) continue;
    const Signal carried = Signal::FromBytes(link.Take(LINK_WRAPPER_EVENT, 255).payload());
    ASSERT_EQ(carried.size(), 40U);
    EXPECT_EQ(carried.header().DstShelfNo, shelf);
    EXPECT_EQ(carried.header().DstProcessId, 2);
  }
}

TEST_F(Signals, AskingForTheMemoryReportPassesOnlyThroughAForwarder) {
  Neighbour& plain = Script(2);
  Neighbour& forwarder = Script(3);
  MarkAsForwarder(3);
  Start();
  const std::string report = "/tmp/memusage/" + QSFProgramName() + "-shelf1.txt";
  SendSignal(NewSignal(), 3, QSF_PRIMITIVE, QSF_MEMORY_USAGE_req);
  EXPECT_EQ(forwarder.received().size(), 1U);
  EXPECT_FALSE(FileExists(report));
  SendSignal(NewSignal(), 2, QSF_PRIMITIVE, QSF_MEMORY_USAGE_req);
  EXPECT_TRUE(plain.received().empty());
  EXPECT_TRUE(FileExists(report));
}

TEST_F(Signals, ShutdownTerminatesOnce) {
  Neighbour& process = Script(2);
  Start();
  QSFShutdown();
  QSFShutdown();
  EXPECT_TRUE(process.Take(TERMINATE_EVENT, 0));
  EXPECT_TRUE(process.received().empty());
}

TEST_F(Signals, MalformedDatagramsAreDropped) {
  Neighbour& receiver = Script(kTest, Reach::kExternal);
  const Fd socket = NewUnixDatagramSocket();
  const std::pair<size_t, uint32_t> sizes_and_length_fields[] = {{5, 5},       {40, 41},     {40, 36},
                                                                 {9000, 9000}, {9000, 8192}, {40, 40}};
  for (const auto& [size, length] : sizes_and_length_fields) {
    wire::Writer out;
    out.be32(length).u8(kTest).fill(size - 5, kEvent);
    ASSERT_TRUE(SendToAbstractSocket(socket, ExternalSocketName(kTest), out.view()));
  }
  // Well formed, but only the receiver's own loop starts, times or ends it.
  for (const Event event : {INITIALIZE_EVENT, TIMEOUT_EVENT, TERMINATE_EVENT}) {
    wire::Writer out;
    out.be32(sizeof(SignalHeader)).u8(kTest).u8(event).fill(sizeof(SignalHeader) - 6, 0);
    ASSERT_TRUE(SendToAbstractSocket(socket, ExternalSocketName(kTest), out.view()));
  }
  EXPECT_EQ(receiver.received().size(), 1U);
  EXPECT_TRUE(Logged("Malformed signal dropped"));
  EXPECT_TRUE(Logged("Datagram of event 3 dropped"));
}

TEST_F(Signals, ABurstReachesAnotherProgramInOrderAlsoAfterItsRestart) {
  constexpr uint32_t kBurst = 10000;
  Neighbour& self = Script(kTest, Reach::kExternal);
  self.Send(NewSignal(), kEcho, kEvent, 1);  // nobody is there yet
  for (int run = 0; run < 2; ++run) {
    test::Program echo{{"qsf_echo"}};
    ASSERT_TRUE(test::WaitForOutput(echo, "echo is up"));
    const ProcessScope scope{kTest};
    for (uint32_t i = 0; i < kBurst; ++i)
      SendSignal(NewSignal(wire::Writer{}.be32(i).view()), kEcho, kEvent, 0);
    ASSERT_TRUE(test::RunUntil([&] { return self.received().size() == kBurst; }));
    uint32_t expected = 0;
    for (const Signal& signal : self.received()) ASSERT_EQ(wire::Reader{signal.payload()}.be32(), expected++);

    self.received().clear();
    echo.Kill(SIGTERM);
    EXPECT_TRUE(self.Await(kEchoEnding, 0));
    EXPECT_EQ(echo.Wait(test::kPatience), 1);
  }
}

TEST_F(Signals, AClockJumpFiresTheTimersOfEveryProgramInOrder) {
  Neighbour& self = Script(kTest, Reach::kExternal);
  test::Program echo{{"qsf_echo"}};
  ASSERT_TRUE(test::WaitForOutput(echo, "echo is up"));
  // Started in another order than they are due, as the echo's are.
  Timer last = NewTimer(kTest, 5), first = NewTimer(kTest, 3), second = NewTimer(kTest, 4);
  StartTimer(last, 25min);
  StartTimer(first, 5min);
  StartTimer(second, 15min);
  test::JumpClock(1h);
  ASSERT_TRUE(test::RunUntil([&] { return self.received().size() == 6; }));

  std::map<ProcessId, std::vector<int>> fired_by;
  for (const Signal& signal : self.received())
    fired_by[signal.header().SrcProcessId].push_back(signal.sub_event());
  EXPECT_EQ(fired_by[kEcho], (std::vector{0, 1, 2}));
  EXPECT_EQ(fired_by[kTest], (std::vector{3, 4, 5}));
}

}  // namespace
