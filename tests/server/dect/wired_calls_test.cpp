// Handsets on wired base stations, through the real link server, RFP process and call control.
#include "proto/signal/rfp_process.h"
#include "server/rfp/wired/management.h"
#include "tests/support/dect_system.h"

namespace test {
namespace {

using enum radio::Phone::State;

// Runs whole calls between two handsets, each subscribed at its own wired base station, and checks
// that both ends are released when one hangs up or one station goes down. SetUp starts the system
// before it adds the stations, and the tests reach them through the two pointers it fills.
class WiredCalls : public DectSystem {
 protected:
  void SetUp() override {
    RegisterServerProcesses({BIF_PROCESS_ID});
    StartSystem();
    east_ = &AddWiredBase({.index = 9});
    west_ = &AddWiredBase({.index = 10});
  }
  void TearDown() override { Script(SCM_PROCESS_ID).Send(NewSignal(), BIF_PROCESS_ID, TERMINATE_EVENT, 0); }

  radio::WiredBaseStation *east_, *west_;
};

TEST_F(WiredCalls, HandsetsOnTwoWiredRfpsCallEachOther) {
  radio::Handset& anna = SubscribeHandset("101", *east_);
  radio::Handset& bert = SubscribeHandset("102", *west_);
  ASSERT_TRUE(ConnectCall(anna, bert));
  EXPECT_EQ(bert.phone().call().caller, "101");
  EXPECT_EQ(east_->counters().active, 1u);
  anna.phone().HangUp();
  EXPECT_TRUE(AwaitState(anna, kIdle));
  EXPECT_TRUE(RunUntil([&] {
    Advance(100ms);
    return !anna.connected() && !bert.connected();
  }));
}

TEST_F(WiredCalls, AnRfpThatGoesDownTakesItsCallWithIt) {
  radio::Handset& anna = SubscribeHandset("101", *east_);
  radio::Handset& bert = SubscribeHandset("102", *west_);
  ASSERT_TRUE(ConnectCall(anna, bert));
  east_->Disconnect();
  EXPECT_TRUE(RunUntil([&] {
    Advance(100ms);
    // Only bert is asked, since anna's base station is the one that went down: his release shows
    // that the loss crossed the call to the other RFP.
    return bert.phone().state() == kIdle && !bert.connected();
  }));
  east_->Connect();
  EXPECT_TRUE(RunUntil([&] { return east_->is_up(); }));
}

}  // namespace
}  // namespace test
