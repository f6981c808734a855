// Calls with SIPp at the other end.
#include "server/sipcall/lync/webservice.h"
#include "tests/server/sip_calls/sip_call_test.h"

namespace test {
namespace {

// A caller that SIPp plays without repeats of its own, so that each of ours is a step of its scenario.
Program Caller(const std::string& scenario) {
  return Program{{"sipp", "-sf", SourcePath("tests/server/sip_calls/" + scenario), "-i", kLoopback, "-p",
                  "5072", "-m", "1", "-nostdin", "-nr", "127.0.0.1:5060"}};
}

class WithSipp : public SipCallTest {
 protected:
  WithSipp() {
    peer_.reset();
    Boot();
  }

  Signal Await(SubEvent sub_event) { return line_.Await(PROTOCOL_HANDLER_PRIMITIVE, sub_event); }

  static Program Callee(const std::string& scenario) {
    return Program{{"sipp", "-sf", SourcePath("tests/server/sip_calls/" + scenario), "-i", kLoopback, "-p",
                    "5070", "-m", "1", "-nostdin", "-nr"}};
  }

  // The handset dials 200, which the SIPp at the peer's port is to answer.
  void DialSipp() {
    ASSERT_TRUE(WaitUntil([] { return UdpPortIsBound(kPeerPort); }));
    OffHook();
    Keys("200");
  }

  // Whether the active call is established, and so.
  bool IsEstablished(const std::function<bool(const sip::SipCall&)>& condition) {
    return RunUntil([&] {
      const sip::SipCall* call = endpoint().active_call;
      return call && call->state == sip::SipCallState::ActiveCall && condition(*call);
    });
  }

  // Once SIPp has ended: whether its whole scenario went through.
  static void ExpectScenarioDone(Program& sipp) {
    ASSERT_TRUE(RunUntil([&] { return !sipp.Running(); }));
    EXPECT_EQ(sipp.Wait(), 0) << sipp.Output();
  }

