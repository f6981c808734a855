// Lync calls: joining a conference through its focus, and the quality report at a call's end.
#include "server/sipcall/endpoint/endpoint.h"
#include "server/sipcall/lync/lync.h"
#include "tests/server/sip_calls/sip_call_test.h"

namespace test {
namespace {

constexpr char kInvitationType[] = "application/ms-conf-invite+xml";
constexpr char kConferenceInfoType[] = "application/conference-info+xml";
constexpr char kFocus[] = "sip:boss@example.com;gruu;opaque=app:conf:focus:id:K7";

std::string Invitation(const std::string& focus, const std::string& audio) {
  return "<Conferencing version=\"2.0\">" + focus + "<subject>Plans</subject><im available=\"true\"/>" + audio +
         "</Conferencing>";
}

std::string ConferenceInfo(const std::string& entries) {
  return "<conference-info xmlns=\"urn:ietf:params:xml:ns:conference-info\" entity=\"" + std::string{kFocus} +
         "\" state=\"full\" version=\"1\"><conference-description><conf-uris>" + entries +
         "</conf-uris></conference-description></conference-info>";
}

std::string Entry(const std::string& uri, const std::string& purpose) {
  return "<entry><uri>" + uri + "</uri><display-text>x</display-text><purpose>" + purpose + "</purpose></entry>";
}

class LyncCalls : public SipCallTest {
 protected:
  void SetUp() override {
    ConfigSetBool("sip.lync.enable", true);
    Boot();
  }

  // The invitation, answered on the handset: gives the CCCP INVITE.
  std::string Join() {
    Leg invitation = NewLeg();
    Request(invitation, "INVITE", "", Invitation(Format("<focus-uri>%s</focus-uri>", kFocus),
                                                 "<audio available=\"true\"/>"),
            kInvitationType);
    EXPECT_TRUE(Sent("SIP/2.0 100").size());
    EXPECT_TRUE(std::holds_alternative<sip::LyncConf>(endpoint().conference));
    PickUp();
    ExpectOk(invitation);
    invitation_ = invitation;
    return Expect("INVITE sip:boss@example.com");
  }

  // Accepts the CCCP INVITE: gives the conference SUBSCRIBE.
  std::string Subscribed(const std::string& cccp) {
    // The focus answers with a CCCP response of its own.
    const std::string body = "<response xmlns=\"urn:ietf:params:xml:ns:cccp\" requestId=\"0\" code=\"success\"/>";
    std::string to = HeaderOf(cccp, "To") + ";tag=focus";
    peer_->Send("SIP/2.0 200 OK\r\nVia: " + HeaderOf(cccp, "Via") + "\r\nFrom: " + HeaderOf(cccp, "From") +
                    "\r\nTo: " + to + "\r\nCall-ID: " + HeaderOf(cccp, "Call-ID") +
                    "\r\nCSeq: " + HeaderOf(cccp, "CSeq") +
                    "\r\nContact: <sip:focus@127.0.0.1:5070>\r\nContent-Type: application/cccp+xml\r\n" +
                    Format("Content-Length: %zu\r\n\r\n", body.size()) + body,
                sip::kSipPort);
    Expect("ACK sip:focus@");
    return Expect("SUBSCRIBE sip:boss@example.com");
  }

  void Notify(const std::string& subscribe, const std::string& info) {
    Leg leg{HeaderOf(subscribe, "Call-ID"), HeaderOf(subscribe, "To") + ";tag=focus", HeaderOf(subscribe, "From")};
    Request(leg, "NOTIFY", "Event: conference\r\nSubscription-State: active;expires=3600\r\n", info,
            kConferenceInfoType);
  }

  sip::LyncConfState ConferenceState() { return std::get<sip::LyncConf>(endpoint().conference).state; }

