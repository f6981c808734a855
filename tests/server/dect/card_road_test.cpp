// A call between handsets on two IP base stations, over the whole road of its audio: the base stations' RTP,
// two channels of the real mediaresd on a media card's own machine, the card's TDM bus, and the shelf's
// switch set by the real qif_tsi. A handset's firmware update takes the same road, with lighttpd serving the
// image. The main board's side of the card's admission, and the scheduler of firmware jobs, are played by
// the test.
#include <sys/stat.h>

#include <algorithm>

#include "host/radio/handset/firmware.h"
#include "lib/platform/attribute.h"
#include "lib/platform/device.h"
#include "proto/device/tsi.h"
#include "proto/signal/multi_link.h"
#include "proto/signal/scm.h"
#include "proto/signal/suota.h"
#include "server/apps/call/instance.h"
#include "server/core/statistics.h"
#include "server/sipcall/resources/state.h"
#include "tests/server/dect/media_card.h"
#include "tests/support/audio.h"
#include "tests/support/board.h"
#include "tests/support/dect_system.h"
#include "tests/support/peers.h"

namespace test {
namespace {

using enum radio::Phone::State;

constexpr unsigned kSlot = 1;              // card 2 of shelf 1
constexpr uint32_t kCardKey = 0x01020001;  // as the main board admits it
constexpr int kChannelsOfACard = 32;
constexpr int kFirstSlotOfCard = kChannelsOfACard * kSlot;          // of the shelf's switch
const std::string kAddresses[] = {"192.168.0.61", "192.168.0.62"};  // of the base stations, on the LAN

class CardRoad : public DectSystem {
 protected:
  void SetUp() override {
    for (const std::string& address : kAddresses)
      ASSERT_EQ(RunShell("ip address add " + address + "/24 dev eth0").status, 0);
    platform::WriteAttribute("/sys/bus/qbp/dev_attach", "0xff");
    JumpClock(std::chrono::hours{1});
    ASSERT_TRUE(WaitUntil([&] {
      return static_cast<bool>(uart_ = platform::Device::Open(kMediaCardUart, O_RDWR | O_NONBLOCK));
    }));

    RegisterServerProcesses(
        {MR_MANAGE_PROCESS_ID, INTERFACE_HANDLER_PROCESS_ID, QAP_IF_TSI_PROCESS_ID, APP_CC_SUOTA_PROCESS_ID});
    Script(SCM_PROCESS_ID).On(MULTI_LINK_PRIMITIVE, LINK_POS_req, [](Signal request) {
      auto cfm = NewCfmResSignal<LinkPosition>(request);
      cfm->shelf = kMasterShelf;
      cfm->last_in_link = 1;
      SendSignal(std::move(cfm), request.header().OrgSrcProcessId, MULTI_LINK_PRIMITIVE, LINK_POS_cfm);
    });
    StartSystem();
    tsi_ = Program{{"qif_tsi"}};
    mediaresd_ = card_machine_.Start({"mediaresd"});
    AdmitMediaCard(uart_, kCardKey);

    for (const std::string& address : kAddresses) {
      bases_.push_back(&AddIpBase({.address = *q_sockaddr_from_str(address)}));
    }
    anna_ = &AddHandset({.local_no = "101", .line_type = kLineDect}, *bases_[0]);
    bert_ = &AddHandset({.local_no = "102", .line_type = kLineDect}, *bases_[1]);
  }

  // Anna calls Bert, and the two channels of the call are switched to each other. Gives those channels; none
  // when the call did not get so far.
  std::vector<int> Talk() {
    anna_->phone().Dial(db_get_LocalNo_PPID(bert_->ppid()));
    if (!PaceUntil([&] { return bert_->phone().state() == kRinging; })) return {};
    bert_->phone().Answer();
    if (!PaceUntil(
            [&] { return anna_->phone().state() == kConnected && bert_->phone().state() == kConnected; }))
      return {};
    EXPECT_EQ(bert_->phone().call().caller, "101");
    std::vector<int> switched;
    EXPECT_TRUE(PaceUntil([&] {
      switched.clear();
      for (int channel = 0; channel < kChannelsOfACard; ++channel) {
        if (Hears(channel) != SEC_TSI_MUTE) switched.push_back(channel);
      }
      return switched.size() == 2;
    }));
    return switched;
  }

  // After the call no channel, voice path or time slot is left.
  void ExpectEverythingFreed(const std::vector<int>& switched) {
    EXPECT_TRUE(RunUntil([&] {
      Advance(100ms);
      return !anna_->connected() && !bert_->connected() && GetActiveCallCount() == 0 &&
             bases_[0]->voice_paths() + bases_[1]->voice_paths() == 0 &&
             (mr::RunningResources().empty() || FreeChannels() == kChannelsPerMediaResource);
    }));
    EXPECT_TRUE(RunUntil([&] {
      return std::ranges::all_of(switched, [&](int channel) { return Hears(channel) == SEC_TSI_MUTE; });
    }));
  }

  static uint32_t FreeChannels() { return mr::RunningResources().at(0)->free_channels; }

  // What the shelf's switch lets one of the card's time slots hear.
  int Hears(int channel) const {
    return shelf_.Number(Format("tsi %d", 2 * (kFirstSlotOfCard + channel) + 1));
  }

