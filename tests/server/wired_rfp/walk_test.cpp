// The walk over the line cards, with the real system control manager, RFP process, link server and RFP
// management, and simulated wired base stations.
#include "host/radio/wired_base_station.h"
#include "server/rfp/wired.h"
#include "tests/server/admin/admin_test.h"

namespace test {
namespace {

class Walk : public AdminTest {
 protected:
  Walk() {
    RegisterServerProcesses({BIF_PROCESS_ID, RFP_MANAGE_PROCESS_ID, RFP_MANAGEMENT_PROCESS_ID});
    StartAsOnlyShelf();
    for (uint8_t port = 0; port < kPortsPerRfpCard; ++port) Report(Card(WN04, 1, port));
    Settle();
  }
  ~Walk() override { Script(IF_MULTILINK_PROCESS_ID).Send(NewSignal(), BIF_PROCESS_ID, TERMINATE_EVENT, 0); }

  radio::WiredBaseStation& Add(uint16_t index) {
    radio::WiredBaseStation& base = bases_.emplace_back(radio::WiredBaseStationOptions{.index = index});
    EXPECT_TRUE(RunUntil([&] { return GetLineRfpTable()[index].model_name == "BSG5-Q"; }));
    return base;
  }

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
  Advance(13200ms);  // 12 s and 0.4 s for each step of its number modulo 8
  EXPECT_TRUE(RunUntil([&] { return GetLineRfpTable()[3].state == kRfpUp; }));
}

}  // namespace
}  // namespace test
