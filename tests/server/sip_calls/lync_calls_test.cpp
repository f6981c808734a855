// Lync calls: joining a conference through its focus, and the quality report at a call's end.
#include "server/sipcall/endpoint/endpoint.h"
#include "server/sipcall/lync/lync.h"
#include "server/sipcall/xml_path.h"
#include "tests/server/sip_calls/sip_call_test.h"

namespace test {
namespace {

// Runs calls of an endpoint in Lync mode against a peer that plays the conference focus, the other
// party and the registrar. To join a conference, the endpoint answers an invitation, sends the
// focus a CCCP INVITE, subscribes to the conference and learns from a NOTIFY which audio-video
// unit to call. Join, Subscribed and Notify take these steps in that order, each working from the
// message that the step before gave, and the endpoint's conference variant holds the state
// reached. The other tests use ordinary calls for relay credentials, quality reports and route
// sets, and one checks codec names without a call.
constexpr char kInvitationType[] = "application/ms-conf-invite+xml";
constexpr char kConferenceInfoType[] = "application/conference-info+xml";
// The tests that call into the SIP code or change the endpoint directly do so in the scope of this
// process, and signals for it are sent to the same id.
constexpr ProcessId kSip = PROTOCOL_HANDLER_PROCESS_ID;
constexpr char kFocus[] = "sip:boss@example.com;gruu;opaque=app:conf:focus:id:K7";

// Both arguments are whole XML elements, and an empty string leaves the element out, as the
// refusal test needs.
std::string Invitation(const std::string& focus, const std::string& audio) {
  return "<Conferencing version=\"2.0\">" + focus + "<subject>Plans</subject><im available=\"true\"/>" +
         audio + "</Conferencing>";
}

// The entries are whole elements made by Entry, put one after another. Their order matters, as the
// endpoint takes the first that fits.
std::string ConferenceInfo(const std::string& entries) {
  return "<conference-info xmlns=\"urn:ietf:params:xml:ns:conference-info\" entity=\"" + std::string{kFocus} +
         "\" state=\"full\" version=\"1\"><conference-description><conf-uris>" + entries +
         "</conf-uris></conference-description></conference-info>";
}

// The values go in as they are, so a caller must pass text that needs no XML escaping.
std::string Entry(const std::string& uri, const std::string& purpose) {
  return "<entry><uri>" + uri + "</uri><display-text>x</display-text><purpose>" + purpose +
         "</purpose></entry>";
}

class LyncCalls : public SipCallTest {
 protected:
  // Lync is enabled before Boot, so that the endpoint starts in that mode.
  void SetUp() override {
    ConfigSetBool("sip.lync.enable", true);
    Boot();
  }

  // The invitation, answered on the handset: gives the CCCP INVITE.
  std::string Join() {
    Leg invitation = NewLeg();
    Request(invitation, "INVITE", "",
            Invitation(Format("<focus-uri>%s</focus-uri>", kFocus), "<audio available=\"true\"/>"),
            kInvitationType);
    EXPECT_TRUE(Sent("SIP/2.0 100").size());
    // The conference is set up as soon as the invitation has come, before the handset answers.
    EXPECT_TRUE(std::holds_alternative<sip::LyncConf>(endpoint().conference));
    PickUp();
    ExpectOk(invitation);
    // Kept so that a test can tell by the Call-ID that the later BYE ends the invitation's call
    // and not another.
    invitation_ = invitation;
    return Expect("INVITE sip:boss@example.com");
  }

