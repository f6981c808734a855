// What the transaction layer does for a call by itself: redirects, retries, repeats and dialog events.
#include "server/sip/transaction/requests.h"
#include "server/sip/transaction/transaction.h"
#include "server/sipcall/xml_path.h"
#include "tests/server/sip_calls/sip_call_test.h"

namespace test {
namespace {

class CallTransactions : public SipCallTest {
 protected:
  // For ready-made text, which lets a test deliver exactly the same message twice. It settles
  // before returning, so the reaction can be looked for at once.
  void Deliver(const std::string& message) {
    peer_->Send(message, sip::kSipPort);
    Settle();
  }
};

TEST_F(CallTransactions, RedirectIsFollowedButNotBack) {
  Boot();
  Deliver(SipResponse(Dial(), "302 Moved", "Contact: <sip:400@example.com>\r\n"));
  const std::string second = Expect("INVITE sip:400@example.com");
  // The new INVITE names the target that was left, 200, with the 302 as its cause. This is the
  // trail against which a further redirect can be checked.
  EXPECT_EQ(HeaderOf(second, "History-Info"),
            "<sip:200@example.com;user=phone?Reason=SIP;cause=302>;index=1");
  // The chain would be 200, 400, 200. As 200 has been tried already, no third INVITE goes out and
  // the call attempt ends with the logged loop.
  Deliver(SipResponse(second, "302 Moved", "Contact: <sip:200@example.com>\r\n"));
  EXPECT_EQ(Sent("INVITE"), "");
  EXPECT_TRUE(Logged("Loop detected sip:200@example.com"));
}

TEST_F(CallTransactions, RefusedCredentialsAreGivenUp) {
  Boot();
  int sent = 0;
  // Each INVITE is refused with the same challenge until no further one comes. The bound of 50
  // only stops a test that would otherwise run for ever; the expected 18 are the first INVITE and
  // 17 retries.
  for (std::string invite = Dial(); !invite.empty() && sent < 50; invite = Sent("INVITE"), ++sent)
    Deliver(SipResponse(invite, "407 Who", "Proxy-Authenticate: Digest realm=\"r\", nonce=\"n\"\r\n"));
  EXPECT_EQ(sent, 18);
  EXPECT_EQ(Display(), "4 Who");
}

// The ACK of a refusal goes again, as it was, for each repeat of the refusal; signed anew it would carry a
// fresh cnonce, or the next NTLM or TLS-DSK sequence number, each time.
TEST_F(CallTransactions, AnAckSentAgainIsTheSameAck) {
  Boot();
  Deliver(SipResponse(Dial(), "407 Who",
                      "Proxy-Authenticate: Digest realm=\"r\", nonce=\"n\", qop=\"auth\"\r\n"));
  // This ACK belongs to the 407. It is taken here so that the next one found is the ACK of the
  // 486.
  Expect("ACK");
  const std::string invite = Expect("INVITE");
  ASSERT_THAT(HeaderOf(invite, "Proxy-Authorization"), HasSubstr("cnonce="));
  // Kept as a string because the refusal must be repeated unchanged; the ACK is then compared as a
  // whole, cnonce included.
  const std::string busy = SipResponse(invite, "486 Busy Here");
  Deliver(busy);
  const std::string ack = Expect("ACK");
  EXPECT_THAT(HeaderOf(ack, "Proxy-Authorization"), HasSubstr("cnonce="));
  Deliver(busy);
  EXPECT_EQ(Expect("ACK"), ack);
}

TEST_F(CallTransactions, GlareIsRetriedForALimitedTime) {
  Boot();
  Reply(Dial(), "491 Request Pending");
  const std::string second = Expect("INVITE");
  // A provisional answer stops the repeats of an INVITE sent over UDP. Without it, repeats from
  // the next 16 seconds would be found by the check that no new INVITE is sent.
  Reply(second, "100 Trying");
  Advance(16s);
  // The first 491 led to a new INVITE. The same answer 16 seconds later does not: the call fails
  // and its reason phrase is displayed.
  Reply(second, "491 Request Pending");
  EXPECT_EQ(Sent("INVITE"), "");
  EXPECT_EQ(Display(), "4 Request Pending");
}

TEST_F(CallTransactions, AnswerToAnInviteThatWasGivenUpInSilenceIsHungUp) {
  Boot();
  const std::string invite = Dial();
  HangUp();
  Advance(2s);
  // No provisional answer has come, and until one does SIP allows no CANCEL. The INVITE must not
  // be repeated either; the joined strings are empty only if both are.
  EXPECT_EQ(Sent("CANCEL") + Sent("INVITE"), "");
  Accept(invite);
  // The late 200 has set up a dialog at the far end, which would stay open there if it were merely
  // ignored.
  Expect("BYE");
}

// Given-up INVITEs are remembered for their late answers up to one for each user the system can have;
// beyond that the oldest is forgotten.
TEST_F(CallTransactions, GivenUpInvitesAreKeptForALateAnswerUpToALimit) {
  // With the first call this makes 4097 given-up INVITEs, one more than are kept, so exactly the
  // first one is forgotten.
  constexpr int kKept = 4096;
  Boot();
  const std::string first = Dial();
  HangUp();
  std::string last;
  for (int call = 0; call < kKept; ++call) {
    last = Dial();
    HangUp();
  }
  // Longer than the 32 seconds, 64 times 500 ms, after which SIP lets an unanswered INVITE time
  // out. The late answers thus meet the remembered INVITEs and not running transactions.
  Advance(33s);
  Reply(first, "200 OK", Sdp());
  // The answer to the forgotten INVITE matches nothing and draws neither ACK nor BYE, while the
  // last one still gets both.
  EXPECT_EQ(Sent("ACK") + Sent("BYE"), "");
  Reply(last, "200 OK", Sdp());
  Expect("ACK");
  Expect("BYE");
}

TEST_F(CallTransactions, OkIsRepeatedUntilItsAckAndARepeatedInviteIsNoNewCall) {
  Boot();
  Leg leg = Invite();
  PickUp();
  const std::string ok = Expect("SIP/2.0 200");
  // The same INVITE again, closed with an empty body: it must be recognised as a repeat and leave
  // the count at one call.
  Deliver(leg.invite + "Content-Length: 0\r\n\r\n");
  EXPECT_EQ(CallCount(), 1U);
  // 500 ms is SIP's first interval for repeating a 200. The repeat must equal the first in full;
  // once ExpectOk has dealt with it, a whole minute brings no other.
  Advance(500ms);
  EXPECT_EQ(ExpectOk(leg), ok);
  Advance(1min);
  EXPECT_EQ(Sent("SIP/2.0 200"), "");
}

TEST_F(CallTransactions, RouteSetIsFollowedLooselyOrStrictly) {
  Boot();
  // With ;lr the first proxy routes loosely: the BYE is addressed to the peer and the proxy heads
  // the Route. Without it the proxy's own URI becomes the request URI, and the Route begins with
  // the second proxy, far.
  for (const std::string flag : {";lr", ""}) {
    Leg leg =
        Invite(Sdp(), "Record-Route: <sip:127.0.0.1:5070" + flag + ">, <sip:far@127.0.0.1:5070;lr>\r\n");
    PickUp();
    ExpectOk(leg);
    HangUp();
    // The space after the port makes the match cover the whole request URI, so a parameter left on
    // it would fail the test.
    const std::string bye = Expect(flag.empty() ? "BYE sip:127.0.0.1:5070 " : "BYE sip:peer@");
    EXPECT_EQ(HeaderOf(bye, "Route"),
              flag.empty() ? "<sip:far@127.0.0.1:5070;lr>" : "<sip:127.0.0.1:5070;lr>");
  }
}

TEST_F(CallTransactions, ReferCannotSmuggleHeadersIntoOurInvite) {
  Boot();
  Leg leg = PlaceCall();
  // Headers inside the URI are percent-encoded: a%3Bto-tag%3Db decodes to a;to-tag=b, and %0D%0A
  // to a line break that would start a header of its own. Replaces is the one expected in the
  // INVITE. The values of the others contain "evil", so a single search covers them.
  Request(leg, "REFER",
          "Refer-To: "
          "<sip:400@example.com?Replaces=a%3Bto-tag%3Db&route=evil&v=evil&X-A=b%0D%0AVia:%20evil&To=evil"
          "&P-Asserted-Identity=%3Csip:evil@example.com%3E&Priority=emergency-evil"
          "&Record-Route=%3Csip:evil.example.com%3E&X-Custom=evil>\r\n");
  const std::string invite = Expect("INVITE sip:400@example.com ");
  EXPECT_EQ(HeaderOf(invite, "Replaces"), "a;to-tag=b");
  EXPECT_THAT(invite, Not(HasSubstr("evil")));
}

// Only a call that has sent a REFER takes news of one: anybody else in the dialog is refused, and the call
// goes on.
TEST_F(CallTransactions, NotifyOfAReferThatWasNeverSentLeavesTheCall) {
  Boot();
  Leg leg = PlaceCall();
  Request(leg, "NOTIFY", "Event: refer\r\nSubscription-State: terminated;reason=noresource\r\n",
          "SIP/2.0 200 OK\r\n", "message/sipfrag");
  Expect("SIP/2.0 481");
  EXPECT_EQ(Sent("BYE"), "");
  EXPECT_FALSE(Down(PBX_CC_RELEASE_prim));
  ASSERT_TRUE(endpoint().active_call);
  EXPECT_EQ(endpoint().active_call->state, sip::SipCallState::ActiveCall);
  EXPECT_FALSE(Logged("unexpected state"));
}

TEST_F(CallTransactions, BareAlertInfoAndDiversionReachTheHandset) {
  ConfigSetBool("sip.allow_auto_offhook", true);
  Boot();
  // Unusual but accepted forms: Alert-Info without angle brackets, Call-Info with nothing but a
  // parameter, and Diversion with parameters both inside and outside the brackets. Just 555 may
  // remain of the last.
  Invite(Sdp(),
         "Alert-Info: internal\r\nCall-Info: ;answer-after=0\r\nDiversion: "
         "<sip:555@example.com;x=y>;reason=busy\r\n");
  const Signal setup = Down(PBX_CC_SETUP_prim);
  EXPECT_EQ(setup.As<PbxCcSetup>()->alert_kind, sip::kAlertInternal);
  EXPECT_EQ(setup.As<PbxCcSetup>()->alert_param[0], sip::kAutoAnswer);
  EXPECT_EQ(setup.As<PbxCcSetup>()->called_number.view(), "555");
}

TEST_F(CallTransactions, SeveralBodiesBecomeAMultipart) {
  Boot();
  PlaceCall();
  // SendInvite is called straight from the test, so the scope makes it run as the protocol
  // handler, and the transaction layer is then run by hand.
  const ProcessScope scope{PROTOCOL_HANDLER_PROCESS_ID};
  SendInvite(*endpoint().active_call, {},
             {{sip::kSdpType, "v=0"}, {"application/pidf+xml", "<a/>", {{"Content-ID", "here"}}}});
  sip::SipTransactionRun();
  const sip::Message invite = sip::ParseMessage(Expect("INVITE"));
  ASSERT_TRUE(invite);
  EXPECT_THAT(sip::ContentTypeOf(*invite), StartsWith("multipart/mixed"));
  EXPECT_EQ(osip_list_size(&invite->bodies), 2);
  // The SDP is still found by BodyOf although it is now one part of two.
  EXPECT_EQ(sip::BodyOf(*invite), "v=0");
}

TEST_F(CallTransactions, DialogSubscriberFollowsTheCall) {
  Boot();
  Leg watcher = NewLeg();
  Request(watcher, "SUBSCRIBE", "Event: dialog\r\n");
  Expect("SIP/2.0 200");
  Leg leg = NewLeg();
  // These characters may not stand as they are in an XML attribute. The call ID read back below
  // must equal this one, so it has to be escaped in the document.
  leg.call_id = "a<\"b";
  Request(leg, "INVITE", "", Sdp());
  PickUp();
  ExpectOk(leg);

  std::string states;
  // Versions must start at 0 and rise by one with each NOTIFY; the loop ends when none is left.
  for (int version = 0;; ++version) {
    const std::string notify = Sent("NOTIFY");
    if (notify.empty()) break;
    const std::string body = notify.substr(notify.find("<?xml"));
    std::optional<std::string> number, call_id, state;
    // At least the version must be found. The first document has no dialog element, so its call ID
    // and state stay unset, which value_or allows for.
    ASSERT_GT(sip::XmlPathParse(body, {{"dialog-info.@version", number},
                                       {"dialog-info.dialog.@call-id", call_id},
                                       {"dialog-info.dialog.state", state}}),
              0)
        << body;
    EXPECT_EQ(number, std::to_string(version));
    EXPECT_EQ(call_id.value_or(leg.call_id), leg.call_id);
    states += state.value_or("none") + ' ';
  }
  // The whole string has to match, for instance "none early confirmed ": repeats of a state are
  // allowed, but no step back.
  EXPECT_THAT(states, testing::MatchesRegex("none (early )+(confirmed )+"));
}

}  // namespace
}  // namespace test
