// A handset firmware update as the scheduler sees it: the real stack, call control, HL_ME and the
// firmware-update line application, with a simulated handset; the scheduler and the media-resource manager
// are played by the test.
#include <gmock/gmock.h>

#include "host/radio/handset/firmware.h"
#include "host/radio/handset/phone.h"
#include "lib/qsockaddr/socket.h"
#include "proto/dect_elements.h"
#include "proto/info_elements.h"
#include "proto/signal/media_resource.h"
#include "proto/signal/suota.h"
#include "server/apps/apps.h"
#include "server/apps/call/instance.h"
#include "tests/support/dect_system.h"

namespace test {
namespace {

using testing::ElementsAre;

constexpr MrLid kLid = 0x0102'0005;
constexpr uint32_t kBackplane = 0x0102'0045;
constexpr uint8_t kJob = 9;
constexpr std::string_view kLocation = "/suota/pp.bin";
// A request with just this codec and an empty cname is how the test tells the firmware's channel
// from the leg to the base station.
constexpr uint32_t kFirmwareCodec = 0x40;

// Keeps the handset's call set-ups and lets the other features have them too.
class Ear : public radio::Feature {
 public:
  explicit Ear(radio::Handset&) {}

  bool OnMessage(uint8_t code, ByteView elements) override {
    // The view belongs to the message being handled, so the octets are copied for the test to look
    // at later.
    if (code == CC_SETUP_prim) setups.push_back(wire::ToBytes(elements));
    return false;
  }

  std::vector<Bytes> setups;
};

// One report to the scheduler, copied out of its signal so that it can be compared after the
// signal is gone.
struct Status {
  uint16_t code;
  std::string text;
  Bytes handset;
};

// The test answers HL_ME in the media-resource manager's place, so a job gets its channel without
// a media card. Scripted handlers confirm the allocation, session and completion requests, and a
// release is just noted. The tests then push the job along from three sides: the scheduler's
// requests, the handset's messages and the media channel's progress.
class FirmwareJob : public DectSystem {
 public:
  void SetUp() override {
    // The firmware's channel, and the leg to the handset's base station, which the test only lets be made.
    media_.On(MEDIA_RESOURCE_MANAGE_PRIMITIVE, MR_ALLOCATE_req, [this](Signal signal) {
      const auto* request = signal.As<MrAllocateReq>();
      const bool is_firmware = request->codecs == kFirmwareCodec && request->cname.view().empty();
      allocations_ += is_firmware;
      auto cfm = NewSignal<MrAllocateCfm>();
      // The context goes back as it came, since it is what ties a confirmation to its request.
      cfm->context = request->context;
      // Just the firmware's channel can be made to fail. The leg is always granted, so a failed
      // job in a test is down to the firmware channel alone.
      cfm->status = is_firmware ? allocation_status_ : uint32_t{kMrSuccess};
      // Legs count up from 0x01020011, well clear of kLid, so finding kLid in released_ proves
      // that the firmware's own channel was given back.
      cfm->lid = is_firmware ? kLid : ++leg_lid_;
      cfm->backplane_address = is_firmware ? kBackplane : kBackplane + leg_lid_;
      SendSignal(std::move(cfm), HL_ME_PROCESS_ID);
    });
    media_.On(MEDIA_RESOURCE_MANAGE_PRIMITIVE, MR_SESSION_NEW_req, [this](Signal signal) {
      auto cfm = NewSignal<MrSessionNewCfm>();
      cfm->context = signal.As<MrSessionNewReq>()->context;
      cfm->ice.candidate_count = 1;
      // The leg gets a real loopback address to send to, but the test reads nothing from that
      // socket.
      cfm->ice.candidates[0] = {.component = 1, .address = q_sockaddr_socket_local(leg_socket_.get())};
      SendSignal(std::move(cfm), HL_ME_PROCESS_ID);
    });
    media_.On(MEDIA_RESOURCE_MANAGE_PRIMITIVE, MR_COMPLETE_req, [](Signal signal) {
      auto cfm = NewSignal<MrCompleteCfm>();
      cfm->context = signal.As<MrCompleteReq>()->context;
      SendSignal(std::move(cfm), HL_ME_PROCESS_ID);
    });
    media_.On(MEDIA_RESOURCE_MANAGE_PRIMITIVE, MR_RELEASE_req,
              [this](Signal signal) { released_.push_back(signal.As<MrReleaseReq>()->lid); });
    RegisterServerProcesses({APP_CC_SUOTA_PROCESS_ID});
    StartSystem();
    anna_ = &AddHandset({.local_no = "101", .line_type = kLineDect}, AddIpBase());
    ear_ = &anna_->Add<Ear>();
  }

