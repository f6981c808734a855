// Calls between a handset and baresip, through the real call control, media-resource manager and mediaresd.
// Only the DECT stack is scripted.
#include "server/apps/apps.h"
#include "server/core/process_table.h"
#include "server/core/statistics.h"
#include "tests/server/sip_calls/mediaresd_call.h"
#include "tests/support/sip_tortures.h"

namespace test {
namespace {

// Runs baresip and SIPp as processes of their own and plays the handset towards them by injecting
// signals. SetUp starts the server processes, while the scripted HL_ME neighbour relays media
// allocations between the protocol handler and the media-resource manager. A typical test starts
// the peer, waits until it is ready, sets up a call through iwu_ and checks both the signals and
// what the peer prints. Calls that were set up mostly end in ExpectAllReleased, which checks that
// media, endpoint and call count are back at rest. The tests share ppid_ as the one handset, and
// baresip's files under /tmp/baresip.
class WithBaresip : public MediaresdCall {
 protected:
  void SetUp() override {
    UseThePeerAsProxy();
    // The relay is in place before any process starts, so the first allocation request already
    // finds its handler.
    RelayAllocations();
    StartWithTheCard({PROTOCOL_HANDLER_PROCESS_ID, MR_MANAGE_PROCESS_ID, APP_CC_PROCESS_ID,
                      APP_CC_SIP_PROCESS_ID, APP_CC_MANAGER_PROCESS_ID, SYSTEM_OPTION_PROCESS_ID});
  }

  void RelayAllocations() {
    // The request goes on with the codecs and cname alone. The asker is not noted anywhere, which
    // is why the confirmation below has to take its handset from the fixture.
    hl_me_.On(HL_ME_PRIMITIVE, HL_ME_RESOURCE_ALLOCATE_req, [](Signal asked) {
      auto request = NewSignal<MrAllocateReq>();
      request->codecs = asked.As<HlMeResourceAllocateReq>()->codecs;
      request->cname = asked.As<HlMeResourceAllocateReq>()->cname;
      SendSignal(std::move(request), MR_MANAGE_PROCESS_ID);
    });
    // The manager's answer is translated back with ppid_ filled in, whichever handset asked, so
    // this relay serves one handset. The status is copied as it is, so a failed allocation reaches
    // the protocol handler as a failure.
    hl_me_.On(MEDIA_RESOURCE_MANAGE_PRIMITIVE, MR_ALLOCATE_cfm, [this](Signal signal) {
      const MrAllocateCfm& given = *signal.As<MrAllocateCfm>();
      auto cfm = NewSignal<HlMeResourceAllocateCfm>();
      cfm->ppid = ppid_;
      cfm->status = given.status;
      cfm->lid = given.lid;
      cfm->codecs = given.codecs;
      SendSignal(std::move(cfm), PROTOCOL_HANDLER_PROCESS_ID);
    });
  }

  static Program StartBaresip(const std::string& account_parameters, const std::string& command,
                              const std::string& more_config = "") {
    // Both files must be written before the launch, since baresip reads them as it starts. The
    // text of more_config is appended as it stands, so it has to bring its own line ends.
    WriteFile("/tmp/baresip/config",
              "sip_listen 192.168.0.1:5070\nmodule_path /usr/lib/baresip/modules\nmodule g711.so\n"
              "module srtp.so\nmodule_tmp account.so\nmodule_app menu.so\n" +
                  more_config);
    WriteFile("/tmp/baresip/accounts", "<sip:300@192.168.0.1>;regint=0;" + account_parameters + "\n");
    // Through a pipe, standard output would be buffered in blocks. stdbuf -oL makes it line by
    // line, so that waiting for a printed line does not hang on a buffer that has yet to fill.
    return Program{{"stdbuf", "-oL", "baresip", "-f", "/tmp/baresip", "-e", command}};
  }

