// Whole calls between handsets on IP base stations, through the real link server and call control.
#include "lib/qsockaddr/socket.h"
#include "proto/signal/media_resource.h"
#include "proto/signal/tsi.h"
#include "server/core/statistics.h"
#include "server/dect/dect.h"
#include "tests/support/audio.h"
#include "tests/support/dect_system.h"

namespace test {
namespace {

using enum radio::Phone::State;

// Plays the media resource and the switch: every channel is a UDP socket, and the packets that come to one
// leave by those that were switched to hear it.
class Switchboard {
 public:
  // The media side covers the allocation, session and completion of a leg, the TSI side who hears
  // whom. Confirmations carry the context of their request back to HL_ME, which may have several
  // requests open.
  Switchboard(Neighbour& media, Neighbour& tsi) {
    On<MrAllocateReq>(media, [this](const auto& request) { Allocate(request); });
    // A second release of a channel, or the release of one that is not there, erases nothing and
    // fails the test.
    On<MrReleaseReq>(media, [this](const auto& request) { EXPECT_EQ(channels.erase(request.lid), 1u); });
    On<MrSessionNewReq>(media, [this](const auto& request) {
      // Only the first candidate counts. Packets for the base station go to this address, and it
      // is told that of the channel's own socket in return.
      channels.at(request.lid).peer = request.ice.candidates[0].address;
      auto cfm = NewSignal<MrSessionNewCfm>();
      cfm->context = request.context;
      cfm->ice.candidate_count = 1;
      cfm->ice.candidates[0] = {.component = 1,
                                .address = q_sockaddr_socket_local(channels.at(request.lid).socket.get())};
      SendSignal(std::move(cfm), HL_ME_PROCESS_ID);
    });
    On<MrCompleteReq>(media, [this](const auto& request) {
      auto cfm = NewSignal<MrCompleteCfm>();
      cfm->context = request.context;
      if (completes) SendSignal(std::move(cfm), HL_ME_PROCESS_ID);
    });
    On<TsiPp2PpReq>(tsi, [this](const auto& request) { partners_[request.ppid] = request.other_ppid; });
    On<TsiSwitchReq>(tsi, [this](const auto& request) {
      // The first of two partners to be switched only takes its slot; the second joins both
      // directions. With A in place, a request for B sets hears[B] = A and hears[A] = B.
      slots[request.ppid] = request.own_lid;
      const auto other = slots.find(partners_[request.ppid]);
      if (other == slots.end()) return;
      hears[request.own_lid] = other->second;
      hears[other->second] = request.own_lid;
    });
    On<TsiMutePpReq>(tsi, [this](const auto& request) {
      // Only the direction towards this lid ends; the partner's stands until a mute names its lid.
      // Without clear, slot and partner stay, so that a later switch request can join the two
      // again.
      hears.erase(request.lid);
      if (request.clear) slots.erase(request.ppid), partners_.erase(request.ppid);
    });
  }

  // Moves what has come in since the last call and does not wait: MSG_DONTWAIT ends the inner loop
  // once a socket is drained. Packets leave by the listener's own socket, whose address its base
  // station was given.
  void Pump() {
    for (const auto& [listener, speaker] : hears) {
      // The switch speaks of backplane addresses, the channels are kept by plain lid, hence the
      // subtraction. at() throws if a channel is gone while it is still switched.
      const Channel& from = channels.at(speaker - kBackplane);
      const Channel& to = channels.at(listener - kBackplane);
      uint8_t packet[256];
      for (ssize_t size; (size = recv(from.socket.get(), packet, sizeof packet, MSG_DONTWAIT)) > 0;)
        sendto(to.socket.get(), packet, size, 0, to.peer.native(), q_sockaddr_len(to.peer));
    }
  }

  bool is_clear() const { return channels.empty() && hears.empty() && slots.empty(); }

  // As a switch that has started anew, with every slot muted.
  void Forget() {
    hears.clear();
    slots.clear();
    partners_.clear();
  }

  struct Channel {
    Fd socket;
    SockAddr peer;
  };
  std::map<MrLid, Channel> channels;
  std::map<Ppid, TsiLid> slots;
  // From listener to speaker, so a call that is heard both ways has two entries.
  std::map<TsiLid, TsiLid> hears;
  bool completes = true;

 private:
  static constexpr TsiLid kBackplane = MakeTsiLid(1, 2, 0);

  template <typename Request, typename Act>
  static void On(Neighbour& process, Act act) {
    process.On(Request::kEvent, Request::kSubEvent, [act](Signal signal) { act(*signal.As<Request>()); });
  }

  // Lids count up from 1 and are not used again, so a late release cannot hit a newer channel. The
  // first is lid 1 at kBackplane + 1.
  void Allocate(const MrAllocateReq& request) {
    channels[++last_lid_].socket = BindUdp(SockAddr::FromIpv4(0x7F000001));
    auto cfm = NewSignal<MrAllocateCfm>();
    cfm->context = request.context;
    cfm->lid = last_lid_;
    cfm->backplane_address = kBackplane + last_lid_;
    SendSignal(std::move(cfm), HL_ME_PROCESS_ID);
  }

  MrLid last_lid_ = 0;
  std::map<Ppid, Ppid> partners_;
};

class IpCalls : public DectSystem {
 protected:
  void SetUp() override {
    StartSystem();
    east_ = &AddIpBase();
    west_ = &AddIpBase();
    anna_ = &SubscribeHandset("101", *east_);
    bert_ = &SubscribeHandset("102", *west_);
  }

