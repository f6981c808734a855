// Working with Cisco's call manager.
#include "proto/signal/app_ss.h"
#include "server/sipcall/endpoint/subscriptions.h"
#include "tests/server/sip_calls/sip_call_test.h"

namespace test {
namespace {

// Runs a handset's calls with the endpoint in call manager mode, while the test's peer plays the
// call manager. Dialling gives an INVITE, whose Call-ID then names the call in what the peer
// sends: remote-control REFERs and key-press subscriptions. The tests look at the answers on the
// wire, at the signals that go down to the handset and at the endpoint's own state. The
// registration is answered before a test body starts, so that its REGISTER does not lie among the
// messages that the test expects.
class Cucm : public SipCallTest {
 protected:
  // The environment variable and the feature codes are set before Boot, so that the server starts
  // with them.
  Cucm() {
    setenv("VXR5400_CUCM", "1", 1);
    ConfigSetBool("feature_codes.enable", true);
    Boot();
    Reply(Expect("REGISTER"), "200 OK");  // the call manager is the registrar
  }

  // Each request comes on a new leg, outside the dialog of the call it is about, so the callid
  // element in the body alone says which call is meant. The request's name is used as the XML
  // element around the dialog id and the extra fields. The answer is left to the caller to expect.
  void RemoteControl(const std::string& request, const std::string& call_id, const std::string& fields = "") {
    Leg leg = NewLeg();
    Request(leg, "REFER", "",
            "<x-cisco-remotecc-request><" + request + "><dialogid><callid>" + call_id +
                "</callid></dialogid>" + fields + "</" + request + "></x-cisco-remotecc-request>",
            "application/x-cisco-remotecc-request+xml");
  }

