// Handsets on wired base stations at the ports of an RFP line card: the card's real driver on the simulated
// board and the real qif_bif between them and the hosted link server, RFP process and call control. Their
// voice goes on the card's time slots, which the real qif_tsi switches on the shelf: to each other, or to a
// channel of the real mediaresd on a media card, whose far side is a SIP phone (baresip, registered at
// Kamailio with the handset's user).
#include "lib/platform/attribute.h"
#include "lib/qsf/config.h"
#include "proto/device/tsi.h"
#include "proto/emd/rfp_management.h"
#include "proto/signal/multi_link.h"
#include "proto/signal/scm.h"
#include "server/admin/admin.h"
#include "server/core/statistics.h"
#include "server/rfp/rfp.h"
#include "server/rfp/wired.h"
#include "server/rfp/wired/link_server.h"
#include "tests/server/dect/media_card.h"
#include "tests/support/audio.h"
#include "tests/support/board.h"
#include "tests/support/dect_system.h"
#include "tests/support/emd_client.h"
#include "tests/support/peers.h"
#include "tests/support/sip_servers.h"

namespace test {
namespace {

using enum radio::Phone::State;

constexpr int kChannelsOfAPort = 4;
constexpr int kSlotsOfTheCard = 8 * kChannelsOfAPort;  // in backplane slot 0: the shelf's time slots 0 to 31

class WiredCardRoad : public DectSystem {
 protected:
  explicit WiredCardRoad(const Command& board = {"--card", "0=rfp"}) : board_(board) {}

  // East's line has a cable delay, from the start.
  void SetUp() override {
    StartShelf({}, [&] { board_.Operate("card 0 cdv 1 1500"); });
  }