  // Two entries mean that both directions are switched. A failed assertion leaves only this
  // function, not the test that called it.
  void Talk() {
    ASSERT_TRUE(ConnectCall(*anna_, *bert_));
    ASSERT_TRUE(RunUntil([&] { return switchboard_.hears.size() == 2; }));
  }

  // Call control lets the other party listen to the busy tone for a while.
  void ExpectEverythingFreed() {
    // The condition itself moves the clock on by 100 ms at each try, which lets the server's
    // timers run out.
    EXPECT_TRUE(RunUntil([&] {
      Advance(100ms);
      return !anna_->connected() && !bert_->connected() && switchboard_.is_clear() &&
             GetActiveCallCount() == 0 && east_->voice_paths() + west_->voice_paths() == 0;
    }));
  }

  // Must stay above switchboard_, which takes it in its initializer: members are initialized in
  // the order of their declaration.
  Neighbour& media_ = Script(MR_MANAGE_PROCESS_ID);
  Switchboard switchboard_{media_, Script(QAP_IF_TSI_PROCESS_ID)};
  radio::IpBaseStation *east_, *west_;
  radio::Handset *anna_, *bert_;
};

TEST_F(IpCalls, TwoHandsetsHearEachOther) {
  anna_->phone().SayTone(425);
  bert_->phone().SayTone(1000);
  Talk();
  EXPECT_EQ(bert_->phone().call().caller, "101");
  // 1.5 seconds of speech, pumped every 10 ms. Each side must then hear mostly the tone of the
  // other, not its own.
  for (int i = 0; i < 150; ++i) {
    Advance(10ms);
    switchboard_.Pump();
  }
  EXPECT_GT(ToneShare(bert_->phone().heard(), 425), 0.9);
  EXPECT_GT(ToneShare(anna_->phone().heard(), 1000), 0.9);

  anna_->phone().HangUp();
  ASSERT_TRUE(AwaitState(*anna_, kIdle));
  // The voice paths end with the hang-up itself, before the wait for the rest of the call.
  EXPECT_TRUE(switchboard_.hears.empty());
  ExpectEverythingFreed();
}

TEST_F(IpCalls, ASwitchThatStartsAnewCarriesTheCallThatStands) {
  anna_->phone().SayTone(425);
  bert_->phone().SayTone(1000);
  Talk();
  // Forget() drops the partners too, so the map fills again only if the pairing is sent anew along
  // with the slots. Comparing with the old map proves that the same channels are joined.
  const auto before = switchboard_.hears;
  switchboard_.Forget();
  SwitchVoicePathsAgain();
  ASSERT_TRUE(RunUntil([&] { return switchboard_.hears == before; }));
  for (int i = 0; i < 150; ++i) {
    Advance(10ms);
    switchboard_.Pump();
  }
  EXPECT_GT(ToneShare(bert_->phone().heard(), 425), 0.9);
  EXPECT_GT(ToneShare(anna_->phone().heard(), 1000), 0.9);
  EXPECT_TRUE(anna_->connected() && bert_->connected());
}

TEST_F(IpCalls, LosingTheBaseStationFreesEverything) {
  Talk();
  west_->PowerOff();
  ExpectEverythingFreed();
}

TEST_F(IpCalls, LosingTheMediaResourceFreesEverything) {
  Talk();
  // The channel is taken out here, as it would be in the resource that lost it. A release for its
  // lid would now fail in the switchboard.
  const MrLid lid = switchboard_.channels.extract(switchboard_.channels.begin()).key();
  auto lost = NewSignal<MrChannelLostInd>();
  lost->lid = lid;
  media_.Send(std::move(lost), HL_ME_PROCESS_ID);
  ExpectEverythingFreed();
  EXPECT_EQ(anna_->phone().call().release_reason, 0x32);
}

TEST_F(IpCalls, AVoicePathThatIsNeverCompletedEndsTheCall) {
  switchboard_.completes = false;
  anna_->phone().Dial();
  // Before the call gets this far everything looks freed already, and the check below would pass
  // at once.
  ASSERT_TRUE(RunUntil([&] { return !switchboard_.channels.empty(); }));
  ExpectEverythingFreed();
  EXPECT_EQ(anna_->phone().call().release_reason, 0x32);
}

// Every user's handset at once, in one program, through the base stations' real link server.
TEST_F(DectSystem, EveryUserCanHaveAHandsetInRange) {
  StartSystem();
  std::vector<radio::IpBaseStation*> bases;
  for (int i = 0; i < 8; ++i) bases.push_back(&AddIpBase());
  std::vector<radio::Handset*> handsets;
  for (UserId user = 1; user <= kMaxUsers; ++user) {
    radio::HandsetOptions options;
    options.ppid = AddUser({.local_no = std::to_string(10000 + user), .line_type = kLineDect});
    options.ipei = db_get_device_IPEI(options.ppid);
    handsets.push_back(&NewHandset(std::move(options)));
  }
  // They move only when all exist, so that they come at once, spread evenly: handsets 0, 8 and 16
  // share the first base station.
  for (size_t i = 0; i < handsets.size(); ++i) handsets[i]->MoveTo(bases[i % bases.size()]);
  // A base station has twelve connections; the others try again a second later.
  const auto settled = [&] {
    // A registered handset counts only when it has let go of its connection, since others may be
    // waiting for it.
    return std::count_if(handsets.begin(), handsets.end(), [](const radio::Handset* handset) {
      return handset->is_registered() && !handset->connected();
    });
  };
  EXPECT_TRUE(RunUntil([&] {
    Advance(100ms);
    return settled() == kMaxUsers;
  })) << settled();
}

}  // namespace
}  // namespace test