  // It is held only if the media resource has had no objection to the session.
  void ExpectCallCanBeHeld() {
    const sip::SipEndpoint& endpoint = *sip::SipEndpointFind(ppid_);
    // A component of 0 counts as no candidate selected yet. The hold waits for the selection, so
    // that it is tried on a call whose media path is settled.
    ASSERT_TRUE(
        RunUntil([&] { return endpoint.active_call->local_media.selected_candidates[0].component != 0; }));
    Keys(kRecall);
    // The endpoint changes state on the key itself, whereas the call becomes ActiveCall again only
    // after baresip has answered the new offer, hence the RunUntil that follows.
    ASSERT_EQ(endpoint.state, sip::SipEndpointState::OutgoingHold);
    ASSERT_TRUE(RunUntil([&] { return endpoint.active_call->state == sip::SipCallState::ActiveCall; }));
    // This is the direction from baresip's side: a peer that is offered sendonly answers recvonly,
    // so the value shows that the hold was accepted there and not merely noted here.
    EXPECT_EQ(endpoint.active_call->remote_media.direction, sip::MediaDirection::kRecvOnly);
  }

  // The handset calls baresip, which answers by itself, and holds the call.
  void CallAndHold(Program& baresip) {
    // The process is stored in the caller's variable so that it outlives this helper and its
    // output can still be checked after the hold.
    baresip = StartBaresip("answermode=auto", "");
    ASSERT_TRUE(WaitForOutput(baresip, "baresip is ready"));
    FromHandset(IWU_PRIMITIVE, CC_SETUP_prim);
    Keys("300");
    // Four seconds without another key end the dialling, and the number is called.
    Advance(4s);
    ASSERT_TRUE(iwu_.Await(IWU_PRIMITIVE, CC_CONNECT_prim));
    // A fatal assertion leaves just the function it is in, so the wrapper is needed to stop here
    // too. Callers wrap this helper for the same reason.
    ASSERT_NO_FATAL_FAILURE(ExpectCallCanBeHeld());
  }

  void ExpectAllReleased() {
    // Awaiting the media release comes first, because the endpoint state and the call count are
    // read at once and would otherwise be looked at in the middle of the teardown.
    EXPECT_TRUE(hl_me_.Await<MrReleaseReq>());
    EXPECT_EQ(sip::SipEndpointFind(ppid_)->state, sip::SipEndpointState::Idle);
    EXPECT_EQ(GetActiveCallCount(), 0);
  }