  // Accepts the CCCP INVITE: gives the conference SUBSCRIBE.
  std::string Subscribed(const std::string& cccp) {
    // The focus answers with a CCCP response of its own.
    const std::string body =
        "<response xmlns=\"urn:ietf:params:xml:ns:cccp\" requestId=\"0\" code=\"success\"/>";
    // The tag makes the answer establish a dialog. Notify uses the same tag for the dialog of the
    // subscription.
    std::string to = HeaderOf(cccp, "To") + ";tag=focus";
    // Written out by hand because the body is CCCP and not SDP. Via, From, Call-ID and CSeq are
    // copied from the request, without which the endpoint could not match the answer to its
    // INVITE.
    peer_->Send("SIP/2.0 200 OK\r\nVia: " + HeaderOf(cccp, "Via") + "\r\nFrom: " + HeaderOf(cccp, "From") +
                    "\r\nTo: " + to + "\r\nCall-ID: " + HeaderOf(cccp, "Call-ID") +
                    "\r\nCSeq: " + HeaderOf(cccp, "CSeq") +
                    "\r\nContact: <sip:focus@127.0.0.1:5070>\r\nContent-Type: application/cccp+xml\r\n" +
                    Format("Content-Length: %zu\r\n\r\n", body.size()) + body,
                sip::kSipPort);
    // The ACK goes to the Contact given in the answer, not to the URI that was first invited.
    Expect("ACK sip:focus@");
    return Expect("SUBSCRIBE sip:boss@example.com");
  }

  void Notify(const std::string& subscribe, const std::string& info) {
    // The NOTIFY runs against the direction of the SUBSCRIBE, so the two addresses change places:
    // the SUBSCRIBE's To, with the focus's tag added, is now the sender.
    Leg leg{HeaderOf(subscribe, "Call-ID"), HeaderOf(subscribe, "To") + ";tag=focus",
            HeaderOf(subscribe, "From")};
    Request(leg, "NOTIFY", "Event: conference\r\nSubscription-State: active;expires=3600\r\n", info,
            kConferenceInfoType);
  }

  // std::get throws if the endpoint has no Lync conference, so a lost conference fails the test
  // too.
  sip::LyncConfState ConferenceState() { return std::get<sip::LyncConf>(endpoint().conference).state; }

