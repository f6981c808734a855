// The stack between scripted applications and handsets on a wired base station.
#include <gmock/gmock.h>

#include <random>

#include "lib/qsf/config.h"
#include "lib/wire/writer.h"
#include "proto/signal/hl_me_resource.h"
#include "proto/signal/iwu.h"
#include "proto/signal/pp_rfp_status.h"
#include "proto/signal/rfp_process.h"
#include "proto/signal/tsi.h"
#include "server/dect/dect.h"
#include "tests/server/dect/wired_base.h"

namespace test {
namespace {

using enum radio::Phone::State;

// Tells a missing signal, "none", from one with an empty payload, "".
std::string HexOf(const Signal& signal) { return signal ? wire::ToHex(signal.payload()) : "none"; }

// Logs dialogue messages and broadcasts as hex. It returns true for the messages it logs and so
// claims them, unlike CallRecorder, which leaves them to the phone.
struct Recorder : radio::Feature {
  explicit Recorder(radio::Handset&) {}
  bool OnMessage(uint8_t code, ByteView payload) override {
    if (code >= SS_SETUP_prim) log.push_back(Format("%02x ", code) + wire::ToHex(payload));
    return code >= SS_SETUP_prim;
  }
  void OnBroadcast(const air::ReceivedBroadcast& heard) override {
    log.push_back(Format("%04x %02x ", heard.address, heard.discriminator) + wire::ToHex(heard.data));
  }
  std::vector<std::string> log;
};

// What the server says of calls, which the phone takes as well.
struct CallRecorder : radio::Feature {
  explicit CallRecorder(radio::Handset&) {}
  bool OnMessage(uint8_t code, ByteView payload) override {
    // Takes the codes up to CC_RELEASE_COM_prim, so dialogue messages stay out of this log.
    if (code <= CC_RELEASE_COM_prim) log.push_back(Format("%02x ", code) + wire::ToHex(payload));
    return false;
  }
  std::vector<std::string> log;
};

// One handset, anna_, on a wired base station, with the applications, the media resource and the
// switch as scripts. Tests send primitives down as an application would and take what the stack
// sends up.
class Stack : public DectSystem {
 protected:
  void SetUp() override {
    StartSystem();
    anna_ = &AddHandset({.local_no = "101", .line_type = kLineSip, .rx_gain = -3}, base_);
    // What the start and the new handset caused must not be taken for an answer to a test.
    sip_.received().clear();
  }

  // Sends a primitive about anna_ to the IWU process, which finds the handset by the PMID made
  // from her PPID. An empty hex string gives an empty payload.
  void Down(Neighbour& from, SubEvent primitive, std::string_view hex = "", Event event = IWU_PRIMITIVE) {
    Signal signal = NewSignal(*wire::FromHex(hex));
    SetPpAddress(signal.header(), PpidToPmid(anna_->ppid()));
    from.Send(std::move(signal), IWU_PROCESS_ID, event, primitive);
  }
  void Reserve() { Down(cc_, LCE_RESOURCE_RESERVE_req, "", LCE_PRIMITIVE); }
  std::string TakeCc(SubEvent primitive) { return HexOf(cc_.Take(IWU_PRIMITIVE, primitive)); }

  // Takes a call from the application's side to the connected state. The identifier must be eight
  // hex digits: the length 05 counts the octet 83 and the four that follow.
  void Connect(std::string_view identifier = "ffffffff") {
    Down(cc_, CC_SETUP_prim);
    anna_->phone().Answer();
    Down(cc_, CC_CONNECT_ACK_prim, "7f0583" + std::string{identifier});
    ASSERT_EQ(anna_->phone().state(), kConnected);
  }