  void RequestUpdate(uint8_t job = kJob) const {
    // One byte more than the location leaves room for its closing NUL.
    auto request = NewSignal<SuotaUpdateReq>(kLocation.size() + 1);
    SetPpAddress(request->header, PpidToPmid(anna_->ppid()));
    request->ppid = anna_->ppid();
    request->job = job;
    request->payload_size = 100;
    request->window_size = 4;
    // The two values differ so that their places in the set-up can be told apart: 0101 comes
    // before the window's 04, and 0303 at the end.
    request->element_value3 = 0x0303;
    request->element_value1 = 0x0101;
    wire::CopyBytes(wire::AsBytes(kLocation), request.tail());
    scheduler_.Send(std::move(request), APP_CC_SUOTA_PROCESS_ID);
  }

  // What the scheduler has been told since it was last asked.
  std::vector<uint16_t> Codes() {
    std::vector<uint16_t> codes;
    for (const Status& status : Statuses()) codes.push_back(status.code);
    return codes;
  }

  std::vector<Status> Statuses() {
    std::vector<Status> statuses;
    // Taking the reports empties the queue, so each call gives just the news since the last one. A
    // report for another handset or job fails the test here, whichever test asked.
    for (auto ind = scheduler_.Take<SuotaJobStatusInd>(); ind; ind = scheduler_.Take<SuotaJobStatusInd>()) {
      EXPECT_EQ(ind->ppid, anna_->ppid());
      EXPECT_EQ(ind->job, kJob);
      statuses.push_back({ind->status, std::string{ind->text.view()}, wire::ToBytes(ind->handset)});
    }
    return statuses;
  }

  // The handset has answered, and the media channel is ready.
  void Connect() {
    RequestUpdate();
    // A failed ASSERT leaves only this function, so callers wrap it in ASSERT_NO_FATAL_FAILURE to
    // stop as well.
    ASSERT_TRUE(
        RunUntil([&] { return anna_->firmware().state() == radio::FirmwareUpdate::State::kReceiving; }));
    Settle();
    // Code 0 comes when the job is taken on and 12 once the channel is ready. Reading them here
    // means that a test starts with no old codes waiting.
    EXPECT_THAT(Codes(), ElementsAre(0, 12));
  }

  // The first of the five octets is the handset's result. For results the server knows, all five
  // reach the scheduler unchanged in the job's status.
  void HandsetSays(Octets<5> news) const {
    anna_->SendMessage(CC_INFO_prim, radio::Envelope(kSubSuotaInfo, news));
    Settle();
  }

  void Progress(MrSuotaStatusInd::Status status, uint32_t percent, std::string_view text = {}) const {
    auto ind = NewSignal<MrSuotaStatusInd>(text.size() + 1);
    SetPpAddress(ind->header, PpidToPmid(anna_->ppid()));
    // The channel's context is the PPID, the same value that the job put in its configuration
    // request.
    ind->context = anna_->ppid();
    ind->status = status;
    ind->percent = percent;
    wire::CopyBytes(wire::AsBytes(text), ind.tail());
    media_.Send(std::move(ind), APP_CC_SUOTA_PROCESS_ID);
  }

  // The call has ended, and with it the job and the channel.
  [[nodiscard]] bool Ended() {
    // The handset and the server let go at different moments, so all four signs are awaited. A new
    // job started before then could be refused as busy.
    return RunUntil([&] {
      return anna_->phone().state() == radio::Phone::State::kIdle &&
             anna_->firmware().state() == radio::FirmwareUpdate::State::kIdle &&
             app_cc::CountAppCCInstances() == 0 && !is_phone_in_suota_mode(anna_->ppid());
    });
  }