  // The initialiser runs while the fixture is constructed, so the reference is valid by the time
  // SetUp registers handlers on it.
  Neighbour& hl_me_ = Script(HL_ME_PROCESS_ID);
};

TEST_F(WithBaresip, HandsetCallsAndHangsUp) {
  Program baresip;
  ASSERT_NO_FATAL_FAILURE(CallAndHold(baresip));
  FromHandset(IWU_PRIMITIVE, CC_RELEASE_prim);
  // Baresip's own word is what shows that the hang-up crossed the network; the checks after it
  // look at the server's side alone.
  EXPECT_TRUE(RunUntil([&] { return baresip.Printed("session closed"); }));
  ExpectAllReleased();
}

// The strangest and the broken messages, each over UDP and on a TCP connection of its own, leave calls
// working.
TEST_F(WithBaresip, TortureMessagesLeaveACallWorking) {
  UdpPeer stranger;
  for (const SipTorture& message : ReadSipTortures()) {
    stranger.Send(message.bytes, sip::kSipPort, "192.168.0.1");
    // A fresh connection for each message keeps a broken one, such as one with a wrong length,
    // from swallowing the start of the next.
    TcpPeer connection = TcpPeer::Connect(sip::kSipPort, "192.168.0.1");
    connection.Send(message.bytes);
    Settle();
  }
  // One reply and one logged refusal are enough to show that the messages were really parsed,
  // without which the working call below would prove little.
  EXPECT_TRUE(stranger.Receive(kNoWait));
  EXPECT_TRUE(Logged("Refused SIP request from"));
  Program baresip;
  ASSERT_NO_FATAL_FAILURE(CallAndHold(baresip));
  FromHandset(IWU_PRIMITIVE, CC_RELEASE_prim);
  EXPECT_TRUE(RunUntil([&] { return baresip.Printed("session closed"); }));
  ExpectAllReleased();
}

// The handset holds baresip, dials another number and hangs up: baresip takes the referral to it.
TEST_F(WithBaresip, HandsetTransfersBaresipBlind) {
  Program baresip;
  ASSERT_NO_FATAL_FAILURE(CallAndHold(baresip));
  Keys("400");
  // There is no four-second wait after the digits, so the hang-up arrives while 400 has been keyed
  // in but not called. That is what makes the transfer a blind one.
  FromHandset(IWU_PRIMITIVE, CC_RELEASE_prim);
  EXPECT_TRUE(RunUntil([&] { return baresip.Printed("transferring call"); })) << baresip.Output();
  EXPECT_TRUE(RunUntil([&] { return baresip.Printed("connecting to '<sip:400@"); })) << baresip.Output();
  ExpectAllReleased();
}

TEST_F(WithBaresip, BaresipHangsUpTheHandsetsCall) {
  Program baresip = StartBaresip("answermode=auto", "");
  ASSERT_TRUE(WaitForOutput(baresip, "baresip is ready"));
  FromHandset(IWU_PRIMITIVE, CC_SETUP_prim);
  Keys("300");
  Advance(4s);
  ASSERT_TRUE(iwu_.Await(IWU_PRIMITIVE, CC_CONNECT_prim));
  // The handset can be connected before baresip regards the call as established. Killing it
  // earlier would test another way of ending.
  ASSERT_TRUE(RunUntil([&] { return baresip.Printed("established"); }));
  baresip.Kill(SIGTERM);
  ASSERT_TRUE(iwu_.Await(IWU_PRIMITIVE, CC_RELEASE_prim));
  // The side that is told of a release confirms it. Here that is the handset; where the handset
  // hangs up first, the test awaits CC_RELEASE_COM_prim from the server instead.
  FromHandset(IWU_PRIMITIVE, CC_RELEASE_COM_prim);
  ExpectAllReleased();
  EXPECT_FALSE(is_phone_in_call(PpidToPmid(ppid_)));
}

TEST_F(WithBaresip, TheHandsetHangsUpBaresipsCall) {
  Program baresip = StartBaresip("", "/dial sip:101@192.168.0.1:5060");
  ASSERT_TRUE(iwu_.Await(LCE_PRIMITIVE, LCE_RESOURCE_RESERVE_req));
  // An incoming call first reserves the radio link. CC_SETUP_prim is awaited only after this
  // confirmation, so leaving it out would stall the test.
  FromHandset(LCE_PRIMITIVE, LCE_RESOURCE_RESERVE_cfm, kLinkReserved);
  ASSERT_TRUE(iwu_.Await(IWU_PRIMITIVE, CC_SETUP_prim));
  FromHandset(IWU_PRIMITIVE, CC_ALERTING_prim);
  FromHandset(IWU_PRIMITIVE, CC_CONNECT_prim);
  ASSERT_TRUE(RunUntil([&] { return baresip.Printed("established"); }));
  FromHandset(IWU_PRIMITIVE, CC_RELEASE_prim);
  EXPECT_TRUE(RunUntil([&] { return baresip.Printed("session closed"); }));
  ASSERT_TRUE(iwu_.Await(IWU_PRIMITIVE, CC_RELEASE_COM_prim));
  ExpectAllReleased();
  EXPECT_FALSE(is_phone_in_call(PpidToPmid(ppid_)));
}

TEST_F(WithBaresip, DigitsAfterAPauseFollowTheAnswer) {
  ConfigSetBool("sip.dtmf.info", true);
  Program baresip = StartBaresip("answermode=auto", "");
  ASSERT_TRUE(WaitForOutput(baresip, "baresip is ready"));
  FromHandset(IWU_PRIMITIVE, CC_SETUP_prim);
  // An octal escape takes at most three digits, so this is 300, the pause character 5, and then
  // 456.
  Keys("300\005456");
  // No time is advanced before this, as the pause already ends the first block and 300 is called
  // without the four-second wait.
  ASSERT_TRUE(iwu_.Await(IWU_PRIMITIVE, CC_CONNECT_prim));
  // The answer alone does not release the keys: none is sent until the second of pause has passed.
  EXPECT_FALSE(Logged("with key 4"));
  Advance(1s);
  for (const char* key : {"4", "5", "6"}) EXPECT_TRUE(Logged(Format("with key %s", key)));
  EXPECT_TRUE(RunUntil([&] { return baresip.Printed("DTMF: '6'"); }));
}

// The SIP process dials a first block of digits at once and drops keys until the answer, so the keys behind
// the pause wait for it. SIPp is the callee here, because its scenario can check the keys that it is sent.
TEST_F(WithBaresip, KeysBehindAPauseReachACalleeThatAnswersLate) {
  ConfigSetBool("sip.dtmf.info", true);
  Program sipp{{"sipp", "-sf", SourcePath("tests/server/sip_calls/late_answer_callee.xml"), "-i",
                kServerAddress, "-p", "5070", "-m", "1", "-nostdin", "-nr"}};
  // SIPp is ready once its UDP port is bound. An INVITE sent before that would find nobody
  // listening.
  ASSERT_TRUE(WaitUntil([] { return UdpPortIsBound(kPeerPort); }));
  FromHandset(IWU_PRIMITIVE, CC_SETUP_prim);
  Keys("12\00534");
  ASSERT_TRUE(iwu_.Await(IWU_PRIMITIVE, CC_ALERTING_prim));
  // Three seconds are longer than the pause, so keys timed from the dialling instead of the answer
  // would show up in the check for key 3.
  Advance(3s);  // while it rings
  ASSERT_TRUE(iwu_.Await(IWU_PRIMITIVE, CC_CONNECT_prim));
  EXPECT_FALSE(Logged("with key 3"));
  Advance(1s);
  EXPECT_TRUE(RunUntil([&] { return Logged("with key 4"); }));
  FromHandset(IWU_PRIMITIVE, CC_RELEASE_prim);
  ASSERT_TRUE(RunUntil([&] { return !sipp.Running(); }));
  // With -m 1 SIPp quits after one call, and its exit status is 0 only if the scenario went
  // through, which includes its checks of the keys.
  EXPECT_EQ(sipp.Wait(), 0) << sipp.Output();
}

TEST_F(WithBaresip, BaresipCallsWithSrtpAndHangsUp) {
  // srtp-mand makes encryption compulsory for baresip, so the call cannot quietly fall back to
  // plain RTP.
  Program baresip = StartBaresip("mediaenc=srtp-mand", "/dial sip:101@192.168.0.1:5060");
  ASSERT_TRUE(iwu_.Await(LCE_PRIMITIVE, LCE_RESOURCE_RESERVE_req));
  FromHandset(LCE_PRIMITIVE, LCE_RESOURCE_RESERVE_cfm, kLinkReserved);
  ASSERT_TRUE(iwu_.Await(IWU_PRIMITIVE, CC_SETUP_prim));
  FromHandset(IWU_PRIMITIVE, CC_ALERTING_prim);
  FromHandset(IWU_PRIMITIVE, CC_CONNECT_prim);
  ASSERT_TRUE(RunUntil([&] { return baresip.Printed("SRTP is Enabled") && baresip.Printed("established"); }));
  ASSERT_NO_FATAL_FAILURE(ExpectCallCanBeHeld());
  // The call is still on hold here, so this also covers a peer that hangs up while held.
  baresip.Kill(SIGTERM);
  ASSERT_TRUE(iwu_.Await(IWU_PRIMITIVE, CC_RELEASE_prim));
  FromHandset(IWU_PRIMITIVE, CC_RELEASE_COM_prim);
  ExpectAllReleased();
}

TEST_F(WithBaresip, ACallThatBaresipGivesUpWhileThePhoneIsPagedLeavesItFree) {
  Program baresip = StartBaresip("", "/dial sip:101@192.168.0.1:5060");
  ASSERT_TRUE(iwu_.Await(LCE_PRIMITIVE, LCE_RESOURCE_RESERVE_req));
  // The phone counts as busy from the moment its link is asked for, before any CC_SETUP_prim.
  EXPECT_TRUE(is_phone_in_call(PpidToPmid(ppid_)));
  // A caller may send CANCEL only after a provisional response, so baresip must have seen the 100
  // before it is stopped.
  ASSERT_TRUE(RunUntil([&] { return baresip.Printed("Trying"); }));
  baresip.Kill(SIGTERM);
  // The handset was never offered the call, so what has to be undone is the link request and not a
  // call-control setup.
  ASSERT_TRUE(iwu_.Await(LCE_PRIMITIVE, LCE_LINK_RELEASE_req));
  EXPECT_FALSE(is_phone_in_call(PpidToPmid(ppid_)));
  EXPECT_EQ(sip::SipEndpointFind(ppid_)->state, sip::SipEndpointState::Idle);
}

TEST_F(WithBaresip, AHandsetThatIsSwitchedOffIsTemporarilyUnavailable) {
  Program baresip = StartBaresip("", "/dial sip:101@192.168.0.1:5060");
  ASSERT_TRUE(iwu_.Await(LCE_PRIMITIVE, LCE_RESOURCE_RESERVE_req));
  FromHandset(LCE_PRIMITIVE, LCE_RESOURCE_RESERVE_cfm, kLinkRefusedDetached);
  EXPECT_TRUE(RunUntil([&] { return baresip.Printed("480"); }));
  EXPECT_FALSE(is_phone_in_call(PpidToPmid(ppid_)));
  EXPECT_EQ(sip::SipEndpointFind(ppid_)->state, sip::SipEndpointState::Idle);
}

// With ICE on both sides. The handset's call controls the checks, and once they are done it offers again,
// naming the candidates that were chosen; baresip takes that offer.
class WithBaresipAndIce : public WithBaresip {
 protected:
  void SetUp() override {
    // The setting has to precede the base SetUp, which starts the processes.
    ConfigSetBool("sip.media.ice.enable", true);
    WithBaresip::SetUp();
  }