  // With the server's processes `more`, before the base stations at ports 1 and 2 come up.
  void StartShelf(std::initializer_list<ProcessId> more, const std::function<void()>& before_stations = {}) {
    platform::WriteAttribute("/sys/bus/qbp/dev_attach", "0xff");
    ASSERT_TRUE(WaitUntil([&] {
      JumpClock(1s);
      return board_.HasAttribute("/sys/devices/qbp0/0:0:100/rfp2_stats");
    })) << "the card is found";
    RegisterServerProcesses(
        {BIF_PROCESS_ID, INTERFACE_HANDLER_PROCESS_ID, QAP_IF_TSI_PROCESS_ID, RFP_MANAGEMENT_PROCESS_ID});
    RegisterServerProcesses(more);
    Script(SCM_PROCESS_ID).On(MULTI_LINK_PRIMITIVE, LINK_POS_req, [](Signal request) {
      auto cfm = NewCfmResSignal<LinkPosition>(request);
      cfm->shelf = kMasterShelf;
      cfm->last_in_link = 1;
      SendSignal(std::move(cfm), request.header().OrgSrcProcessId, MULTI_LINK_PRIMITIVE, LINK_POS_cfm);
    });
    StartSystem();
    tsi_ = Program{{"qif_tsi"}};
    if (before_stations) before_stations();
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

  radio::Handset& Subscribe(const std::string& number, radio::BaseStation& base, char line = kLineDect) {
    const Ipei ipei = IpeiNumber(std::stoi(number));
    db::SaveUser(kNoUser,
                 {.local_no = number, .line_type = line, .ipei = ipei, .auth_password = kSipPassword});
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

  // How often each layer-2 sample was reported for the RFP, as the EMD service gets it: {value, count}...
  std::string L2Statistics(RfpNo rfp) {
    return wire::ToHex(emd_.Ask(RFP_MANAGEMENT_PROCESS_ID, EMD_TO_RFP_MANAGEMENT, RfpManagementEvent,
                                RfpL2StatisticsReq, wire::Writer{}.le16(rfp).view()))
        .substr(4);
  }

  SimulatedBoard board_;
  EmdClient emd_{Script(APP_EMD_PROCESS_ID)};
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
  const auto [by_bert, by_anna] = Converse([&] { return CleanShare(bert.phone().heard(), 425); },
                                           [&] { return CleanShare(anna.phone().heard(), 1000); });
  EXPECT_GE(by_bert, kHeardClean);
  EXPECT_GE(by_anna, kHeardClean);

  anna.phone().HangUp();
  EXPECT_TRUE(
      Awaited([&] { return bert.phone().state() == kIdle && !anna.connected() && !bert.connected(); }));
  EXPECT_TRUE(Awaited([&] { return Switched().empty(); }));
}

// The card measures the cable delay of one port after the other, and its samples reach the RFPs'
// statistics: the model's lines have none, unless told. Ports whose RFP is off are not counted.
TEST_F(WiredCardRoad, TheCardsCableDelaySamplesShowInTheStatisticsOfItsRfps) {
  ASSERT_TRUE(RunUntil([&] {
    Advance(500ms);
    return !L2Statistics(1).empty();
  }));
  EXPECT_EQ(L2Statistics(1), "6301000000") << "99 once";
  EXPECT_EQ(L2Statistics(2), "0001000000");
  EXPECT_EQ(L2Statistics(3), "");
}

// A flashing job of the server reaches the RFP's loader through the real qif_bif and the card's UART, and
// ends with the RFP's final status.
TEST_F(WiredCardRoad, AnRfpIsFlashedByAJobOfTheServerThroughTheCard) {
  std::string image(70000, '\0');
  for (size_t i = 0; i < image.size(); ++i) image[i] = static_cast<char>(i * 7 + i / 256);
  WriteFile("/lib/firmware/BSG6_monitor.bin", std::string(600, '\x5a'));
  WriteFile("/lib/firmware/BSG6_1G8.bin", image);
  GetLineRfpTable()[1].state = kRfpUp;
  GetLineRfpTable()[1].model_name = "BSG6-Q";
  board_.Operate("card 0 generation 6");
  emd_.Send(RFP_MANAGEMENT_PROCESS_ID, EMD_TO_RFP_MANAGEMENT, RfpManagementEvent, RfpUpdateStartReq,
            wire::Writer{}.u8(6).u8(kRfpFirmwareBuiltin).u8(0).le16(1).view());
  std::vector<uint8_t> codes;
  const auto deadline = std::chrono::steady_clock::now() + 120s;
  while (codes.empty() || codes.back() != kRfpUpdateJobDone) {
    ASSERT_LT(std::chrono::steady_clock::now(), deadline) << codes.size() << " progress events";
    Advance(10ms);
    QSFRunOnce(1ms);
    while (const auto event = emd_.Take(RfpManagementEvent, RfpUpdateProgressInd))
      codes.push_back(event->at(0));
  }
  ASSERT_GE(codes.size(), 3u);
  EXPECT_EQ(codes.front(), kRfpUpdateJobStarted);
  EXPECT_EQ(codes[codes.size() - 2], kRfpUpdateRfpDone);
  EXPECT_FALSE(IsRfpUpdateInProgress());
  EXPECT_FALSE(image_burning_started());
  EXPECT_EQ(board_.Operate("card 0 loader").substr(0, 33), "size=70000 written=70000 last=1 b");
}

// The media card is card 2 of the shelf, and its channels are the shelf's time slots 32 to 63.
class WiredToSipPhone : public WiredCardRoad {
 protected:
  static constexpr unsigned kMediaSlot = 1;
  static constexpr uint32_t kMediaCardKey = 0x01020001;  // as the main board admits it
  static constexpr char kRecordings[] = "/tmp/baresip";
  static constexpr uint16_t kConsolePort = 5555;  // baresip takes its menu's commands there too

  WiredToSipPhone() : WiredCardRoad({"--card", "0=rfp", "--card", std::to_string(kMediaSlot) + "=media"}) {}

  void SetUp() override {
    for (const auto& [key, value] :
         {std::pair{"sip.proxy.domain", kLoopback}, {"sip.defaultdomain", kLoopback}})
      ConfigSetString(key, value);
    ConfigSetInt("sip.proxy.port", kKamailioPort);
    StartShelf({MR_MANAGE_PROCESS_ID, PROTOCOL_HANDLER_PROCESS_ID, RESOLVER_PROCESS_ID}, [&] {
      ASSERT_TRUE(WaitUntil([&] {
        return static_cast<bool>(uart_ = platform::Device::Open(kMediaCardUart, O_RDWR | O_NONBLOCK));
      }));
      mediaresd_ = card_machine_.Start({"mediaresd"});
      AdmitMediaCard(uart_, kMediaCardKey);
    });
    baresip_ = StartBaresip();
    ASSERT_TRUE(WaitForOutput(baresip_, "baresip is ready"));
  }

  // It says 425 Hz, answers by itself, records what it hears, and takes commands by UDP.
  static Program StartBaresip() {
    const std::string folder = kRecordings;
    WriteFile(folder + "/config",
              "sip_listen 192.168.0.1:5070\nmodule_path /usr/lib/baresip/modules\nmodule g711.so\n"
              "module aufile.so\nmodule aubridge.so\nmodule sndfile.so\nmodule_tmp account.so\n"
              "module_app menu.so\nmodule cons.so\ncons_listen " +
                  Format("%s:%u", kLoopback, kConsolePort) + "\naudio_source aufile," + folder +
                  "/tone.wav\naudio_player aubridge,nobody\naudio_alert aubridge,nobody\nsnd_path " + folder +
                  "\n");
    WriteFile(folder + "/accounts", Format("<sip:300@%s:%u>;auth_pass=%s;answermode=auto;audio_codecs=PCMA\n",
                                           kLoopback, kKamailioPort, kSipPassword));
    Program sox{{"sox", "-n", "-r", "8000", "-c", "1", "-b", "16", folder + "/tone.wav", "synth", "60",
                 "sine", "425", "vol", "0.25"}};
    EXPECT_EQ(sox.Wait(), 0);
    return Program{{"stdbuf", "-oL", "baresip", "-f", folder}};
  }

  // The last second of what the phone has heard.
  static Samples PhoneHeard() {
    for (const std::string& file : ListFolder(kRecordings)) {
      if (!file.ends_with("-dec.wav")) continue;
      const Samples heard = WavSamples(file);
      return {heard.end() - std::min<ptrdiff_t>(std::ssize(heard), 8000), heard.end()};
    }
    return {};
  }

  // The handset says 1000 Hz and the phone 425 Hz. The phone writes its recording as it goes.
  void ExpectBothHearAndHangUp(radio::Handset& handset) {
    const auto [by_handset, by_phone] = Converse([&] { return CleanShare(handset.phone().heard(), 425); },
                                                 [] { return CleanShare(PhoneHeard(), 1000); });
    EXPECT_GE(by_handset, kHeardClean);
    EXPECT_GE(by_phone, kHeardClean);
    handset.phone().HangUp();
    ASSERT_TRUE(PaceUntil([&] { return baresip_.Printed("session closed"); }));
    EXPECT_TRUE(
        Awaited([&] { return !handset.connected() && GetActiveCallCount() == 0 && Switched().empty(); }));
  }

  const Kamailio kamailio_;
  const Machine card_machine_{"card", "192.168.0.50"};
  const SimulatedBoard card_{card_machine_, {"--media-card", std::to_string(kMediaSlot)}};
  platform::Device uart_;
  Program mediaresd_;
  Program baresip_;
};

TEST_F(WiredToSipPhone, AHandsetOnTheCardCallsTheSipPhoneAndBothHearEachOther) {
  radio::Handset& anna = Subscribe("101", *east_, kLineSip);
  ASSERT_TRUE(Awaited([&] { return kamailio_.RegisteredUsers() == 2; }))
      << "the handset's user and the phone";
  anna.phone().SayTone(1000);
  anna.phone().Dial("300");
  ASSERT_TRUE(PaceUntil([&] { return anna.phone().state() == kConnected; }));
  ASSERT_TRUE(PaceUntil([&] { return baresip_.Printed("Call established"); }));
  std::vector<int> switched;
  ASSERT_TRUE(PaceUntil([&] { return (switched = Switched()).size() == 1; }));
  EXPECT_EQ(switched[0] / kChannelsOfAPort, 1) << "east is at port 1";
  const int channel = (Hears(switched[0]) - 1) / 2;
  EXPECT_GE(channel, 32) << "a time slot of the media card";
  EXPECT_LT(channel, 64);
  EXPECT_EQ(Hears(channel), 2 * switched[0] + 1);

  ExpectBothHearAndHangUp(anna);
}

TEST_F(WiredToSipPhone, TheSipPhoneCallsAHandsetOnTheCardAndBothHearEachOther) {
  radio::Handset& anna = Subscribe("101", *east_, kLineSip);
  ASSERT_TRUE(Awaited([&] { return kamailio_.RegisteredUsers() == 2; }))
      << "the handset's user and the phone";
  anna.phone().SayTone(1000);
  UdpPeer console;
  ASSERT_TRUE(console.Send(Format("/dial sip:101@%s:%u\n", kLoopback, kKamailioPort), kConsolePort));
  ASSERT_TRUE(PaceUntil([&] { return anna.phone().state() == kRinging; })) << baresip_.Output();
  anna.phone().Answer();
  ASSERT_TRUE(PaceUntil([&] { return anna.phone().state() == kConnected; }));
  ASSERT_TRUE(PaceUntil([&] { return baresip_.Printed("Call established"); }));

  ExpectBothHearAndHangUp(anna);
}

// The phone hands its call over to another handset on the card, which the first then calls by itself.
TEST_F(WiredToSipPhone, TheSipPhoneTransfersAHandsetToAnotherAndTheyHearEachOther) {
  radio::Handset& anna = Subscribe("101", *east_, kLineSip);
  radio::Handset& bert = Subscribe("102", *west_, kLineSip);
  ASSERT_TRUE(Awaited([&] { return kamailio_.RegisteredUsers() == 3; }))
      << "the two handsets' users and the phone";
  anna.phone().SayTone(1000);
  bert.phone().SayTone(425);
  UdpPeer console;
  ASSERT_TRUE(console.Send(Format("/dial sip:101@%s:%u\n", kLoopback, kKamailioPort), kConsolePort));
  ASSERT_TRUE(PaceUntil([&] { return anna.phone().state() == kRinging; })) << baresip_.Output();
  anna.phone().Answer();
  ASSERT_TRUE(PaceUntil([&] { return baresip_.Printed("Call established"); }));

  ASSERT_TRUE(console.Send(Format("/transfer sip:102@%s:%u\n", kLoopback, kKamailioPort), kConsolePort));
  ASSERT_TRUE(PaceUntil([&] { return bert.phone().state() == kRinging; })) << baresip_.Output();
  bert.phone().Answer();
  ASSERT_TRUE(
      PaceUntil([&] { return anna.phone().state() == kConnected && bert.phone().state() == kConnected; }));
  const auto [by_anna, by_bert] = Converse([&] { return CleanShare(anna.phone().heard(), 425); },
                                           [&] { return CleanShare(bert.phone().heard(), 1000); });
  EXPECT_GE(by_anna, kHeardClean);
  EXPECT_GE(by_bert, kHeardClean);
  anna.phone().HangUp();
  EXPECT_TRUE(Awaited([&] { return !anna.connected() && !bert.connected() && GetActiveCallCount() == 0; }));
}

}  // namespace
}  // namespace test