  // Asks for a channel and plays the media resource that grants it. The request comes from the SIP
  // script in either case; answer_to decides who gets the confirmation, which is left for the test
  // to take. Only a channel for the protocol handler carries the user's rx_gain of -3.
  void AllocateChannel(ProcessId owner) {
    auto wanted = NewSignal<HlMeResourceAllocateReq>();
    wanted->answer_to = owner;
    wanted->ppid = anna_->ppid();
    sip_.Send(std::move(wanted), HL_ME_PROCESS_ID);
    auto request = media_.Take<MrAllocateReq>();
    ASSERT_TRUE(request);
    EXPECT_EQ(request->rx_gain, owner == PROTOCOL_HANDLER_PROCESS_ID ? -3 : 0);
    auto cfm = NewSignal<MrAllocateCfm>();
    cfm->context = request->context;
    cfm->lid = kLid;
    cfm->backplane_address = kBackplane;
    media_.Send(std::move(cfm), HL_ME_PROCESS_ID);
  }

  // The media resource knows the channel by kLid, the switch by kBackplane. As they differ, a
  // mix-up of the two shows in the tests.
  static constexpr MrLid kLid = 33;
  static constexpr TsiLid kBackplane = 0x01020005;

  Neighbour& cc_ = Script(APP_CC_PROCESS_ID);
  Neighbour& ss_ = Script(APP_SS_PROCESS_ID);
  Neighbour& sip_ = Script(PROTOCOL_HANDLER_PROCESS_ID);
  Neighbour& suota_ = Script(APP_CC_SUOTA_PROCESS_ID);
  Neighbour& media_ = Script(MR_MANAGE_PROCESS_ID);
  Neighbour& tsi_ = Script(QAP_IF_TSI_PROCESS_ID);
  Neighbour& bif_ = Script(BIF_PROCESS_ID);
  // Needs bif_, so it must be declared after it.
  WiredBase base_{bif_};
  radio::Handset* anna_ = nullptr;
};

TEST_F(Stack, SubscriptionFollowsTheSetting) {
  // The message says only whether subscription is allowed at all; the setting tells mode 1 from
  // mode 2. Mode 1 lets in serial 1 but not 50, mode 2 takes 50 as well.
  const auto subscribes = [&](int serial, int mode) {
    ConfigSetInt("system_event.subscription_allowed", mode);
    auto request = NewSignal<IwuSubscriptionModeReq>();
    request->capability = IwuSubscriptionModeReq::kAccessRightsCapability;
    request->allowed = mode != 0;
    cc_.Send(std::move(request), IWU_PROCESS_ID);
    radio::Handset& handset = NewHandset({.ipei = IpeiNumber(serial)});
    handset.MoveTo(&base_);
    handset.Subscribe();
    Settle();
    // Exactly one of the two must hold: a handset without any answer would be neither registered
    // nor refused.
    EXPECT_NE(handset.is_registered(), handset.was_refused());
    EXPECT_FALSE(handset.connected());
    return handset.is_registered();
  };
  EXPECT_FALSE(subscribes(1, 0));
  EXPECT_TRUE(subscribes(1, 1));
  EXPECT_FALSE(subscribes(50, 1));
  EXPECT_TRUE(subscribes(50, 2));
  const Ppid added = db_get_PPID_by_IPEI(IpeiNumber(50));
  EXPECT_EQ(db_get_device_SwPcs(added), "14A");
  EXPECT_THAT(FormatPpActivity(added), testing::StartsWith("PPID: 0002 Location reg."));
}

TEST_F(Stack, AHandsetWithAnotherOnesPpidGetsNothing) {
  Connect();
  // It has the PPID of anna_ but another IPEI. It must be refused without a word to the
  // application, and the call of anna_ must go on.
  radio::Handset& impostor = NewHandset({.ipei = IpeiNumber(77), .ppid = anna_->ppid()});
  impostor.MoveTo(&base_);
  impostor.phone().Dial();
  EXPECT_EQ(TakeCc(CC_SETUP_prim), "none");
  EXPECT_TRUE(impostor.was_refused());
  EXPECT_EQ(impostor.phone().state(), kIdle);
  EXPECT_EQ(anna_->phone().state(), kConnected);
}

TEST_F(Stack, PagingEndsWithTheReasonOfTheSilence) {
  // First the handset is out of range without having said so, then it has signed off by being
  // switched off. Both are paged for the full 8 seconds, but the reasons differ: 11 for the first,
  // 10 for the second.
  for (const bool detached : {false, true}) {
    anna_->MoveTo(detached ? &base_ : nullptr);
    if (detached) anna_->SwitchOff();
    Settle();
    Down(cc_, CC_SETUP_prim);
    Reserve();
    Down(ss_, SS_SETUP_prim, "00");
    // A millisecond short of the limit nothing may have been reported. The next one ends the call,
    // the reservation and the dialogue together.
    Advance(7999ms);
    EXPECT_TRUE(cc_.received().empty());
    Advance(1ms);
    EXPECT_EQ(HexOf(cc_.Take(LCE_PRIMITIVE, LCE_RESOURCE_RESERVE_cfm)), detached ? "13000301" : "13000300");
    EXPECT_EQ(TakeCc(CC_RELEASE_COM_prim), detached ? "e210" : "e211");
    EXPECT_EQ(HexOf(ss_.Take(IWU_PRIMITIVE, SS_RELEASE_prim)), detached ? "00e210" : "00e211");
  }
}

TEST_F(Stack, AReleaseIsAlwaysCompleted) {
  // There is no call to release, yet the application gets its completion.
  Down(cc_, CC_RELEASE_prim);
  EXPECT_EQ(TakeCc(CC_RELEASE_COM_prim), "e200");

  // While paging: the handset does not ring when it turns up.
  anna_->MoveTo(nullptr);
  Down(cc_, CC_SETUP_prim);
  Down(cc_, CC_RELEASE_prim);
  EXPECT_EQ(TakeCc(CC_RELEASE_COM_prim), "e200");
  anna_->MoveTo(&base_);
  EXPECT_EQ(TakeCc(CC_ALERTING_prim), "none");

  Connect();
  // The stack cannot finish this release in the usual way. Within 5 seconds it completes it by
  // itself, with e211 in place of e200, and drops the link.
  base_.stalled = true;
  Down(cc_, CC_RELEASE_prim);
  Advance(5s);
  EXPECT_EQ(TakeCc(CC_RELEASE_COM_prim), "e211");
  EXPECT_FALSE(anna_->connected());

  // A handset that releases a call which has ended here.
  base_.stalled = false;
  const std::vector<std::string>& heard = anna_->Add<CallRecorder>().log;
  // The handset gets its completion with the reason it gave, while the application, for which the
  // call is over, hears nothing.
  anna_->SendMessage(CC_RELEASE_prim, Octets<2>{RELEASE_REASON, kReleaseNormal});
  EXPECT_TRUE(RunUntil([&] { return !heard.empty(); }));
  EXPECT_THAT(heard, testing::ElementsAre(Format("%02x e2%02x", CC_RELEASE_COM_prim, kReleaseNormal)));
  EXPECT_EQ(TakeCc(CC_RELEASE_prim), "none");
}

TEST_F(Stack, ASipCallIsSwitchedWhenChannelAndLegExist) {
  // The handset is in range, so the reservation is confirmed at once and the SIP side learns that
  // it was found. There is no status yet, as no voice leg exists.
  Reserve();
  EXPECT_TRUE(sip_.Take<HlMePpFoundInd>());
  EXPECT_EQ(HexOf(cc_.Take(LCE_PRIMITIVE, LCE_RESOURCE_RESERVE_cfm)), "130100");
  EXPECT_FALSE(cc_.Take<HlMePpRfpStatusInd>());
  AllocateChannel(PROTOCOL_HANDLER_PROCESS_ID);
  EXPECT_EQ(sip_.Take<HlMeResourceAllocateCfm>()->lid, kLid);
  // The channel alone is not enough: there is no leg to join it to until the call connects.
  EXPECT_TRUE(tsi_.received().empty());

  Connect();
  EXPECT_EQ(cc_.Take<HlMePpRfpStatusInd>()->old_rfp, WiredBase::kRfp);
  EXPECT_TRUE(bif_.Take(CCF_LLME_PRIMITIVE, CCF_ME_UPLANE_req));
  // The payload holds 01020005, the backplane address of the channel, so the two are joined only
  // now.
  EXPECT_EQ(HexOf(tsi_.Take<TsiSwitchReq>()), "000100090101020005ffffffff");

  // The SIP side gives up its channel in the middle of the call. HL_ME mutes both ends but passes
  // no release on to the media resource, not even when the call is over.
  auto copy = NewSignal<MrReleaseReq>();
  copy->lid = kLid;
  sip_.Send(std::move(copy), HL_ME_PROCESS_ID);
  EXPECT_EQ(tsi_.Take<TsiMuteChannelReq>()->lid, kBackplane);
  // With clear at 0 the handset is only muted; the end of the call sends the mute again with clear
  // at 1.
  EXPECT_EQ(tsi_.Take<TsiMutePpReq>()->clear, 0);
  Down(cc_, CC_RELEASE_prim);
  EXPECT_EQ(tsi_.Take<TsiMutePpReq>()->clear, 1);
  EXPECT_EQ(TakeCc(CC_RELEASE_COM_prim), "e200");
  EXPECT_FALSE(media_.Take<MrReleaseReq>());
  EXPECT_FALSE(anna_->connected());
}

TEST_F(Stack, AnAnalogLineIsNamedByTheCallIdentifierAndCanBeMuted) {
  // The identifier from the connect acknowledgement becomes the other end of the switch request,
  // with no channel allocated.
  Connect("01030002");
  EXPECT_EQ(tsi_.Take<TsiSwitchReq>()->other_lid, 0x01030002u);
  Down(cc_, CC_MUTE_req, "00000101");
  EXPECT_EQ(tsi_.Take<TsiMutePpReq>()->clear, 0);
  Down(cc_, CC_MUTE_req, "00000100");
  EXPECT_EQ(tsi_.Take<TsiSwitchReq>()->other_lid, 0x01030002u);
}

TEST_F(Stack, AFirmwareChannelGoesWithItsCall) {
  Connect();
  // Connecting has caused switch requests of its own, which must not be taken for the one below.
  tsi_.received().clear();
  AllocateChannel(APP_CC_SUOTA_PROCESS_ID);
  EXPECT_EQ(suota_.Take<HlMeResourceAllocateCfm>()->backplane_address, kBackplane);
  EXPECT_EQ(tsi_.Take<TsiSwitchReq>()->other_lid, kBackplane);
  // With the handset gone the call ends, and the stack itself releases the firmware channel.
  anna_->MoveTo(nullptr);
  EXPECT_EQ(media_.Take<MrReleaseReq>()->lid, kLid);

  // The media resource still grants the channel, but the call it was meant for is over. The owner
  // gets a status other than 0, and the channel must go back or it would stay taken.
  AllocateChannel(APP_CC_SUOTA_PROCESS_ID);  // too late
  EXPECT_NE(suota_.Take<HlMeResourceAllocateCfm>()->status, 0u);
  EXPECT_EQ(media_.Take<MrReleaseReq>()->lid, kLid);
}

TEST_F(Stack, ALostChannelOrBaseStationEndsTheCall) {
  AllocateChannel(PROTOCOL_HANDLER_PROCESS_ID);
  Connect();
  auto lost = NewSignal<MrChannelLostInd>();
  lost->lid = kLid;
  media_.Send(std::move(lost), HL_ME_PROCESS_ID);
  EXPECT_EQ(TakeCc(CC_RELEASE_COM_prim), "e232");
  EXPECT_EQ(anna_->phone().state(), kIdle);
  // The resource has lost the channel itself, so it gets no release for it.
  EXPECT_FALSE(media_.Take<MrReleaseReq>());

  Connect();
  // The reservation is held besides the call, so the failure of the base station has to be
  // reported twice: as the end of the call and as the release of the link.
  Reserve();
  auto down = NewSignal<BifPortEvent>();
  down->rfp = WiredBase::kRfp;
  bif_.Send(std::move(down), RFP_MANAGE_PROCESS_ID, BIF_PRIMITIVE, BIF_RFP_DOWN_ind);
  EXPECT_EQ(TakeCc(CC_RELEASE_COM_prim), "e211");
  EXPECT_TRUE(cc_.Take(LCE_PRIMITIVE, LCE_LINK_RELEASE_ind));
}

TEST_F(Stack, CipheringIsRejectedAndBlockedCallsAreRefused) {
  // The setup passes without a ciphering status. The connect, with 84024443 in its element, brings
  // one with an empty payload, which is why "" and "none" must differ here.
  Down(cc_, CC_SETUP_prim, "7f03840144");
  EXPECT_EQ(TakeCc(CC_CHIPERING_STATUS_prim), "none");
  Down(cc_, CC_CONNECT_prim, "7f0484024443");
  EXPECT_EQ(TakeCc(CC_CHIPERING_STATUS_prim), "");
  Down(cc_, CC_RELEASE_COM_prim);

  // From here calls are refused both ways with reason 31: the application's setup is completed at
  // once, and the handset's own call does not reach the application.
  Down(cc_, IWU_BLOCK_CALLS_req, "000000000000000001");
  Down(cc_, CC_SETUP_prim);
  EXPECT_EQ(TakeCc(CC_RELEASE_COM_prim), "e231");
  anna_->phone().Dial();
  EXPECT_EQ(TakeCc(CC_SETUP_prim), "none");
  EXPECT_EQ(anna_->phone().call().release_reason, 0x31);
  EXPECT_TRUE(Logged("Call blocked for MCEI ("));
}

TEST_F(Stack, ADialogueWaitsForThePagingAndSharesTheLinkWithACall) {
  const std::vector<std::string>& log = anna_->Add<Recorder>().log;
  // 300 octets, to be delivered whole and in order after having waited for the paging.
  const std::string long_facility = wire::ToHex(Bytes(300, 0x5A));
  anna_->MoveTo(nullptr);
  Down(ss_, SS_SETUP_prim, "01");
  Down(ss_, SS_FACILITY_prim, long_facility);
  anna_->MoveTo(&base_);
  Connect();
  EXPECT_THAT(log, testing::ElementsAre("a0 01", "a1 " + long_facility));

  // Only the call ends; the open dialogue keeps the link up.
  Down(cc_, CC_RELEASE_COM_prim);
  EXPECT_TRUE(anna_->connected());
  anna_->SendMessage(SS_RELEASE_prim, Octets<3>{0, RELEASE_REASON, 0});
  anna_->SendMessage(SS_SETUP_prim, Octets<1>{0});  // it crosses the release of the link
  // The application must see both the end of the old dialogue and the start of the new one, though
  // the link was about to go.
  EXPECT_EQ(HexOf(ss_.Take(IWU_PRIMITIVE, SS_RELEASE_prim)), "00e200");
  EXPECT_EQ(ss_.Take(IWU_PRIMITIVE, SS_SETUP_prim).header().OrgSrcProcessId, IWU_PROCESS_ID);
}

// Messaging waits for the handset to confirm a stand-by text, and to end the dialogue of a message.
TEST_F(Stack, AHandsetConfirmsStandbyTextsAndEndsEachMessage) {
  // Builds the hex of one element around its content, for sending as well as for comparing.
  const auto facility = [](MsfElement code, std::string_view hex) {
    return wire::ToHex(radio::Envelope(static_cast<uint8_t>(code), *wire::FromHex(hex)));
  };
  Down(ss_, SS_SETUP_prim, "01");
  Down(ss_, SS_FACILITY_prim, facility(MsfElement::kStandbyText, "4c756e6368"));
  EXPECT_EQ(HexOf(ss_.Take(IWU_PRIMITIVE, SS_FACILITY_prim)), facility(MsfElement::kStandbyTextCfm, "00"));
  EXPECT_EQ(anna_->messaging().standby_text(), "Lunch");
  // The confirmation does not end a stand-by dialogue; the server's release does. With the display
  // message further down it is the handset that releases.
  EXPECT_TRUE(anna_->messaging().in_dialogue());
  Down(ss_, SS_RELEASE_prim, "00e200");
  EXPECT_FALSE(anna_->messaging().in_dialogue());

  Down(ss_, SS_SETUP_prim, "01");
  Down(ss_, SS_FACILITY_prim,
       "1c02a1b2" + facility(MsfElement::kDisplay,
                             "00024869"
                             "00"));
  EXPECT_EQ(HexOf(ss_.Take(IWU_PRIMITIVE, SS_RELEASE_prim)), "00e200");
  ASSERT_EQ(anna_->messaging().received().size(), 2U);
  EXPECT_EQ(wire::ToHex(anna_->messaging().received().back().data), "0002486900");
  EXPECT_FALSE(anna_->messaging().in_dialogue());
}

TEST_F(Stack, EveryBroadcastIsConfirmed) {
  const std::vector<std::string>& log = anna_->Add<Recorder>().log;
  // The length 0003 counts the discriminator de and the data aabb. The second request claims nine
  // octets and brings one, the third breaks off after its first octet. Both are confirmed too, but
  // only the first request goes on the air.
  for (const char* request : {"cfff0003deaabb", "cfff0009de", "cf"}) {
    Down(ss_, CLMS_ALL_req, request);
    EXPECT_TRUE(ss_.Take(IWU_PRIMITIVE, CLMS_cfm)) << request;
  }
  EXPECT_THAT(log, testing::ElementsAre("cfff de aabb"));
}

TEST_F(Stack, BrokenDataEndTheirOwnCallOnly) {
  Connect();
  radio::Handset& bert = AddHandset({.local_no = "102", .line_type = kLineDect}, base_);
  // The place of anna_ on the air, kept so that the random data below can leave her out.
  const MacAddress annas{WiredBase::kRfp, cc_.Take<HlMePpRfpStatusInd>()->old_channel};

  // Sixty units that each announce a further one, so the message has no end. Their 27 octets of
  // content add up to 1620.
  std::vector<Bytes> endless;
  for (uint8_t i = 0; i < 60; ++i)
    endless.push_back(wire::Writer{}.u8(air::kMoreUnits | i).fill(27, 0x82).ToBytes());
  const std::vector<Bytes> cases[] = {{{}}, {Bytes(29, 0)}, {{0x80, 0x82}, {0x02, 0}}, endless};
  for (const std::vector<Bytes>& units : cases) {
    bert.phone().Dial();
    // Read anew for each case, since every call of bert may get another channel.
    const MacAddress berts{WiredBase::kRfp, cc_.Take<HlMePpRfpStatusInd>()->old_channel};
    for (const Bytes& unit : units) WiredBase::Inject(CCF_CO_DATA_ind, berts, unit);
    // The address shows whose call was ended: it must be that of bert, not of anna_.
    EXPECT_EQ(GetPpAddress(cc_.Take(IWU_PRIMITIVE, CC_RELEASE_COM_prim).header()), PpidToPmid(bert.ppid()));
    EXPECT_EQ(bert.phone().state(), kIdle);
  }

  // A fixed seed gives the same data on every run, so a failure can be repeated.
  std::mt19937 random{1};
  for (int i = 0; i < 3000; ++i) {
    Bytes data(random() % 12);
    // About half of the octets are 0 or 1, so that the data more often pass for small fields and
    // get further than pure noise would.
    for (uint8_t& octet : data) octet = random() % 2 ? random() % 2 : random();
    // Channels 0 to 13 are hit with one of four indications, whose codes lie 4 apart, from
    // CCF_CON_ind to CCF_CON_ind + 12.
    const MacAddress mac{WiredBase::kRfp, static_cast<uint16_t>(random() % 14)};
    if (mac != annas) WiredBase::Inject(CCF_CON_ind + 4 * (random() % 4), mac, data);
    Settle();
  }
  // Gives timers that the noise may have started time to run out before the check that no call was
  // released.
  Advance(20s);
  EXPECT_EQ(TakeCc(CC_RELEASE_COM_prim), "none");
  // The call of anna_ must still carry data: the length 03 covers 0c and the two letters 4f 4b,
  // which her display shows.
  Down(cc_, CC_INFO_prim, "28030c4f4b");
  EXPECT_EQ(anna_->phone().call().display, "OK");
}

}  // namespace
}  // namespace test