  // What baresip says of the first of its own candidates.
  static int BaresipsPort(Program& baresip) {
    const std::string output = baresip.Output();
    const std::string said = "Default local candidates: 192.168.0.1:";
    const size_t at = output.find(said);
    return at == output.npos ? 0 : static_cast<int>(LeadingNumber(output.substr(at + said.size())));
  }
};

TEST_F(WithBaresipAndIce, HandsetNamesTheChosenCandidatesInANewOfferThatBaresipTakes) {
  // What reaches baresip, as tshark reads it: the attributes of each SDP, one message a line.
  Program capture{{"tshark", "-i", "lo", "-l", "-f", "udp dst port 5070", "-d", "udp.port==5070,sip", "-Y",
                   "sdp", "-T", "fields", "-e", "sdp.media_attr"}};
  // The capture must be running before the call, or the offers could pass unseen.
  ASSERT_TRUE(WaitForOutput(capture, "Capture started"));
  Program baresip = StartBaresip("answermode=auto;medianat=ice", "", "module ice.so\n");
  ASSERT_TRUE(WaitForOutput(baresip, "baresip is ready"));
  FromHandset(IWU_PRIMITIVE, CC_SETUP_prim);
  Keys("300");
  Advance(4s);
  ASSERT_TRUE(iwu_.Await(IWU_PRIMITIVE, CC_CONNECT_prim));
  ASSERT_TRUE(RunUntil([&] { return baresip.Printed("got re-INVITE (SDP Offer)"); })) << baresip.Output();
  EXPECT_TRUE(baresip.Printed("connectivity check is complete"));
  const int port = BaresipsPort(baresip);
  EXPECT_TRUE(WaitUntil([&] {
    return capture.Printed(Format("remote-candidates:1 192.168.0.1 %d 2 192.168.0.1 %d", port, port + 1));
  })) << capture.Output();
  // The new offer has had its answer, a success that is acknowledged like the first.
  const sip::SipCall& call = *sip::SipEndpointFind(ppid_)->active_call;
  EXPECT_TRUE(RunUntil([&] { return call.state == sip::SipCallState::ActiveCall; }));
  // One ACK belongs to the first INVITE and one to the new offer.
  EXPECT_GE(TimesLogged("send(101): ACK "), 2U);
  // The single digit matches the whole class of responses, such as 488 or 500.
  EXPECT_FALSE(Logged("recv(101): SIP/2.0 4") || Logged("recv(101): SIP/2.0 5"));
  EXPECT_EQ(call.remote_media.address.port(), port);
  FromHandset(IWU_PRIMITIVE, CC_RELEASE_prim);
  EXPECT_TRUE(RunUntil([&] { return baresip.Printed("session closed"); }));
  ExpectAllReleased();
}

}  // namespace
}  // namespace test
