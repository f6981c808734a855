// Handsets on wired base stations at the ports of an RFP line card: the card's real driver on the simulated
// board and the real qif_bif between them and the hosted link server, RFP process and call control. Their
// voice goes on the card's time slots, which the real qif_tsi switches on the shelf.
#include "lib/platform/attribute.h"
#include "proto/device/tsi.h"
#include "proto/signal/multi_link.h"
#include "proto/signal/scm.h"
#include "server/rfp/wired/link_server.h"
#include "tests/support/audio.h"
#include "tests/support/board.h"
#include "tests/support/dect_system.h"

namespace test {
namespace {

using enum radio::Phone::State;

constexpr int kChannelsOfAPort = 4;
constexpr int kSlotsOfTheCard = 8 * kChannelsOfAPort;  // in backplane slot 0: the shelf's time slots 0 to 31

class WiredCardRoad : public DectSystem {
 protected:
  void SetUp() override {
    platform::WriteAttribute("/sys/bus/qbp/dev_attach", "0xff");
    ASSERT_TRUE(WaitUntil([&] {
      JumpClock(1s);
      return board_.HasAttribute("/sys/devices/qbp0/0:0:100/rfp2_stats");
    })) << "the card is found";
    RegisterServerProcesses({BIF_PROCESS_ID, INTERFACE_HANDLER_PROCESS_ID, QAP_IF_TSI_PROCESS_ID});
    Script(SCM_PROCESS_ID).On(MULTI_LINK_PRIMITIVE, LINK_POS_req, [](Signal request) {
      auto cfm = NewCfmResSignal<LinkPosition>(request);
      cfm->shelf = kMasterShelf;
      cfm->last_in_link = 1;
      SendSignal(std::move(cfm), request.header().OrgSrcProcessId, MULTI_LINK_PRIMITIVE, LINK_POS_cfm);
    });
    StartSystem();
    tsi_ = Program{{"qif_tsi"}};
    bif_ = Program{{"qif_bif", "--ip", "127.0.0.1"}};
    east_ = &AddStation(1);
    west_ = &AddStation(2);
  }
  void TearDown() override { Script(SCM_PROCESS_ID).Send(NewSignal(), BIF_PROCESS_ID, TERMINATE_EVENT, 0); }

  // The server opens the port's device, as when the card is found, and its RFP comes up.
  radio::WiredBaseStation& AddStation(uint16_t index) {
    auto& base =
        stations_.emplace_back(radio::WiredBaseStationOptions{.index = index, .card_slot = 0, .channels = 4});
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

  // What the shelf's switch lets one of its time slots hear.
  int Hears(int slot) const { return board_.Number(Format("tsi %d", 2 * slot + 1)); }

  // The card's time slots that hear another, in order.
  std::vector<int> Switched() const {
    std::vector<int> switched;
    for (int slot = 0; slot < kSlotsOfTheCard; ++slot) {
      if (Hears(slot) != SEC_TSI_MUTE) switched.push_back(slot);
    }
    return switched;
  }

  SimulatedBoard board_{{"--card", "0=rfp"}};
  Program tsi_;
  Program bif_;
  std::list<radio::WiredBaseStation> stations_;
  radio::WiredBaseStation *east_ = nullptr, *west_ = nullptr;
};

// Each port's connection c speaks on time slot 4 port + c of the card.
TEST_F(WiredCardRoad, HandsetsOnTwoPortsOfTheCardCallEachOther) {
  radio::Handset& anna = Subscribe("101", *east_);
  radio::Handset& bert = Subscribe("102", *west_);
  anna.phone().SayTone(425);
  bert.phone().SayTone(1000);
  anna.phone().Dial("102");
  ASSERT_TRUE(Awaited([&] { return bert.phone().state() == kRinging; }));
  bert.phone().Answer();
  ASSERT_TRUE(
      Awaited([&] { return anna.phone().state() == kConnected && bert.phone().state() == kConnected; }));
  EXPECT_EQ(bert.phone().call().caller, "101");

  std::vector<int> switched;
  ASSERT_TRUE(PaceUntil([&] { return (switched = Switched()).size() == 2; }));
  EXPECT_EQ(switched[0] / kChannelsOfAPort, 1) << "east is at port 1";
  EXPECT_EQ(switched[1] / kChannelsOfAPort, 2) << "west is at port 2";
  EXPECT_EQ(Hears(switched[0]), 2 * switched[1] + 1);
  EXPECT_EQ(Hears(switched[1]), 2 * switched[0] + 1);
  KeepPace(3s);  // each phone keeps the last second of what it heard
  EXPECT_GE(CleanShare(bert.phone().heard(), 425), 0.75);
  EXPECT_GE(CleanShare(anna.phone().heard(), 1000), 0.75);

  anna.phone().HangUp();
  EXPECT_TRUE(
      Awaited([&] { return bert.phone().state() == kIdle && !anna.connected() && !bert.connected(); }));
  EXPECT_TRUE(Awaited([&] { return Switched().empty(); }));
}

}  // namespace
}  // namespace test