  static Program Sipp(const char* scenario) {
    return Program{{"sipp", "-sn", scenario, "-i", kLoopback, "-p", "5070", "-s", "101", "-m", "1",
                    "-nostdin", "127.0.0.1:5060"}};
  }
};

TEST_F(WithSipp, HandsetCallsSipp) {
  Program sipp = Sipp("uas");
  ASSERT_TRUE(WaitUntil([] { return UdpPortIsBound(kPeerPort); }));
  OffHook();
  Keys("200");
  ASSERT_TRUE(Await(PBX_CC_CONNECT_prim));
  EXPECT_EQ(LastConfig()->send_codec, 1U);
  HangUp();
  EXPECT_EQ(sipp.Wait(), 0);
  ExpectNothingLeft();
}

TEST_F(WithSipp, RepeatsAndASecondForkAreAcknowledged) {
  Program sipp{{"sipp", "-sf", SourcePath("tests/server/sip_calls/forking_callee.xml"), "-i", kLoopback, "-p",
                "5070", "-m", "1", "-nostdin", "-nr"}};
  ASSERT_TRUE(WaitUntil([] { return UdpPortIsBound(kPeerPort); }));
  OffHook();
  Keys("200");
  ASSERT_TRUE(RunUntil([&] { return !sipp.Running(); }));
  EXPECT_EQ(sipp.Wait(), 0);
  EXPECT_EQ(endpoint().active_call->state, sip::SipCallState::ActiveCall);
}

TEST_F(WithSipp, AnswerThatCrossesOurCancelIsHungUp) {
  Program sipp = Callee("crossing_cancel_callee.xml");
  ASSERT_TRUE(WaitUntil([] { return UdpPortIsBound(kPeerPort); }));
  OffHook();
  Keys("200");
  ASSERT_TRUE(
      RunUntil([&] { return endpoint().active_call && !endpoint().active_call->early_dialogs.empty(); }));
  HangUp();
  ASSERT_TRUE(RunUntil([&] { return !sipp.Running(); }));
  EXPECT_EQ(sipp.Wait(), 0) << sipp.Output();
}

TEST_F(WithSipp, SuccessOtherThanOkIsAcknowledgedAndHungUp) {
  Program sipp = Callee("accepted_callee.xml");
  DialSipp();
  ExpectScenarioDone(sipp);
  EXPECT_TRUE(Logged("Unexpected response code"));
}

// The first answer comes while our INVITE lingers after its time-out, the second after that too is over.
TEST_F(WithSipp, AnswerAfterWeGaveUpIsAcknowledgedAndHungUp) {
  for (const auto wait : {17s, 60s}) {
    Program sipp = Callee("unheard_callee.xml");
    DialSipp();
    ASSERT_TRUE(RunUntil([&] { return endpoint().active_call && endpoint().active_call->transaction; }));
    Advance(wait);
    EXPECT_TRUE(Logged("Timeout error sending to"));
    ASSERT_TRUE(RunUntil([&] { return !sipp.Running(); }));
    EXPECT_EQ(sipp.Wait(), 0) << wait.count() << " s: " << sipp.Output();
    HangUp();
    Advance(1min);
  }
}

// The user is deleted while the INVITE is still on its way: the answer is ended all the same.
TEST_F(WithSipp, AnswerForAUserDeletedMeanwhileIsAcknowledgedAndHungUp) {
  Program sipp = Callee("unheard_callee.xml");
  DialSipp();
  ASSERT_TRUE(RunUntil([&] { return endpoint().active_call && endpoint().active_call->transaction; }));
  Advance(60s);
  {
    const ProcessScope scope{PROTOCOL_HANDLER_PROCESS_ID};
    SipEndpointDelete(endpoint(), {});
  }
  ExpectScenarioDone(sipp);
}

// SIPp answers and refers the handset to another SIPp, which the handset then talks to.
TEST_F(WithSipp, HandsetIsTransferredBlindBySipp) {
  Program target{{"sipp", "-sn", "uas", "-i", kLoopback, "-p", "5072", "-m", "1", "-nostdin"}};
  Program referrer = Callee("transferring_callee.xml");
  ASSERT_TRUE(WaitUntil([] { return UdpPortIsBound(5072); }));
  DialSipp();
  ExpectScenarioDone(referrer);
  ASSERT_TRUE(IsEstablished([](const sip::SipCall& call) {
    return sip::UriOf(call.dialog->remote_contact_uri).find(":5072") != std::string::npos;
  }));
  HangUp();
  ExpectScenarioDone(target);
}

// SIPp's early media come reliably and are acknowledged with PRACK; its UPDATE moves the media of the call.
TEST_F(WithSipp, ReliableEarlyMediaAndAnUpdateFromSipp) {
  Program sipp = Callee("reliable_callee.xml");
  DialSipp();
  ASSERT_TRUE(
      IsEstablished([](const sip::SipCall& call) { return call.remote_media.address.port() == 4002; }));
  HangUp();
  ExpectScenarioDone(sipp);
}

// The handset holds SIPp, dials 400 and hangs up: SIPp is referred there.
TEST_F(WithSipp, HandsetTransfersSippBlind) {
  Program sipp = Callee("transferred_callee.xml");
  DialSipp();
  ASSERT_TRUE(Await(PBX_CC_CONNECT_prim));
  Keys(kRecall);
  ASSERT_TRUE(IsEstablished([](const sip::SipCall& call) { return call.local_media.holds(); }));
  Keys("400");
  HangUp();
  ExpectScenarioDone(sipp);
}

// Another SIPp, to which the first has transferred the handset, takes the call over with Replaces.
TEST_F(WithSipp, SippTakesTheCallOverWithReplaces) {
  Program replaced = Callee("replaced_callee.xml");
  DialSipp();
  ASSERT_TRUE(Await(PBX_CC_CONNECT_prim));
  const osip_dialog_t& old = *endpoint().active_call->dialog;
  const std::string replaces = Format("%s;to-tag=%s;from-tag=%s", old.call_id, old.local_tag, old.remote_tag);
  Program target{{"sipp", "-sf", SourcePath("tests/server/sip_calls/replacing_caller.xml"), "-i", kLoopback,
                  "-p", "5072", "-m", "1", "-nostdin", "-key", "replaces", replaces, "127.0.0.1:5060"}};
  ExpectScenarioDone(replaced);
  ASSERT_TRUE(
      IsEstablished([](const sip::SipCall& call) { return call.remote_media.address.port() == 4002; }));
  HangUp();
  ExpectScenarioDone(target);
}

// A second SIPp calls while the handset talks to the first: the handset takes it, hangs it up and is back.
TEST_F(WithSipp, WaitingCallIsTakenAndGivenBack) {
  Program first = Callee("waiting_callee.xml");
  DialSipp();
  ASSERT_TRUE(Await(PBX_CC_CONNECT_prim));
  Program second{{"sipp", "-sf", SourcePath("tests/server/sip_calls/waiting_caller.xml"), "-i", kLoopback,
                  "-p", "5072", "-m", "1", "-nostdin", "127.0.0.1:5060"}};
  ASSERT_TRUE(RunUntil([&] {
    return endpoint().second_call &&
           endpoint().second_call->state == sip::SipCallState::SetupIncoming_WaitConnect;
  }));
  Keys(kRecall);
  ASSERT_TRUE(RunUntil([&] {
    const sip::SipCall* held = endpoint().second_call;
    return held && held->local_media.holds() &&
           endpoint().active_call->state == sip::SipCallState::ActiveCall;
  }));
  Keys("\x14");
  ExpectScenarioDone(second);
  ASSERT_TRUE(IsEstablished([](const sip::SipCall& call) { return !call.local_media.holds(); }));
  HangUp();
  ExpectScenarioDone(first);
}

// The handset holds SIPp's 200, consults its 400, and hangs up: 200 is referred to 400 with Replaces.
TEST_F(WithSipp, HandsetTransfersAttended) {
  Program sipp{{"sipp", "-sf", SourcePath("tests/server/sip_calls/attended_callees.xml"), "-i", kLoopback,
                "-p", "5070", "-m", "3", "-nostdin", "-nr"}};
  DialSipp();
  ASSERT_TRUE(Await(PBX_CC_CONNECT_prim));
  Keys(kRecall);
  ASSERT_TRUE(IsEstablished([](const sip::SipCall& call) { return call.local_media.holds(); }));
  Keys("400");
  Advance(4s);
  ASSERT_TRUE(RunUntil([&] {
    const sip::SipCall* held = endpoint().second_call;
    return held && endpoint().active_call->state == sip::SipCallState::ActiveCall;
  }));
  HangUp();
  ExpectScenarioDone(sipp);
  EXPECT_EQ(CallCount(), 0U);
}

TEST_F(WithSipp, RedirectIsFollowedButNotBack) {
  Program sipp = Callee("redirecting_callee.xml");
  ASSERT_TRUE(WaitUntil([] { return UdpPortIsBound(kPeerPort); }));
  OffHook();
  Keys("200");
  ASSERT_TRUE(RunUntil([&] { return !sipp.Running(); }));
  EXPECT_EQ(sipp.Wait(), 0) << sipp.Output();
  EXPECT_TRUE(Logged("Loop detected sip:200@example.com"));
}

TEST_F(WithSipp, SippCallsHandset) {
  Program sipp = Sipp("uac");
  ASSERT_TRUE(Await(PBX_CC_SETUP_prim));
  PickUp();
  ASSERT_TRUE(Await(PBX_CC_RELEASE_prim));
  Up(PBX_CC_RELEASE_COM_prim);
  EXPECT_EQ(sipp.Wait(), 0);
  ExpectNothingLeft();
}

// The handset hangs up as soon as it has answered. The BYE may not overtake the 200, so it waits for the ACK,
// or, when none comes, for the end of the 200's repeats.
TEST_F(WithSipp, HangUpBeforeTheAckSaysByeOnlyAfterIt) {
  for (const bool acknowledges : {true, false}) {
    SCOPED_TRACE(acknowledges ? "acknowledged" : "never acknowledged");
    ClearLog();
    Program sipp = Caller(acknowledges ? "late_ack_caller.xml" : "silent_caller.xml");
    ASSERT_TRUE(Await(PBX_CC_SETUP_prim));
    PickUp();
    ASSERT_TRUE(RunUntil([&] { return Logged("send(101): SIP/2.0 200"); }));
    HangUp();
    Settle();
    Advance(acknowledges ? 0s : 31s);
    EXPECT_EQ(TimesLogged("send(101): BYE "), 0U);
    Advance(acknowledges ? 500ms : 5s);
    ExpectScenarioDone(sipp);
    EXPECT_GE(TimesLogged("send(101): BYE "), 1U);  // the clock may outrun SIPp's answer to it
    EXPECT_EQ(TimesLogged("send(101): SIP/2.0 200"), acknowledges ? 2U : 11U);
    Up(PBX_CC_RELEASE_COM_prim);
    ExpectNothingLeft();
  }
}

// SIPp as the call manager: the registrar, the callee, and the source of a remote-control request for the
// call.
class CallManagerIsSipp : public SipCallTest {
 protected:
  CallManagerIsSipp() {
    peer_.reset();
    setenv("VXR5400_CUCM", "1", 1);
    EXPECT_TRUE(WaitUntil([] { return UdpPortIsBound(kPeerPort); }));
    Boot();
  }