  Neighbour& scheduler_ = Script(SUOTA_MANAGER_PROCESS_ID);
  const Machine card_machine_{"card", "192.168.0.50"};
  const SimulatedBoard card_{card_machine_, {"--media-card", std::to_string(kSlot)}};
  const SimulatedBoard shelf_{{"--card", std::to_string(kSlot) + "=media"}};
  platform::Device uart_;
  Program tsi_;
  Program mediaresd_;
  std::vector<radio::IpBaseStation*> bases_;
  radio::Handset *anna_, *bert_;
};

TEST_F(CardRoad, TwoHandsetsHearEachOtherThroughTheCardAndTheSwitch) {
  anna_->phone().SayTone(425);
  bert_->phone().SayTone(1000);
  const std::vector<int> switched = Talk();
  ASSERT_EQ(switched.size(), 2U);
  EXPECT_EQ(Hears(switched[0]), 2 * (kFirstSlotOfCard + switched[1]) + 1);
  EXPECT_EQ(Hears(switched[1]), 2 * (kFirstSlotOfCard + switched[0]) + 1);
  EXPECT_EQ(FreeChannels(), kChannelsPerMediaResource - 2);
  EXPECT_EQ(bases_[0]->voice_paths() + bases_[1]->voice_paths(), 2U);

  const auto [by_bert, by_anna] = Converse([&] { return CleanShare(bert_->phone().heard(), 425); },
                                           [&] { return CleanShare(anna_->phone().heard(), 1000); });
  EXPECT_GE(by_bert, kHeardClean);
  EXPECT_GE(by_anna, kHeardClean);

  anna_->phone().HangUp();
  ExpectEverythingFreed(switched);
}

TEST_F(CardRoad, LosingTheMediaResourceEndsTheCallAndFreesTheSlots) {
  const std::vector<int> switched = Talk();
  ASSERT_EQ(switched.size(), 2U);
  mediaresd_.Kill();
  ExpectEverythingFreed(switched);
  EXPECT_EQ(anna_->phone().call().release_reason, 0x32);
  EXPECT_EQ(bert_->phone().call().release_reason, 0x32);
}

// The scheduler asks for a job; mediaresd fetches the image from the main board's web server and plays it
// down the firmware channel, through the switch and the base station's channel, to the handset.
TEST_F(CardRoad, AHandsetTakesItsFirmwareWholeThroughTheCard) {
  constexpr std::string_view kLocation = "suota/pp.bin";
  Bytes firmware(4000);  // 41 blocks, and a progress report for each 16 acknowledged
  for (size_t i = 0; i < firmware.size(); ++i) firmware[i] = static_cast<uint8_t>(i * 7 + i / 256);
  const Bytes image = radio::FirmwareImage(firmware);
  mkdir("/tmp/www", 0755);
  mkdir("/tmp/www/suota", 0755);
  WriteFile("/tmp/www/suota/pp.bin", wire::AsText(image));
  WriteFile("/tmp/lighttpd.conf", "server.document-root = \"/tmp/www\"\n");
  const Program web_server{{"lighttpd", "-D", "-f", "/tmp/lighttpd.conf"}};
  ASSERT_TRUE(WaitUntil([] { return TcpPortListens(80); }));

  auto request = NewSignal<SuotaUpdateReq>(kLocation.size() + 1);
  SetPpAddress(request->header, PpidToPmid(anna_->ppid()));
  request->ppid = anna_->ppid();
  request->job = 9;
  request->payload_size = 100;
  request->window_size = 4;
  wire::CopyBytes(wire::AsBytes(kLocation), request.tail());
  scheduler_.Send(std::move(request), APP_CC_SUOTA_PROCESS_ID);

  ASSERT_TRUE(PaceUntil([&] { return anna_->firmware().result().has_value(); }));
  EXPECT_EQ(anna_->firmware().result(), kSuotaCrcOk);
  EXPECT_EQ(anna_->firmware().image(), image);

  EXPECT_TRUE(RunUntil([&] {
    Advance(100ms);
    return app_cc::CountAppCCInstances() == 0 && !anna_->connected() && bases_[0]->voice_paths() == 0 &&
           FreeChannels() == kChannelsPerMediaResource;
  }));
  std::vector<uint16_t> codes;
  for (auto ind = scheduler_.Take<SuotaJobStatusInd>(); ind; ind = scheduler_.Take<SuotaJobStatusInd>())
    codes.push_back(ind->status);
  // The card reports progress at every 16th acknowledgement it receives, 16 and 32 of the 41 when each block
  // is acknowledged once. On a loaded machine its timer may play a window again before the acknowledgements
  // are in, and the handset's repeated ones count too, so a report can move or fall on one that is not taken.
  // No more reports than the acknowledgements that the handset sent allow, which is two when none repeated.
  ASSERT_GE(codes.size(), 4U) << testing::PrintToString(codes);
  EXPECT_EQ(std::vector<uint16_t>(codes.begin(), codes.begin() + 2), (std::vector<uint16_t>{0, 12}));
  EXPECT_EQ(codes.back(), 7);
  EXPECT_TRUE(std::all_of(codes.begin() + 2, codes.end() - 1, [](uint16_t code) { return code == 3; }))
      << testing::PrintToString(codes);
  constexpr uint32_t kAcksPerReport = 4 * 4;  // four windows of four blocks
  EXPECT_LE(codes.size() - 3, anna_->firmware().link().acks / kAcksPerReport)
      << testing::PrintToString(codes) << " after " << anna_->firmware().link().acks << " acknowledgements";
}

}  // namespace
}  // namespace test