  Leg invitation_;
};

TEST_F(LyncCalls, InvitationJoinsThroughTheFocusAndCallsTheAudioVideoUnit) {
  const std::string cccp = Join();
  EXPECT_EQ(HeaderOf(cccp, "Content-Type"), "application/cccp+xml");
  EXPECT_THAT(cccp, HasSubstr("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n<request "
                              "xmlns=\"urn:ietf:params:xml:ns:cccp\""));
  EXPECT_THAT(cccp, HasSubstr(Format("C3PVersion=\"1\" to=\"%s\" from=\"sip:101@example.com\" requestId=\"0\">\r\n"
                                     "  <addUser>\r\n    <conferenceKeys confEntity=\"%s\"/>\r\n",
                                     kFocus, kFocus)));
  EXPECT_THAT(cccp, HasSubstr("        <ci:entry>attendee</ci:entry>\r\n"));
  EXPECT_THAT(cccp, HasSubstr("entity=\"{" + sip::SipEndpointGetInstanceId(endpoint()) + "}\">\r\n"));
  EXPECT_THAT(cccp, HasSubstr(">false</msci2:lobby-capable>\r\n"));
  EXPECT_EQ(ConferenceState(), sip::LyncConfState::LyncConfInviteCCCPPending);

  const std::string subscribe = Subscribed(cccp);
  EXPECT_EQ(HeaderOf(subscribe, "Event"), "conference");
  EXPECT_EQ(HeaderOf(subscribe, "Expires"), "");
  EXPECT_EQ(ConferenceState(), sip::LyncConfState::LyncConfNotifyWait);

  // A document without an audio-video entry, or not well-formed, changes nothing.
  Notify(subscribe, ConferenceInfo(Entry("sip:boss@example.com;gruu;opaque=app:conf:chat:id:K7", "chat")));
  Notify(subscribe, "<conference-info><conference-description><conf-uris><entry><uri>sip:av@x</uri>"
                    "<purpose>audio-video</conf-uris>");
  EXPECT_TRUE(Logged("Conference failed to extract audio-video uri"));
  EXPECT_EQ(ConferenceState(), sip::LyncConfState::LyncConfNotifyWait);
  EXPECT_EQ(Sent("BYE"), "");

  Notify(subscribe, ConferenceInfo(Entry("sip:boss@example.com;gruu;opaque=app:conf:chat:id:K7", "chat") +
                                   Entry("sip:boss@example.com;gruu;opaque=app:conf:audio-video:id:K7",
                                         "Audio-Video") +
                                   Entry("sip:other@example.com", "audio-video")));
  const std::string bye = Expect("BYE");
  EXPECT_EQ(HeaderOf(bye, "Call-ID"), invitation_.call_id);
  const std::string media = Expect("INVITE sip:boss@example.com;gruu;opaque=app:conf:audio-video:id:K7");
  EXPECT_THAT(media, HasSubstr("m=audio "));
  EXPECT_EQ(ConferenceState(), sip::LyncConfState::LyncConfInviteMediaPending);

  // Once the media call is under way, conference information is only taken note of.
  Notify(subscribe, ConferenceInfo(Entry("sip:later@example.com", "audio-video")));
  EXPECT_EQ(Sent("INVITE"), "");
  Reply(media, "200 OK", Sdp());
  Expect("ACK");
  EXPECT_EQ(ConferenceState(), sip::LyncConfState::LyncConfActive);
}

TEST_F(LyncCalls, InvitationWithoutFocusOrAudioIsRefused) {
  const struct {
    std::string body;
    const char* status;
  } cases[] = {
      {Invitation("", "<audio available=\"true\"/>"), "SIP/2.0 400"},
      {Invitation(Format("<focus-uri>%s</focus-uri>", kFocus), "<audio available=\"false\"/>"), "SIP/2.0 488"},
      {Invitation(Format("<focus-uri>%s</focus-uri>", kFocus), ""), "SIP/2.0 488"},
  };
  for (const auto& [body, status] : cases) {
    Leg leg = NewLeg();
    Request(leg, "INVITE", "", body, kInvitationType);
    EXPECT_NE(Sent(status), "") << body;
    EXPECT_FALSE(std::holds_alternative<sip::LyncConf>(endpoint().conference)) << body;
    EXPECT_FALSE(Down(PBX_CC_SETUP_prim)) << body;
    ExpectNothingLeft();
  }
  EXPECT_TRUE(Logged("Conference failed to extract focus uri"));
}

}  // namespace
}  // namespace test