  Program sipp_{{"sipp", "-sf", SourcePath("tests/server/sip_calls/call_manager_callee.xml"), "-i", kLoopback,
                 "-p", "5070", "-m", "2", "-nostdin", "-nr"}};
};

TEST_F(CallManagerIsSipp, ShowsATextForTheCallByRemoteControl) {
  // SIPp can miss a REGISTER that comes just after it has bound its port. Over UDP the REGISTER goes again
  // when its timer runs out, as it would after any datagram lost.
  const auto registered = [&] {
    Settle();
    return endpoint().registered;
  };
  for (int sent = 1; sent < 4 && !WaitUntil(registered, 2s); ++sent) Advance(500ms);
  ASSERT_TRUE(endpoint().registered);
  OffHook();
  Keys("200");
  ASSERT_TRUE(line_.Await(PROTOCOL_HANDLER_PRIMITIVE, PBX_CC_CONNECT_prim)) << sipp_.Output();
  std::string shown;
  ASSERT_TRUE(RunUntil([&] {
    const std::string text = Display();
    if (!text.empty()) shown = text;
    return shown == "0 Hello from the manager";
  })) << shown
      << sipp_.Output();
  HangUp();
  ASSERT_TRUE(RunUntil([&] { return !sipp_.Running(); }));
  EXPECT_EQ(sipp_.Wait(), 0) << sipp_.Output();
}

// An emergency call in Lync mode, whose location the location service of the pool gives.
class EmergencyWithSipp : public SipCallTest {
 protected:
  static constexpr uint16_t kPoolPort = 8090;