  Leg invitation_;
};

TEST_F(LyncCalls, InvitationJoinsThroughTheFocusAndCallsTheAudioVideoUnit) {
  const std::string cccp = Join();
  EXPECT_EQ(HeaderOf(cccp, "Content-Type"), "application/cccp+xml");
  EXPECT_THAT(cccp, HasSubstr("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n<request "
                              "xmlns=\"urn:ietf:params:xml:ns:cccp\""));
  // The focus URI, parameters included, stands both as the receiver of the request and as the
  // conference's key, while the sender is the endpoint's own address.
  EXPECT_THAT(cccp,
              HasSubstr(Format("C3PVersion=\"1\" to=\"%s\" from=\"sip:101@example.com\" requestId=\"0\">\r\n"
                               "  <addUser>\r\n    <conferenceKeys confEntity=\"%s\"/>\r\n",
                               kFocus, kFocus)));
  EXPECT_THAT(cccp, HasSubstr("        <ci:entry>attendee</ci:entry>\r\n"));
  EXPECT_THAT(cccp, HasSubstr("entity=\"{" + sip::SipEndpointGetInstanceId(endpoint()) + "}\">\r\n"));
  EXPECT_THAT(cccp, HasSubstr(">false</msci2:lobby-capable>\r\n"));
  EXPECT_EQ(ConferenceState(), sip::LyncConfState::LyncConfInviteCCCPPending);

  const std::string subscribe = Subscribed(cccp);
  EXPECT_EQ(HeaderOf(subscribe, "Event"), "conference");
  // The SUBSCRIBE names no duration; the 3600 seconds come from the focus, in the NOTIFY.
  EXPECT_EQ(HeaderOf(subscribe, "Expires"), "");
  EXPECT_EQ(ConferenceState(), sip::LyncConfState::LyncConfNotifyWait);

  // A document without an audio-video entry, or not well-formed, or whose unit is not a SIP URI, changes
  // nothing.
  Notify(subscribe, ConferenceInfo(Entry("sip:boss@example.com;gruu;opaque=app:conf:chat:id:K7", "chat")));
  Notify(subscribe, ConferenceInfo(Entry("http://example.com/av", "audio-video")));
  // The URI and the purpose can both be read here before the error, a purpose element that is
  // never closed, yet the document as a whole must be rejected.
  Notify(subscribe,
         "<conference-info><conference-description><conf-uris><entry><uri>sip:av@x</uri>"
         "<purpose>audio-video</conf-uris>");
  EXPECT_TRUE(Logged("Conference failed to extract audio-video uri"));
  EXPECT_EQ(ConferenceState(), sip::LyncConfState::LyncConfNotifyWait);
  EXPECT_EQ(Sent("BYE"), "");

  Notify(subscribe,
         ConferenceInfo(Entry("sip:boss@example.com;gruu;opaque=app:conf:chat:id:K7", "chat") +
                        Entry("sip:boss@example.com;gruu;opaque=app:conf:audio-video:id:K7", "Audio-Video") +
                        Entry("sip:other@example.com", "audio-video")));
  // Once the unit is known, the invitation's call has done its work and is ended, and the audio
  // gets a call of its own.
  const std::string bye = Expect("BYE");
  EXPECT_EQ(HeaderOf(bye, "Call-ID"), invitation_.call_id);
  const std::string media = Expect("INVITE sip:boss@example.com;gruu;opaque=app:conf:audio-video:id:K7");
  EXPECT_THAT(media, HasSubstr("m=audio "));
  EXPECT_EQ(ConferenceState(), sip::LyncConfState::LyncConfInviteMediaPending);

  // Once the media call is under way, conference information is only taken note of.
  Notify(subscribe, ConferenceInfo(Entry("sip:later@example.com", "audio-video")));
  EXPECT_EQ(Sent("INVITE"), "");
  // The answer with SDP completes the media call, and only now does the conference count as
  // active.
  Reply(media, "200 OK", Sdp());
  Expect("ACK");
  EXPECT_EQ(ConferenceState(), sip::LyncConfState::LyncConfActive);
}

// A focus that is absent, has no scheme or is not a SIP URI gives 400. With a good focus, audio
// that is absent or marked unavailable gives 488.
TEST_F(LyncCalls, InvitationWithoutFocusOrAudioIsRefused) {
  const struct {
    std::string body;
    const char* status;
  } cases[] = {
      {Invitation("", "<audio available=\"true\"/>"), "SIP/2.0 400"},
      {Invitation("<focus-uri>K7</focus-uri>", "<audio available=\"true\"/>"), "SIP/2.0 400"},
      {Invitation("<focus-uri>http://example.com/K7</focus-uri>", "<audio available=\"true\"/>"),
       "SIP/2.0 400"},
      {Invitation(Format("<focus-uri>%s</focus-uri>", kFocus), "<audio available=\"false\"/>"),
       "SIP/2.0 488"},
      {Invitation(Format("<focus-uri>%s</focus-uri>", kFocus), ""), "SIP/2.0 488"},
  };
  for (const auto& [body, status] : cases) {
    Leg leg = NewLeg();
    Request(leg, "INVITE", "", body, kInvitationType);
    EXPECT_NE(Sent(status), "") << body;
    EXPECT_FALSE(std::holds_alternative<sip::LyncConf>(endpoint().conference)) << body;
    // The refusal comes without the handset having been rung.
    EXPECT_FALSE(Down(PBX_CC_SETUP_prim)) << body;
    // Leaves no message behind that the next case could take for its own.
    ExpectNothingLeft();
  }
  EXPECT_TRUE(Logged("Conference failed to extract focus uri"));
}

TEST_F(LyncCalls, RelayCredentialsGoWithTheNextAllocation) {
  {
    // The credentials are handed over by a direct call, so the scope makes it run as the SIP
    // process. It ends before Dial.
    const ProcessScope scope{kSip};
    sip::LyncRecvMediaRelayCredentials(
        endpoint(),
        "<response xmlns=\"http://schemas.microsoft.com/2006/09/sip/mrasp\"><credentialsResponse>"
        "<credentials><username>relay&amp;user</username><password>secret</password><duration>480</duration>"
        "</credentials><mediaRelayList><mediaRelay><location>internet</location>"
        "<directIPAddress>10.1.2.3</directIPAddress><udpPort>3478</udpPort></mediaRelay></mediaRelayList>"
        "</credentialsResponse></response>");
  }
  // Dialling makes the endpoint ask for a media channel, and the fixture keeps that request in
  // allocation_.
  Dial();
  EXPECT_EQ(q_sockaddr_to_str(allocation_.turn.server), "10.1.2.3:3478");
  // The response lists a single relay address with a UDP port, so the second server stays unset,
  // with port 0.
  EXPECT_EQ(allocation_.turn.second_server.port(), 0);
  // The name arrives as relay&amp;user and has to be unescaped before it is used.
  EXPECT_EQ(allocation_.turn.username.view(), "relay&user");
  EXPECT_EQ(allocation_.turn.password.view(), "secret");
}

TEST_F(LyncCalls, CallEndReportsItsMediaQuality) {
  // Takes over the media side's answer to the freeing of a session, so that the confirmation
  // carries known statistics for the report to show.
  media_.On(MEDIA_RESOURCE_MANAGE_PRIMITIVE, MR_SESSION_FREE_req, [this](Signal request) {
    auto cfm = NewSignal<MrSessionFreeCfm>();
    // The request's context is handed back, so that the confirmation can be matched to the session
    // it belongs to.
    cfm->context = request.As<MrSessionFreeReq>()->context;
    MrRtcpStatistics& statistics = cfm->statistics;
    statistics.incoming = {.ssrc = 0x1234,
                           .codec = 2,
                           .payload_type = 8,
                           .rate = 8000,
                           .packets = 1503,
                           .lost = 3,
                           .lost_rate = 0.25,
                           .lost_rate_max = 0.5,
                           .jitter = 12,
                           .jitter_max = 40};
    statistics.jitter_sd = 1.5;
    statistics.outgoing = {
        .ssrc = 0x5678, .codec = 2, .payload_type = 8, .rate = 8000, .packets = 1498, .lost_rate = 0.125};
    statistics.roundtrip = 31;
    // This handler answers the request itself, so it also lowers the fixture's session count.
    --sessions_;
    SendSignal(std::move(cfm), kSip);
  });
  {
    const ProcessScope scope{kSip};
    endpoint().qos_uri = sip::ParseUri("sip:qoe@example.com;transport=udp");
  }
  const std::string invite = Dial();
  Accept(invite);
  HangUp();
  Reply(Expect("BYE"), "200 OK");
  // The report is sent when the call is over, to the URI set as qos_uri above.
  const std::string service = Expect("SERVICE sip:qoe@example.com");
  EXPECT_EQ(HeaderOf(service, "Content-Type"), "application/vq-rtcpxr+xml");
  // Skips the four characters of the blank line that ends the headers, leaving the XML alone.
  const std::string report = service.substr(service.find("\r\n\r\n") + 4);
  EXPECT_THAT(report, StartsWith("<?xml version=\"1.0\"?>"));

  std::optional<std::string> session, caller, inbound, outbound, codec, loss, outbound_loss, sd, agent;
  const std::string media = "VQReportEvent.VQSessionReport.MediaLine.";
  // Nine paths are asked for and all must be found. An "@" in a path names an attribute instead of
  // an element.
  EXPECT_GE(
      sip::XmlPathParse(report, {{"VQReportEvent.VQSessionReport.@SessionId", session},
                                 {"VQReportEvent.VQSessionReport.DialogInfo.Caller", caller},
                                 {"VQReportEvent.VQSessionReport.DialogInfo.RemoteUserAgent", agent},
                                 {media + "InboundStream.Network.Utilization.Packets", inbound},
                                 {media + "OutboundStream.Network.Utilization.Packets", outbound},
                                 {media + "InboundStream.Payload.Audio.PayloadDescription", codec},
                                 {media + "InboundStream.Network.PacketLoss.LossRate", loss},
                                 {media + "InboundStream.Network.Jitter.v3:InterArrivalSD", sd},
                                 {media + "OutboundStream.Network.PacketLoss.LossRate", outbound_loss}}),
      9);
  const std::string call_id = HeaderOf(invite, "Call-ID");
  const std::string from = HeaderOf(invite, "From");
  // The session id is built from the dialog: the Call-ID, the tag from the INVITE's From and the
  // peer's own tag.
  EXPECT_EQ(session,
            Format("%s;from-tag=%s;to-tag=peer", call_id.c_str(), Between(from, "tag=", ";").c_str()));
  EXPECT_EQ(caller, "true");
  EXPECT_EQ(agent, "?");
  EXPECT_EQ(inbound, "1503");
  EXPECT_EQ(outbound, "1498");
  // Codec 2 in the statistics is reported by name, as LyncCodecName gives it.
  EXPECT_EQ(codec, "PCMA");
  // The figures are compared as text, and the fields differ in form: the inbound loss rate 0.25 is
  // written short, while the jitter deviation 1.5 and the outbound rate 0.125 have six decimals.
  EXPECT_EQ(loss, "0.25");
  EXPECT_EQ(sd, "1.500000");
  EXPECT_EQ(outbound_loss, "0.125000");
  // The stream's id is its SSRC in decimal: 0x1234 is 4660.
  EXPECT_THAT(report, HasSubstr("<InboundStream Id=\"4660\">"));
  // The statistics give a round trip of 31 but no maximum, which therefore shows as 0.
  EXPECT_THAT(report, HasSubstr("<Delay><RoundTrip>31</RoundTrip><RoundTripMax>0</RoundTripMax></Delay>"));

  // Without a QoS service there is no report.
  {
    const ProcessScope scope{kSip};
    endpoint().qos_uri.reset();
  }
  Accept(Dial());
  HangUp();
  Reply(Expect("BYE"), "200 OK");
  EXPECT_EQ(Sent("SERVICE"), "");
}

// A registration notification means that the pool has moved the user: the routes that its calls learnt lead
// to the old front end, so later requests in those dialogs go straight to the remote target.
TEST_F(LyncCalls, RegistrationNotificationEmptiesTheRoutesOfTheCalls) {
  Leg call = NewLeg();
  // The Record-Route puts one entry into the route set of the dialog, which the notification has
  // to remove.
  Request(call, "INVITE", "Record-Route: <sip:fe1.example.com;lr>\r\n", Sdp());
  PickUp();
  ExpectOk(call);
  ASSERT_TRUE(endpoint().active_call && endpoint().active_call->dialog);
  EXPECT_EQ(osip_list_size(&endpoint().active_call->dialog->route_set), 1);

  // It comes in the dialog of the registration.
  Leg registrar{endpoint().register_call_id, "<sip:101@example.com>;tag=registrar", "<sip:101@example.com>"};
  // An empty Call-ID would put the NOTIFY outside the registration's dialog, and the test would no
  // longer show what it is meant to.
  ASSERT_NE(registrar.call_id, "");
  Request(registrar, "NOTIFY", "Event: registration-notify\r\n");
  Expect("SIP/2.0 200");
  // The endpoint registers anew at once, as well as emptying the route set of the call in
  // progress.
  Expect("REGISTER");
  EXPECT_EQ(osip_list_size(&endpoint().active_call->dialog->route_set), 0);

  HangUp();
  // With no route left, the BYE is addressed to the peer's Contact and has no Route header, but
  // stays in the same dialog.
  const std::string bye = Expect("BYE sip:peer@127.0.0.1:5070");
  EXPECT_EQ(HeaderOf(bye, "Route"), "");
  EXPECT_EQ(HeaderOf(bye, "Call-ID"), call.call_id);
}

// The argument is a single codec bit, not an index or a payload type. A bit without a name, such
// as 4, and zero both give "unknown", so the result can go into a report as it is.
TEST(LyncCodecNames, FollowTheMediaResourceBits) {
  const std::pair<uint32_t, const char*> names[] = {{2, "PCMA"},    {1, "PCMU"},    {64, "g726"},
                                                    {1024, "g729"}, {4, "unknown"}, {0, "unknown"}};
  for (const auto& [bit, name] : names) EXPECT_STREQ(sip::LyncCodecName(bit), name) << bit;
}

}  // namespace
}  // namespace test