  // The handset is asked for a code, and enters 1234 while a subscription with that pattern waits for it.
  void EnterCode(const std::string& pattern) {
    const std::string invite = Dial();
    const std::string call_id = HeaderOf(invite, "Call-ID");
    // A provisional answer keeps the call unestablished while the code is asked for.
    Reply(invite, "183 Session Progress");
    SipEndpointDropHandsetMessage(endpoint());  // the idle text, which no messaging service takes here
    RemoteControl("digitcodereq", call_id);
    RemoteControl("statuslineupdatereq", call_id,
                  "<action>notify_display</action><statustext>Code</statustext>");
    // The subscription has a dialog of its own and is tied to the call by the Event header, with
    // the Call-ID and the From tag of the INVITE.
    Leg subscription = NewLeg();
    Request(subscription, "SUBSCRIBE",
            "Expires: 600\r\nEvent: kpml;call-id=" + call_id +
                ";from-tag=" + Between(HeaderOf(invite, "From"), "tag=", ";") + "\r\n",
            "<kpml-request>" + pattern + "</kpml-request>", "application/kpml-request+xml");
    // The first NOTIFY only opens the subscription. It is answered here, so that the next one a
    // test sees reports digits.
    Reply(Expect("NOTIFY"), "200 OK");

    // The five bytes are the four digits and the terminating null.
    auto entry = NewSignal<MsfAsciiStrCfm>(wire::AsBytes({"1234", 5}));
    SetPpAddress(entry->header, PpidToPmid(ppid_));
    line_.Send(std::move(entry), PROTOCOL_HANDLER_PROCESS_ID);
  }
};

// The call manager that we are registered with may switch the forwarding; nobody else may.
TEST_F(Cucm, ForwardingIsSwitchedByTheRegistrarAlone) {
  const std::string body =
      "<x-cisco-remotecc-request><cfwdallupdate><linenumber>1</linenumber><fwdaddress>555</fwdaddress>"
      "</cfwdallupdate></x-cisco-remotecc-request>";
  UdpPeer outsider{5071, "127.0.0.2"};
  outsider.Send(SipRequest("REFER", "sip:101@127.0.0.1",
                           "Content-Type: application/x-cisco-remotecc-request+xml\r\n", body),
                sip::kSipPort);
  Settle();
  const auto refused = outsider.Receive(kPatience);
  ASSERT_TRUE(refused);
  EXPECT_THAT(refused->bytes, StartsWith("SIP/2.0 403"));
  EXPECT_EQ(endpoint().call_forward_mode, sip::CallForwardMode::kOff);

  // Nor by a Via that claims to have been received from the call manager's address.
  std::string claimed = SipRequest("REFER", "sip:101@127.0.0.1",
                                   "Content-Type: application/x-cisco-remotecc-request+xml\r\n", body);
  claimed.replace(claimed.find("192.0.2.9:9;rport"), 17, "127.0.0.2:5071;received=127.0.0.1;rport");
  outsider.Send(claimed, sip::kSipPort);
  Settle();
  EXPECT_EQ(endpoint().call_forward_mode, sip::CallForwardMode::kOff);
  const auto also_refused = outsider.Receive(kPatience);  // where it was truly sent from
  ASSERT_TRUE(also_refused);
  EXPECT_THAT(also_refused->bytes, StartsWith("SIP/2.0 403"));

  // The same body is now accepted, which shows that the sender and not the content was the ground
  // for the refusals.
  Leg registrar = NewLeg();
  Request(registrar, "REFER", "", body, "application/x-cisco-remotecc-request+xml");
  Expect("SIP/2.0 200");
  EXPECT_EQ(endpoint().call_forward_mode, sip::CallForwardMode::kUnconditional);
}

// Dialling **3 calls a service URI instead of a number. When the service fails with 480, the
// handset gets the release but no text on its display.
TEST_F(Cucm, PickupIsAServiceCallThatEndsSilently) {
  const std::string invite = Dial("**3");
  EXPECT_THAT(invite, StartsWith("INVITE sip:x-cisco-serviceuri-pickup@example.com "));
  Reply(invite, "480 Nothing To Pick Up");
  EXPECT_EQ(Display(), "");
  EXPECT_TRUE(Down(PBX_CC_RELEASE_prim));
}

TEST_F(Cucm, JoinSelectsJoinsAndRetrievesTheHeldCall) {
  const Leg held = PlaceCall();
  Leg active = Accept(DialSecond());
  Up(PBX_NG_JOIN_ind);
  // Two REFERs are expected in this order: Select names the held call, then Join names the active
  // one.
  for (const auto& [key, call_id] : {std::pair{"Select", held.call_id}, std::pair{"Join", active.call_id}}) {
    const std::string refer = Expect("REFER");
    EXPECT_EQ(Between(refer, "<softkeyevent>", "<"), key);
    EXPECT_EQ(Between(refer, "<callid>", "<"), call_id);
    Reply(refer, "202 Accepted");
  }
  // The call manager ends the active call, and the handset's join is then confirmed with the value
  // 1. The held call is left over and is retrieved by a re-INVITE under its own Call-ID.
  Request(active, "BYE");
  EXPECT_EQ(Down(PBX_NG_JOIN_res).As<PbxNgValue>()->value, 1);
  RemoteControl("holdretrievereq", held.call_id);
  EXPECT_EQ(HeaderOf(AcceptReInvite(), "Call-ID"), held.call_id);
  RemoteControl("playtonereq", held.call_id, "<tonetype>DtZipZip</tonetype>");
  EXPECT_EQ(Display(), "7 ");
  // A request name that the endpoint does not know is answered with 501.
  RemoteControl("somethingelse", held.call_id);
  Expect("SIP/2.0 501");
}

TEST_F(Cucm, RetrievingACallThatIsNotEstablishedIsRefusedAndChangesNothing) {
  const std::string invite = Dial();
  Reply(invite, "180 Ringing");
  RemoteControl("holdretrievereq", HeaderOf(invite, "Call-ID"));
  Expect("SIP/2.0 481");
  // The refused request must leave the ringing call as it was: still active, the only one, and not
  // cancelled.
  ASSERT_TRUE(endpoint().active_call);
  EXPECT_EQ(CallCount(), 1U);
  EXPECT_EQ(Sent("CANCEL"), "");
  EXPECT_FALSE(Logged("unexpected state"));
}

// With persist="persist" the subscription lives on after a match, so each digit that fits [x#*]
// gets a NOTIFY of its own. The handset entered only 1234; the endpoint adds the closing #.
TEST_F(Cucm, AuthorisationCodeIsNotifiedDigitByDigit) {
  EnterCode("<pattern persist=\"persist\"><regex>[x#*]</regex></pattern>");
  for (const char* digit : {"1", "2", "3", "4", "#"}) {
    const std::string notify = Expect("NOTIFY");
    EXPECT_EQ(Between(notify, "digits=\"", "\""), digit);
    // The next digit waits until the NOTIFY before it is answered.
    EXPECT_EQ(Sent("NOTIFY"), "");
    Reply(notify, "200 OK");
  }
  EXPECT_EQ(Sent("NOTIFY"), "");
}

// A one-shot report is a success, and it ends the subscription, which has nothing more to report.
TEST_F(Cucm, OneShotCodeIsReportedOnceAndEndsTheSubscription) {
  // Without persist the whole entry is gathered into one report, 1234 and the added # together.
  EnterCode("<pattern><regex>[x#*]</regex></pattern>");
  const std::string notify = Expect("NOTIFY");
  EXPECT_THAT(notify,
              AllOf(HasSubstr("code=\"200\""), HasSubstr("text=\"OK\""), HasSubstr("digits=\"1234#\"")));
  EXPECT_EQ(HeaderOf(notify, "Subscription-State"), "terminated;reason=noresource");
  Reply(notify, "200 OK");
  EXPECT_EQ(Sent("NOTIFY"), "");
  EXPECT_TRUE(endpoint().uas_subscriptions.empty());
}

TEST_F(Cucm, KeyPressSubscriptionOutlivesItsCall) {
  const std::string invite = Dial();
  const std::string call_id = HeaderOf(invite, "Call-ID");
  Accept(invite);
  Leg subscription = NewLeg();
  const std::string event = "Expires: 600\r\nEvent: kpml;call-id=" + call_id + "\r\n";
  // The regex tag holds an escaped "<", which has to come back escaped in the later report.
  Request(subscription, "SUBSCRIBE", event,
          "<kpml-request><pattern><regex tag=\"t&lt;\">[x#*]</regex></pattern></kpml-request>",
          "application/kpml-request+xml");
  // The To of the answer carries the endpoint's tag, which puts the second SUBSCRIBE into the same
  // dialog.
  subscription.to = HeaderOf(Expect("SIP/2.0 200"), "To");
  const std::string first = Expect("NOTIFY");
  EXPECT_THAT(first, Not(HasSubstr("kpml-response")));
  Reply(first, "200 OK");

  HangUp();
  Reply(Expect("BYE"), "200 OK");
  ASSERT_EQ(CallCount(), 0U);
  // This refresh has no body and comes after the call has gone. The report that follows still
  // carries the tag from the first body, so the pattern is kept with the subscription and not with
  // the call.
  Request(subscription, "SUBSCRIBE", event);
  Expect("SIP/2.0 200");
  const std::string notify = Expect("NOTIFY");
  EXPECT_THAT(notify, AllOf(HasSubstr("code=\"200\""), HasSubstr("tag=\"t&lt;\"")));
  Reply(notify, "200 OK");
}

// A record read a second time holds the second body's pattern alone.
TEST(KpmlPattern, IsReadAfresh) {
  sip::KpmlRequest kpml;
  sip::KpmlPatternParse(
      R"(<kpml-request><pattern interdigittimer="4000" persist="persist"><regex tag="a">x</regex></pattern>
         </kpml-request>)",
      kpml);
  // Shows that the first body did fill the record, without which the empty fields below would
  // prove nothing.
  ASSERT_EQ(kpml.tag, "a");
  sip::KpmlPatternParse(R"(<kpml-request><pattern interdigittimer="9000"><regex>[0-9]</regex></pattern>
                           </kpml-request>)",
                        kpml);
  EXPECT_EQ(kpml.inter_digit_timer, "9000");
  EXPECT_EQ(kpml.regex, "[0-9]");
  EXPECT_EQ(kpml.persist, std::nullopt);
  EXPECT_EQ(kpml.tag, std::nullopt);
}

}  // namespace
}  // namespace test