  EmergencyWithSipp() {
    peer_.reset();
    ConfigSetBool("sip.lync.enable", true);
    pool_ = Program{
        {"python3", SourcePath("tests/server/lync/web_service.py"), std::to_string(kPoolPort), "/tmp/ws"}};
    EXPECT_TRUE(WaitUntil([] { return TcpPortListens(kPoolPort); }));
    Boot();
    // What provisioning and the last paging answer have given.
    const ProcessScope scope{PROTOCOL_HANDLER_PROCESS_ID};
    sip::SipEndpoint& user = endpoint();
    user.emergency_dial_string = "911";
    user.ws_credentials = sip::webservice_credentials_new();
    sip::webservice_credentials_set_password(*user.ws_credentials, "1234", "5678");
    user.lis_service =
        sip::webservice_new(*user.ws_credentials, Format("http://127.0.0.1:%u/lis", kPoolPort));
    user.handset_addresses = {SockAddr::FromIpv4(0xC0A80065, 0), SockAddr::FromIpv4(0xC0A80000, 0)};
  }

  Program pool_;
};

TEST_F(EmergencyWithSipp, InviteWaitsForTheLocationAndCarriesIt) {
  Program sipp{{"sipp", "-sf", SourcePath("tests/server/sip_calls/emergency_callee.xml"), "-i", kLoopback,
                "-p", "5070", "-m", "1", "-nostdin", "-nr"}};
  ASSERT_TRUE(WaitUntil([] { return UdpPortIsBound(kPeerPort); }));
  OffHook();
  Keys("911");
  ASSERT_TRUE(RunUntil([&] { return !sipp.Running(); }));
  EXPECT_EQ(sipp.Wait(), 0) << sipp.Output();
  EXPECT_FALSE(endpoint().geo_location_pending);
}

TEST_F(EmergencyWithSipp, InviteWaitsTwoSecondsForASilentLocationService) {
  TcpListener silent{kPoolPort + 1, kLoopback};
  {
    const ProcessScope scope{PROTOCOL_HANDLER_PROCESS_ID};
    endpoint().lis_service =
        sip::webservice_new(*endpoint().ws_credentials, Format("http://127.0.0.1:%u/lis", kPoolPort + 1));
  }
  peer_.emplace(kPeerPort);
  OffHook();
  Keys("911");
  EXPECT_TRUE(endpoint().geo_location_pending);
  Advance(1999ms);
  EXPECT_EQ(Sent("INVITE"), "");
  Advance(1ms);
  const std::string invite = Expect("INVITE sip:911@");
  EXPECT_EQ(HeaderOf(invite, "Geolocation"), "");
}

// With ICE the early answer carries our candidates, and goes reliably to a caller that can acknowledge it.
class IceWithSipp : public SipCallTest {
 protected:
  IceWithSipp() {
    peer_.reset();
    ConfigSetBool("sip.media.ice.enable", true);
    Boot();
  }

