// One call at a time: setting up, failing and ending.
#include "proto/signal/iwu.h"
#include "server/db/db.h"
#include "server/sipcall/call/events.h"
#include "tests/server/sip_calls/sip_call_test.h"

namespace test {
namespace {

using BasicCalls = SipCallTest;

TEST_F(BasicCalls, OutgoingCallRingsConnectsSendsDigitsAndEnds) {
  Boot();
  OffHook();
  // The pause is a string of its own because a hexadecimal escape has no length limit: "\x054"
  // would be the one character 0x54.
  for (const char* key : {"2", "0", "0", "\x05", "4"}) Keys(key);
  // One millisecond short of the four seconds nothing may be sent; the next millisecond completes
  // them. The 4 behind the pause is not part of the dialled number.
  Advance(3999ms);
  EXPECT_EQ(Sent("INVITE"), "");
  Advance(1ms);
  const std::string invite = Expect("INVITE sip:200@example.com;user=phone");
  EXPECT_THAT(invite, HasSubstr("m=audio 58000 RTP/AVP 97 0 8 96\r\n"));
  // The inline value is a 16-byte master key and a 14-byte salt: 30 bytes, which base64 turns into
  // 40 characters.
  EXPECT_EQ(Between(invite, "a=crypto:1 AES_CM_128_HMAC_SHA1_80 inline:", "\r\n").size(), 40U);
  EXPECT_THAT(invite, HasSubstr("a=ptime:20\r\na=rtpmap:96 telephone-event/8000\r\na=fmtp:96 0-15\r\n"));

  Reply(invite, "180 Ringing");
  EXPECT_TRUE(Down(PBX_CC_ALERTING_prim));
  Leg leg = Accept(invite);
  EXPECT_TRUE(Down(PBX_CC_CONNECT_prim));
  auto config = LastConfig();
  EXPECT_EQ(config->send_codec, 2U);
  // Telephone events go out under the number that the peer chose, 101, and not under the 96 of our
  // own offer.
  EXPECT_EQ(config->dtmf_payload_type, 101);
  EXPECT_TRUE(config->enable_in && config->enable_out && !config->srtp);
  EXPECT_EQ(q_sockaddr_to_str(config->ice.candidates[1].address), "127.0.0.1:4001");
  Keys("56");
  std::string keys;
  while (auto dtmf = media_.Take<MrDtmfReq>()) keys += static_cast<char>(dtmf->key);
  // Besides 5 and 6 from after the answer, the media side gets what was held back while dialling:
  // the pause character and the 4.
  EXPECT_EQ(keys, "\005456");
  EXPECT_EQ(CallCount(), 1U);

  Request(leg, "BYE");
  EXPECT_TRUE(Down(PBX_CC_RELEASE_prim));
  // The release is complete only when the handset's side confirms it, so ExpectNothingLeft has to
  // come after this.
  Up(PBX_CC_RELEASE_COM_prim);
  ExpectNothingLeft();
}

TEST_F(BasicCalls, EarlyMediaConnectsBeforeTheAnswer) {
  Boot();
  const std::string invite = Dial();
  Reply(invite, "183 Session Progress", Sdp());
  EXPECT_TRUE(LastConfig()->early);
  // The media side reports RTP, and with that the line is connected although no 200 has arrived.
  auto rtp = NewSignal<MrRtpStatusInd>();
  rtp->context = ppid_;
  media_.Send(std::move(rtp), PROTOCOL_HANDLER_PROCESS_ID);
  EXPECT_TRUE(Down(PBX_CC_CONNECT_prim));
  Reply(invite, "180 Ringing");
  EXPECT_EQ(Display(), "1 \r\n200");
  // This 200 carries no SDP, so the codec checked next is still the one agreed in the 183.
  Reply(invite, "200 OK");
  EXPECT_EQ(LastConfig()->send_codec, 2U);
}

TEST_F(BasicCalls, RefusalIsShownForTenSeconds) {
  Boot();
  // The phrase is deliberately not the usual one for 486, which shows that the display takes the
  // peer's text.
  Reply(Dial(), "486 Out To Lunch");
  EXPECT_EQ(Display(), "4 Out To Lunch");
  Advance(9999ms);
  EXPECT_FALSE(Down(PBX_CC_RELEASE_prim));
  Advance(1ms);
  EXPECT_TRUE(Down(PBX_CC_RELEASE_prim));
  Up(PBX_CC_RELEASE_COM_prim);
  ExpectNothingLeft();
}

TEST_F(BasicCalls, AnswerThatCrossesOurCancelIsHungUp) {
  Boot();
  const std::string invite = Dial();
  Reply(invite, "180 Ringing");
  HangUp();
  Expect("CANCEL");
  // The 200 was already under way when the CANCEL left, so the peer believes that the call is up.
  // Only a BYE can end it now.
  Accept(invite);
  Expect("BYE");
  ExpectNothingLeft();
}

TEST_F(BasicCalls, IncomingCallIsAnsweredHeldByThePeerAndEnded) {
  Boot();
  Leg leg = Invite();
  const Signal setup = Down(PBX_CC_SETUP_prim);
  ASSERT_TRUE(setup);
  EXPECT_EQ(setup.As<PbxCcSetup>()->calling_number.view(), "300");
  EXPECT_EQ(setup.As<PbxCcSetup>()->calling_name.view(), "Bo");
  PickUp();
  Expect("SIP/2.0 180");
  EXPECT_THAT(ExpectOk(leg), HasSubstr("m=audio 58000 RTP/AVP 8 101\r\n"));

  // An offer of sendonly is answered with recvonly, and our sending stops while the call stays up.
  Request(leg, "INVITE", "", Sdp("m=audio 4000 RTP/AVP 8\r\na=sendonly\r\n"));
  EXPECT_THAT(ExpectOk(leg), HasSubstr("a=recvonly"));
  EXPECT_THAT(Display(), HasSubstr(" Held"));
  EXPECT_FALSE(LastConfig()->enable_out);

  Request(leg, "INVITE", "", Sdp("m=audio 4000 RTP/AVP 0\r\n"));  // the channel has only PCMA
  Expect("SIP/2.0 488");
  // A refused offer must not touch the running call, so the codec from before the 488 is still in
  // use.
  EXPECT_EQ(endpoint().active_call->remote_media.send_codec, 2U);
  // An UPDATE changes the session as a re-INVITE does. Its SDP has no sendonly, which ends the
  // hold and turns sending on again.
  Request(leg, "UPDATE", "", Sdp());
  EXPECT_THAT(Expect("SIP/2.0 200"), HasSubstr("m=audio 58000"));
  EXPECT_TRUE(LastConfig()->enable_out);

  HangUp();
  Expect("BYE");
  ExpectNothingLeft();
}

TEST_F(BasicCalls, InviteWithoutSdpGetsTheOfferInTheOk) {
  Boot();
  Leg leg = Invite("");
  PickUp();
  // Without an offer in the INVITE, the 200 offers the same full codec list as an outgoing call
  // does, and the peer's answer is passed along to go with the ACK.
  EXPECT_THAT(ExpectOk(leg, Sdp()), HasSubstr("RTP/AVP 97 0 8 96"));
  EXPECT_EQ(LastConfig()->send_codec, 2U);
}

TEST_F(BasicCalls, IceAnswerWaitsForTheSelectedCandidates) {
  ConfigSetBool("sip.media.ice.enable", true);
  Boot();
  const std::string media =
      "m=audio 4000 RTP/AVP 8\r\na=ice-ufrag:u\r\na=ice-pwd:p\r\na=candidate:1 1 UDP 9 127.0.0.1 4000 typ "
      "host\r\n";
  Leg leg = Invite(Sdp(media));
  // The second component is offered on the port after the first, 58000 + 1, even though the caller
  // named a candidate for one component only.
  EXPECT_THAT(Expect("SIP/2.0 183"), HasSubstr("a=candidate:1 2 UDP 0 192.168.0.1 58001 typ host"));
  PickUp();
  // The caller has not said yet which candidates were chosen, so the first 200 cannot name any.
  // They appear once the caller's next offer does so.
  EXPECT_THAT(ExpectOk(leg), Not(HasSubstr("remote-candidates")));
  Request(leg, "INVITE", "", Sdp(media + "a=remote-candidates:1 192.168.0.1 58000 2 192.168.0.1 58001\r\n"));
  EXPECT_THAT(ExpectOk(leg), HasSubstr("a=remote-candidates:1 "));
}

// The early answer goes reliably only to a caller that has said that it can acknowledge it.
TEST_F(BasicCalls, EarlyAnswerIsReliableOnlyForACallerThatSupportsIt) {
  ConfigSetBool("sip.media.ice.enable", true);
  Boot();
  const std::string media =
      "m=audio 4000 RTP/AVP 8\r\na=ice-ufrag:u\r\na=ice-pwd:p\r\na=candidate:1 1 UDP 9 127.0.0.1 4000 typ "
      "host\r\n";
  for (const std::string supported : {"", "Supported: 100rel\r\n", "Require: 100rel\r\n"}) {
    const Leg leg = Invite(Sdp(media), supported);
    const std::string early = Expect("SIP/2.0 183");
    EXPECT_EQ(HeaderOf(early, "Require"), supported.empty() ? "" : "100rel") << supported;
    EXPECT_EQ(HeaderOf(early, "RSeq"), supported.empty() ? "" : "1") << supported;
    // Each round ends its call completely, since a new one would have to wait for the old release.
    // Clearing the received signals keeps the next Down from finding one of this round.
    Cancel(leg);
    Expect("SIP/2.0 487");
    ASSERT_TRUE(Down(PBX_CC_RELEASE_prim));
    Up(PBX_CC_RELEASE_COM_prim);
    line_.received().clear();
  }
}

TEST_F(BasicCalls, CallerGivesUpWhileItRings) {
  Boot();
  Cancel(Invite(), "Reason: SIP;cause=200;text=\"Call completed elsewhere\"\r\n");
  Expect("SIP/2.0 487");
  // The Reason header with cause=200 turns into release cause 1; the BYE further down, which has
  // no such header, gives 0.
  EXPECT_EQ(Down(PBX_CC_RELEASE_prim).As<PbxCcRelease>()->cause, 1);

  // The first call still lacks its release confirmation, so this one is counted but its setup is
  // held back until PBX_CC_RELEASE_COM_prim.
  Leg queued = Invite();
  EXPECT_EQ(CallCount(), 2U);
  // Emptying the list ensures that the setup found below was sent after the confirmation.
  line_.received().clear();
  Up(PBX_CC_RELEASE_COM_prim);
  EXPECT_TRUE(Down(PBX_CC_SETUP_prim));
  Up(PBX_CC_ALERTING_prim);
  // The 180 brings the tag that identifies the early dialog. Without it the BYE would not belong
  // to this call.
  queued.to = HeaderOf(Expect("SIP/2.0 180"), "To");
  Request(queued, "BYE");
  // A BYE before the answer also finishes the pending INVITE, with 487 just as a CANCEL does.
  EXPECT_EQ(HeaderOf(Expect("SIP/2.0 487"), "Call-ID"), queued.call_id);
  EXPECT_EQ(Down(PBX_CC_RELEASE_prim).As<PbxCcRelease>()->cause, 0);
  Up(PBX_CC_RELEASE_COM_prim);
  ExpectNothingLeft();
}

// No transaction outlives 480 s, and a call that still rings by then ends as a time-out on both sides.
TEST_F(BasicCalls, CallsThatRingForEightMinutesEndAsATimeOut) {
  Boot();
  const std::string invite = Dial();
  Reply(invite, "180 Ringing");
  Advance(480s);
  const std::string cancel = Expect("CANCEL");
  EXPECT_EQ(Display(), "4 Timeout error");
  Reply(cancel, "200 OK");
  // The cancelled INVITE still needs its own final response, apart from the 200 for the CANCEL,
  // and that response is acknowledged.
  Reply(invite, "487 Request Terminated");
  Expect("ACK");
  HangUp();
  Up(PBX_CC_RELEASE_COM_prim);
  Advance(1min);
  ExpectNothingLeft();

  // Signals of the outgoing half are dropped so that the incoming half cannot match them.
  line_.received().clear();
  Invite();
  ASSERT_TRUE(Down(PBX_CC_SETUP_prim));
  Up(PBX_CC_ALERTING_prim);
  Expect("SIP/2.0 180");
  Advance(480s);
  Expect("SIP/2.0 408");
  EXPECT_TRUE(Down(PBX_CC_RELEASE_prim));
  Up(PBX_CC_RELEASE_COM_prim);
  ExpectNothingLeft();
}

// A hold that the peer refuses leaves the media as they were, and the next answer to the peer says so.
TEST_F(BasicCalls, RefusedHoldLeavesTheMediaFlowingBothWays) {
  Boot();
  Leg leg = PlaceCall();
  Keys(kRecall);
  const std::string hold = Expect("INVITE");
  ASSERT_THAT(hold, AnyOf(HasSubstr("a=sendonly"), HasSubstr("a=inactive")));
  Reply(hold, "488 Not Acceptable Here");
  Expect("ACK");
  // An offer from the peer makes us state our direction afresh, which reveals whether the refused
  // hold left a trace.
  Request(leg, "INVITE", "", Sdp());
  const std::string ok = ExpectOk(leg);
  EXPECT_THAT(ok, HasSubstr("m=audio"));
  // SDP without a direction attribute means sendrecv, so the absence of all three is what shows
  // media flowing both ways.
  EXPECT_THAT(ok, Not(AnyOf(HasSubstr("a=sendonly"), HasSubstr("a=inactive"), HasSubstr("a=recvonly"))));
}

TEST_F(BasicCalls, CallsThatCannotRingAreRefused) {
  Boot();
  Invite(Sdp("m=audio 4000 RTP/AVP 18\r\n"));
  Expect("SIP/2.0 488");
  // The pointers let one loop fail both scripted media steps. Each round tries an incoming call,
  // refused with 503, and an outgoing one, which shows an error on the handset.
  for (MrStatus* step : {&session_status_, &channel_status_}) {
    *step = kMrNoChannels;
    Invite();
    Expect("SIP/2.0 503");
    OffHook();
    Keys("200");
    EXPECT_EQ(Display(), "4 Media failed");
    HangUp();
    ExpectNothingLeft();
  }

  // From here the fixture no longer confirms paging by itself, so the test can send its own
  // refusal.
  answers_paging_ = false;
  Invite();
  Signal refusal = NewSignal(kLinkRefused);
  SetPpAddress(refusal.header(), PpidToPmid(ppid_));
  line_.Send(std::move(refusal), PROTOCOL_HANDLER_PROCESS_ID, LCE_PRIMITIVE, LCE_RESOURCE_RESERVE_cfm);
  Expect("SIP/2.0 480");
  // With no handset assigned there is nobody to page, and the caller gets the same 480 without any
  // link signal.
  SipEndpointSetPpid(endpoint(), kNoPpid);
  Invite();
  Expect("SIP/2.0 480");
  ExpectNothingLeft();
}

TEST_F(BasicCalls, FeatureCodesSetAndClearForwarding) {
  ConfigSetBool("feature_codes.enable", true);
  Boot();
  const auto enter = [&](const std::string& code) {
    OffHook();
    Keys(code);
    // The display is read before hanging up, while the feature code's result is still being shown.
    const std::string shown = Display();
    HangUp();
    return shown;
  };
  EXPECT_EQ(enter("*21*123#"), "4 CFU=>123");
  // A target of 25 digits is rejected, and the earlier one survives: the 302 below still points to
  // 123.
  EXPECT_EQ(enter("*21*" + std::string(25, '9') + "#"), "4 Error");
  Invite();
  EXPECT_EQ(HeaderOf(Expect("SIP/2.0 302"), "Contact"), "<sip:123@example.com;user=phone>");
  EXPECT_EQ(enter("#21#"), "4 CFU disabled");
  Invite();
  EXPECT_TRUE(Down(PBX_CC_SETUP_prim));
}

// Without a location service to ask, the call goes out at once.
TEST_F(BasicCalls, EmergencyNumbersDialTheProvisionedOne) {
  ConfigSetBool("sip.lync.enable", true);
  Boot();
  endpoint().emergency_dial_string = "911";
  endpoint().emergency_dial_mask = "112;999";
  // 112 and 999 come from the mask, while 911 is the provisioned number itself and counts although
  // the mask does not list it.
  for (const char* number : {"112", "911", "999"}) {
    const std::string invite = Dial(number);
    EXPECT_THAT(invite, StartsWith("INVITE sip:911@example.com;user=phone")) << number;
    EXPECT_FALSE(endpoint().geo_location_pending);
    Reply(invite, "486 Busy Here");
    HangUp();
    ExpectNothingLeft();
  }
  // The mask is matched against the whole number: 1120 starts with 112 but is dialled as an
  // ordinary call.
  EXPECT_THAT(Dial("1120"), StartsWith("INVITE sip:1120@"));
  EXPECT_FALSE(endpoint().active_call->emergency);
}

TEST_F(BasicCalls, TurnServerGoesWithTheAllocation) {
  ConfigSetBool("sip.media.turn.enable", true);
  ConfigSetString("sip.media.turn.server", "turn:127.0.0.1:3479");
  ConfigSetString("sip.media.turn.username", "relayed");
  Boot();
  Dial();
  // The server is configured as a turn: URI, and the allocation gets it as a plain address and
  // port.
  EXPECT_EQ(q_sockaddr_to_str(allocation_.turn.server), "127.0.0.1:3479");
  EXPECT_EQ(allocation_.turn.username.view(), "relayed");
}

}  // namespace
}  // namespace test