  Neighbour& scheduler_ = Script(SUOTA_MANAGER_PROCESS_ID);
  Neighbour& media_ = Script(MR_MANAGE_PROCESS_ID);
  radio::Handset* anna_ = nullptr;
  Ear* ear_ = nullptr;
  // Must be set before RequestUpdate, as the allocation is answered while the job is being set up.
  uint32_t allocation_status_ = kMrSuccess;
  int allocations_ = 0;  // of firmware channels
  MrLid leg_lid_ = 0x0102'0010;
  Fd leg_socket_ = BindUdp(SockAddr::FromIpv4(0x7F000001));
  std::vector<MrLid> released_;
};

TEST_F(FirmwareJob, RunsAsASilentCallUntilTheHandsetHasTheImage) {
  ASSERT_NO_FATAL_FAILURE(Connect());

  // Silent, and with what the handset needs to know of the data link.
  ASSERT_EQ(ear_->setups.size(), 1u);
  const ByteView setup = ear_->setups.front();
  EXPECT_EQ(wire::ToHex(FindInfoElement(SIGNAL_ELEMENT, setup)), "e44f");
  // The element's eight octets are e1, the window 04 with the two element values around it, and
  // the rest as the server fills it in.
  EXPECT_EQ(wire::ToHex(FindIwuSubElement(kSubSuotaSetup, setup)), "7f08e102010104000303");
  EXPECT_EQ(anna_->phone().state(), radio::Phone::State::kIdle);
  EXPECT_EQ(allocations_, 1);

  // The data link starts once both the handset and its channel are ready.
  auto config = media_.Take<MrSuotaConfigReq>();
  ASSERT_TRUE(config);
  EXPECT_EQ(config->lid, kLid);
  EXPECT_EQ(config->context, anna_->ppid());
  EXPECT_EQ(config->payload_size, 100u);
  EXPECT_EQ(config->sliding_window_size, 4u);
  EXPECT_EQ(config->http_port, 80);
  EXPECT_EQ(wire::TextUpToNul(config.tail()), kLocation);

  Progress(MrSuotaStatusInd::kUpdating, 40);
  Progress(MrSuotaStatusInd::kUpdating, 80);
  // The channel's own success brings no report, so two are expected from three calls. The job is
  // done when the handset confirms the checksum, which gives code 7.
  Progress(MrSuotaStatusInd::kUpdateOk, 100);
  const std::vector<Status> progress = Statuses();
  ASSERT_EQ(progress.size(), 2u);
  EXPECT_EQ(progress[0].code, 3);
  EXPECT_EQ(progress[0].text, "40");
  EXPECT_EQ(progress[1].text, "80");

  HandsetSays({kSuotaCrcOk, 63, 80, 0, 0});
  EXPECT_TRUE(Ended());
  EXPECT_THAT(Codes(), ElementsAre(7));
  EXPECT_THAT(released_, testing::Contains(kLid));
}

TEST_F(FirmwareJob, EachEndIsToldOnceWithItsReason) {
  struct Case {
    const char* what;
    std::function<void(FirmwareJob&)> end;
    uint16_t code;
    std::string text;
    // The octets as the handset sent them, or five zeros when the end came from elsewhere or the
    // handset's result, such as 99, is unknown.
    Bytes handset;
  };
  // clang-format off
  const std::vector<Case> cases{
      {"battery low", [](FirmwareJob& t) { t.HandsetSays({22, 40, 50, 1, 2}); }, 6, "", {22, 40, 50, 1, 2}},
      {"image spoiled", [](FirmwareJob& t) { t.HandsetSays({kSuotaCrcFail, 63, 80, 0, 0}); }, 8, "Wrong CRC16",
       {kSuotaCrcFail, 63, 80, 0, 0}},
      {"clear flash first", [](FirmwareJob& t) { t.HandsetSays({3, 63, 80, 0, 0}); }, 5, "", {3, 63, 80, 0, 0}},
      {"unknown news", [](FirmwareJob& t) { t.HandsetSays({99, 63, 80, 0, 0}); }, 15, "", Bytes(5)},
      {"download failed", [](FirmwareJob& t) { t.Progress(MrSuotaStatusInd::kDownloadFailed, 0, "404"); }, 9,
       "404", Bytes(5)},
      {"no progress", [](FirmwareJob&) { Advance(40s); }, 10, "SUOTA PROTOCOL NO ANSWER", Bytes(5)},
      {"handset hangs up", [](FirmwareJob& t) { t.anna_->SendMessage(CC_RELEASE_prim, Octets<2>{RELEASE_REASON, kReleaseNormal}); }, 8, "Release from IWU", Bytes(5)},
  };
  // clang-format on
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // All cases run on one system, one job after another, so each also shows that the job before
    // it left nothing behind that blocks a new one.
    ASSERT_NO_FATAL_FAILURE(Connect());
    c.end(*this);
    EXPECT_TRUE(Ended());
    const std::vector<Status> statuses = Statuses();
    ASSERT_EQ(statuses.size(), 1u);
    EXPECT_EQ(statuses[0].code, c.code);
    EXPECT_EQ(statuses[0].text, c.text);
    EXPECT_EQ(statuses[0].handset, c.handset);
    EXPECT_THAT(released_, testing::Contains(kLid));
    // Without this, the release noted in one case would satisfy the check in the next.
    released_.clear();
    media_.received().clear();
  }
}

TEST_F(FirmwareJob, ProgressHoldsOffTheProtocolTime) {
  ASSERT_NO_FATAL_FAILURE(Connect());
  // A job without progress ends within 40 seconds. The report at 30 starts that time again, so
  // nothing has expired at 60, and at 70, which is 40 after the report, code 10 arrives.
  Advance(30s);
  Progress(MrSuotaStatusInd::kUpdating, 10);
  Advance(30s);
  EXPECT_THAT(Codes(), ElementsAre(3));
  Advance(10s);
  EXPECT_THAT(Codes(), ElementsAre(10));
  EXPECT_TRUE(Ended());
}

TEST_F(FirmwareJob, ABusyOrAbsentHandsetGetsNoJob) {
  // A second request does not disturb the job that runs.
  ASSERT_NO_FATAL_FAILURE(Connect());
  RequestUpdate();
  EXPECT_THAT(Codes(), ElementsAre(2));
  EXPECT_EQ(anna_->firmware().state(), radio::FirmwareUpdate::State::kReceiving);
  {
    auto release = NewSignal();
    SetPpAddress(release.header(), PpidToPmid(anna_->ppid()));
    scheduler_.Send(std::move(release), APP_CC_SUOTA_PROCESS_ID, APP_CC_SUOTA_PRIMITIVE, SUOTA_RELEASE_REQ);
  }
  EXPECT_TRUE(Ended());
  // An end that the scheduler asked for itself is not reported back to it.
  EXPECT_THAT(Codes(), ElementsAre());

  // In a call of its own, which goes on.
  anna_->phone().Dial();
  ASSERT_TRUE(AwaitState(*anna_, radio::Phone::State::kConnected));
  // Drops the set-ups kept so far, so that an empty list below means the refused request never
  // reached the handset.
  ear_->setups.clear();
  RequestUpdate();
  EXPECT_THAT(Codes(), ElementsAre(2));
  EXPECT_TRUE(ear_->setups.empty());
  EXPECT_EQ(anna_->phone().state(), radio::Phone::State::kConnected);
  EXPECT_FALSE(is_phone_in_suota_mode(anna_->ppid()));
  anna_->phone().HangUp();
  ASSERT_TRUE(Ended());

  // Out of range.
  anna_->MoveTo(nullptr);
  RequestUpdate();
  // Gives the unanswered set-up time to run out. The job was accepted with code 0 first, as the
  // server finds out that the handset is away by calling it.
  Advance(8s);
  EXPECT_TRUE(Ended());
  const std::vector<Status> statuses = Statuses();
  ASSERT_EQ(statuses.size(), 2u);
  EXPECT_EQ(statuses[0].code, 0);
  EXPECT_EQ(statuses[1].code, 14);
  EXPECT_EQ(statuses[1].text, "Release from handset not in range");
  // The one allocation is from the first job: neither the refused requests nor the handset out of
  // range cost a firmware channel.
  EXPECT_EQ(allocations_, 1);
}

TEST_F(FirmwareJob, EndsWhenTheChannelCannotBeHad) {
  allocation_status_ = kMrUnknownError;
  RequestUpdate();
  EXPECT_TRUE(Ended());
  // Code 11 takes the place of 12, and since the channel never became ready, no data link is
  // configured.
  EXPECT_THAT(Codes(), ElementsAre(0, 11));
  EXPECT_FALSE(media_.Take<MrSuotaConfigReq>());
}

}  // namespace
}  // namespace test