  void AwaitEarlyAnswer() {
    ASSERT_TRUE(line_.Await(PROTOCOL_HANDLER_PRIMITIVE, PBX_CC_SETUP_prim));
    ASSERT_TRUE(RunUntil([&] { return Logged("send(101): SIP/2.0 183"); }));
  }

  static void ExpectScenarioDone(Program& sipp) {
    ASSERT_TRUE(RunUntil([&] { return !sipp.Running(); }));
    EXPECT_EQ(sipp.Wait(), 0) << sipp.Output();
  }
};

TEST_F(IceWithSipp, SippAcknowledgesOurReliableEarlyAnswer) {
  Program sipp{{"sipp", "-sf", SourcePath("tests/server/sip_calls/reliable_caller.xml"), "-i", kLoopback,
                "-p", "5072", "-m", "1", "-nostdin", "127.0.0.1:5060"}};
  ASSERT_TRUE(line_.Await(PROTOCOL_HANDLER_PRIMITIVE, PBX_CC_SETUP_prim));
  // The answer waits for SIPp's PRACK, whose 200 then goes out first.
  ASSERT_TRUE(RunUntil([&] { return Logged("recv(101): PRACK "); }));
  PickUp();
  ASSERT_TRUE(RunUntil([&] {
    const sip::SipCall* call = endpoint().active_call;
    return call && call->state == sip::SipCallState::ActiveCall;
  }));
  HangUp();
  ASSERT_TRUE(RunUntil([&] { return !sipp.Running(); }));
  EXPECT_EQ(sipp.Wait(), 0) << sipp.Output();
}

// The handset answers before SIPp has acknowledged the early answer: that goes again after T1, and the 200
// waits for the PRACK.
TEST_F(IceWithSipp, AnswerWaitsForThePrackOfTheEarlyAnswer) {
  Program sipp = Caller("late_prack_caller.xml");
  ASSERT_NO_FATAL_FAILURE(AwaitEarlyAnswer());
  PickUp();
  Settle();
  EXPECT_EQ(TimesLogged("send(101): SIP/2.0 200"), 0U);
  Advance(500ms);
  ASSERT_TRUE(RunUntil([&] { return Logged("recv(101): PRACK "); }));
  EXPECT_EQ(TimesLogged("send(101): SIP/2.0 183"), 2U);
  ASSERT_TRUE(RunUntil([&] { return Logged("recv(101): ACK "); }));
  HangUp();
  ExpectScenarioDone(sipp);
}

// The handset answers and hangs up before the PRACK: the caller, which has not had the answer, is refused.
TEST_F(IceWithSipp, HangUpBeforeThePrackRefusesTheCall) {
  Program sipp = Caller("refused_caller.xml");
  ASSERT_NO_FATAL_FAILURE(AwaitEarlyAnswer());
  PickUp();
  Settle();
  HangUp();
  ExpectScenarioDone(sipp);
  Up(PBX_CC_RELEASE_COM_prim);
  Advance(1min);
  ExpectNothingLeft();
  EXPECT_EQ(TimesLogged("send(101): BYE "), 0U);
  EXPECT_FALSE(Logged("ACK received for unknown call"));
}

// The caller cancels while the handset's answer waits for the PRACK: the answer never leaves, and the call
// ends.
TEST_F(IceWithSipp, CancelThatOvertakesAHeldAnswerEndsTheCall) {
  Program sipp = Caller("cancelling_caller.xml");
  ASSERT_NO_FATAL_FAILURE(AwaitEarlyAnswer());
  PickUp();
  Settle();
  Advance(500ms);
  ExpectScenarioDone(sipp);
  EXPECT_TRUE(Down(PBX_CC_RELEASE_prim));
  Up(PBX_CC_RELEASE_COM_prim);
  Advance(1min);
  ExpectNothingLeft();
  EXPECT_FALSE(Logged("ACK received for unknown call"));
}

// Without a PRACK the early answer goes seven times in 32 s; the INVITE is then refused, whether the handset
// has answered meanwhile or still rings.
TEST_F(IceWithSipp, EarlyAnswerThatIsNeverAcknowledgedEndsTheCall) {
  for (const bool answered : {false, true}) {
    SCOPED_TRACE(answered ? "answered" : "ringing");
    ClearLog();
    Program sipp = Caller("unacknowledging_caller.xml");
    ASSERT_NO_FATAL_FAILURE(AwaitEarlyAnswer());
    if (answered) PickUp();
    Advance(32s);
    ExpectScenarioDone(sipp);
    EXPECT_EQ(TimesLogged("send(101): SIP/2.0 183"), 7U);
    EXPECT_EQ(TimesLogged("send(101): SIP/2.0 200"), 0U);
    if (answered) {
      EXPECT_EQ(Display(), "4 Transport error");
      HangUp();
    } else {
      EXPECT_TRUE(Down(PBX_CC_RELEASE_prim));
    }
    Up(PBX_CC_RELEASE_COM_prim);
    ExpectNothingLeft();
    EXPECT_FALSE(Logged("ACK received for unknown call"));
  }
}

// The same, with the proxy and SIPp on IPv6.
class WithSippOverIpv6 : public SipCallTest {
 protected:
  WithSippOverIpv6() {
    peer_.reset();
    ConfigSetString("sip.proxy.domain", "::1");
    Boot();
  }
};

TEST_F(WithSippOverIpv6, HandsetCallsSipp) {
  Program sipp{{"sipp", "-sn", "uas", "-i", "::1", "-p", "5070", "-m", "1", "-nostdin"}};
  ASSERT_TRUE(WaitUntil([] { return UdpPortIsBound(kPeerPort); }));
  OffHook();
  Keys("200");
  ASSERT_TRUE(line_.Await(PROTOCOL_HANDLER_PRIMITIVE, PBX_CC_CONNECT_prim));
  EXPECT_EQ(endpoint().active_call->remote_media.address.family(), AF_INET6);
  HangUp();
  EXPECT_EQ(sipp.Wait(), 0) << sipp.Output();
  ExpectNothingLeft();
}

}  // namespace
}  // namespace test
