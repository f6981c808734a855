// Handsets on wired base stations at the ports of an RFP line card: the card's real driver on the simulated
// board and the real qif_bif between them and the hosted link server, RFP process and call control.
#include "lib/platform/attribute.h"
#include "proto/signal/scm.h"
#include "server/rfp/wired/link_server.h"
#include "tests/support/board.h"
#include "tests/support/dect_system.h"

namespace test {
namespace {

using enum radio::Phone::State;

class WiredCardRoad : public DectSystem {
 protected:
  void SetUp() override {
    platform::WriteAttribute("/sys/bus/qbp/dev_attach", "0xff");
    ASSERT_TRUE(WaitUntil([&] {
      JumpClock(1s);
      return board_.HasAttribute("/sys/devices/qbp0/0:0:100/rfp2_stats");
    })) << "the card is found";
    RegisterServerProcesses({BIF_PROCESS_ID});
    StartSystem();
    bif_ = Program{{"qif_bif", "--ip", "127.0.0.1"}};
    east_ = &AddStation(1);
    west_ = &AddStation(2);
  }
  void TearDown() override { Script(SCM_PROCESS_ID).Send(NewSignal(), BIF_PROCESS_ID, TERMINATE_EVENT, 0); }

  // The server opens the port's device, as when the card is found, and its RFP comes up.
  radio::WiredBaseStation& AddStation(uint16_t index) {
    auto& base = stations_.emplace_back(radio::WiredBaseStationOptions{.index = index, .card_slot = 0});
    const std::string path = "/dev/rpn" + std::to_string(index);
    EXPECT_TRUE(Awaited([&] { return wired::Server().links[0].running(); })) << "qif_bif's first link";
    auto ind = NewSignal<LineRfpPortInd>(wire::Writer{}.text(path).view());
    ind->index = index;
    Script(SCM_PROCESS_ID).Send(std::move(ind), BIF_PROCESS_ID);
    EXPECT_TRUE(Awaited([&] { return base.is_up(); })) << "RFP " << index << " is up";
    return base;
  }

  // The driver and its RFPs keep the test's clock.
  [[nodiscard]] static bool Awaited(const std::function<bool()>& condition) {
    return RunUntil([&] {
      Advance(20ms);
      return condition();
    });
  }

  radio::Handset& Subscribe(const std::string& number, radio::BaseStation& base) {
    const Ipei ipei = IpeiNumber(std::stoi(number));
    db::SaveUser(kNoUser, {.local_no = number, .line_type = kLineDect, .ipei = ipei});
    radio::Handset& handset = NewHandset({.ipei = ipei});
    handset.MoveTo(&base);
    handset.Subscribe();
    EXPECT_TRUE(Awaited([&] { return handset.is_registered() && !handset.connected(); }));
    return handset;
  }

  SimulatedBoard board_{{"--card", "0=rfp"}};
  Program bif_;
  std::list<radio::WiredBaseStation> stations_;
  radio::WiredBaseStation *east_ = nullptr, *west_ = nullptr;
};

TEST_F(WiredCardRoad, HandsetsOnTwoPortsOfTheCardCallEachOther) {
  radio::Handset& anna = Subscribe("101", *east_);
  radio::Handset& bert = Subscribe("102", *west_);
  anna.phone().Dial("102");
  ASSERT_TRUE(Awaited([&] { return bert.phone().state() == kRinging; }));
  bert.phone().Answer();
  ASSERT_TRUE(
      Awaited([&] { return anna.phone().state() == kConnected && bert.phone().state() == kConnected; }));
  EXPECT_EQ(bert.phone().call().caller, "101");
  anna.phone().HangUp();
  EXPECT_TRUE(
      Awaited([&] { return bert.phone().state() == kIdle && !anna.connected() && !bert.connected(); }));
}

}  // namespace
}  // namespace test
