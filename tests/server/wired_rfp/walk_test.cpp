// The walk over the line cards, with the real system control manager, RFP process, link server and RFP
// management, and simulated wired base stations.
#include "host/radio/wired_base_station.h"
#include "proto/link/line_rfp.h"
#include "server/rfp/wired.h"
#include "tests/server/admin/admin_test.h"

namespace test {
namespace {

// The cards are reported before a base station is added, and both tests call RfpManagementStart
// themselves, so that the ports are in the wanted state before the first walk.
class Walk : public AdminTest {
 protected:
  Walk() {
    RegisterServerProcesses({BIF_PROCESS_ID, RFP_MANAGE_PROCESS_ID, RFP_MANAGEMENT_PROCESS_ID});
    StartAsOnlyShelf();
    for (uint8_t port = 0; port < kPortsPerRfpCard; ++port) Report(Card(WN04, 1, port));
    Settle();
  }
  // The destructor's body runs before the members are destroyed, so bases_ still exists when
  // BIF_PROCESS_ID is sent its end.
  ~Walk() override { Script(IF_MULTILINK_PROCESS_ID).Send(NewSignal(), BIF_PROCESS_ID, TERMINATE_EVENT, 0); }

  // Returns once the server's row for this index carries the model name, so that a test can go on
  // to change the state of a port that the server already knows.
  radio::WiredBaseStation& Add(uint16_t index) {
    radio::WiredBaseStation& base = bases_.emplace_back(radio::WiredBaseStationOptions{.index = index});
    EXPECT_TRUE(RunUntil([&] { return GetLineRfpTable()[index].model_name == "BSG5-Q"; }));
    return base;
  }

  // A deque keeps references to its elements valid when emplace_back adds another: the first test
  // still uses `up` after adding `down`.
  std::deque<radio::WiredBaseStation> bases_;
};

TEST_F(Walk, PortsThatAreDownArePoweredAgainAndTheOthersLeftAlone) {
  radio::WiredBaseStation& up = Add(1);
  radio::WiredBaseStation& down = Add(3);
  down.ReportDown();
  ASSERT_TRUE(RunUntil([&] { return GetLineRfpTable()[3].state == kRfpDown; }));
  RfpManagementStart();
  Advance(300s);
  EXPECT_EQ(down.power_cycles(), 0u);
  Advance(2s);  // the first half of slot 1
  EXPECT_TRUE(RunUntil([&] { return down.power_cycles() == 1; }));
  EXPECT_EQ(up.power_cycles(), 0u);
  EXPECT_TRUE(RunUntil([&] { return up.rssi_table_requests() == 1; }));  // it hears its neighbours
  // For RFP 3 that makes 12 s + 3 x 0.4 s = 13.2 s.
  Advance(13200ms);  // 12 s and 0.4 s for each step of its number modulo 8
  EXPECT_TRUE(RunUntil([&] { return GetLineRfpTable()[3].state == kRfpUp; }));
}

TEST_F(Walk, ASilencedPortIsToldOfEachWalkUntilItsRestIsOverAndIsThenPoweredAgain) {
  radio::WiredBaseStation& noisy = Add(2);
  noisy.ReportDataErrors();
  ASSERT_TRUE(RunUntil([&] { return GetLineRfpTable()[2].state == kRfpPoweredDownForBadData; }));
  EXPECT_EQ(noisy.indication(), line_rfp::kShowSilenced);
  RfpManagementStart();
  // The two rounds leave one log line with 10 minutes of rest and one with 5, without a power
  // cycle; the third walk, below, is the one that powers the port again.
  for (int walk = 0; walk < 2; ++walk) {
    Advance(300s);
    Advance(2s);
  }
  Settle();
  EXPECT_TRUE(Logged("RFP 002 (002h) is still intentional powered down (silenced) - rest time 10 minutes"));
  EXPECT_TRUE(Logged("RFP 002 (002h) is still intentional powered down (silenced) - rest time 5 minutes"));
  EXPECT_TRUE(Logged("due to bad data from RFP to VXR (1 periods with really bad behaviour)"));
  EXPECT_EQ(noisy.power_cycles(), 0u);
  EXPECT_EQ(noisy.indication(), line_rfp::kShowSilenced);

  Advance(300s);
  Advance(2s);  // the rest is over
  EXPECT_TRUE(RunUntil([&] { return noisy.power_cycles() == 1; }));
  // For RFP 2 the wait is 12 s + 2 x 0.4 s = 12.8 s.
  Advance(12800ms);
  EXPECT_TRUE(RunUntil([&] { return GetLineRfpTable()[2].state == kRfpUp; }));
}

}  // namespace
}  // namespace test
