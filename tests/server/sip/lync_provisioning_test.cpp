// What a Lync pool hands a registered user: the location profile, in-band provisioning and its SRTP policy,
// the media relay credentials, and the new REGISTER of a registration notification.
#include "proto/signal/app_ss.h"
#include "proto/signal/resolver.h"
#include "server/sipcall/lync/lync.h"
#include "server/sipcall/lync/webservice.h"
#include "tests/server/sip/sip_test.h"

namespace test {
namespace {

// The tests play a Lync pool for one user: they answer its requests with XML bodies and check what
// becomes of them in the endpoint, the configuration, the handset and the requests that follow.
// SetUp() takes the messages in the order they come, first the REGISTER, then the request for the
// location profile, then the SUBSCRIBE, and keeps the last two for a test to answer. Provision()
// hands in provisioning data, and Take() then reads what the user sent because of it, including
// requests that came ahead of its answer to a NOTIFY.
constexpr char kProvisioningType[] = "application/vnd-microsoft-roaming-provisioning-v2+xml";

// The message must end in an empty body: its zero length and blank line are cut off, and the type,
// the true length and the body take their place. With a body of five bytes the new header reads
// Content-Length: 5.
std::string WithBody(std::string message, const std::string& type, const std::string& body) {
  const size_t end = message.find("Content-Length: 0\r\n\r\n");
  return message.substr(0, end) + "Content-Type: " + type +
         "\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
}

std::string Property(const std::string& name, const std::string& value) {
  return "<property name=\"" + name + "\">" + value + "</property>";
}

// Server settings are elements of their own, so they are passed as finished XML, while media and
// location take a run of Property() entries. An empty argument leaves its group in place with
// nothing in it.
std::string Provisioning(const std::string& server, const std::string& media, const std::string& location) {
  return "<provisionGroupList "
         "xmlns=\"http://schemas.microsoft.com/2006/09/sip/provisiongrouplist-notification\">"
         "<provisionGroup name=\"ServerConfiguration\">" +
         server + "</provisionGroup><provisionGroup name=\"mediaConfiguration\"><propertyEntryList>" + media +
         "</propertyEntryList></provisionGroup><provisionGroup name=\"locationPolicy\"><propertyEntryList>" +
         location +
         "</propertyEntryList></provisionGroup><provisionGroup "
         "name=\"presencePolicyV2\"><propertyEntryList>" +
         Property("EnablePrivacyMode", "false") +
         "</propertyEntryList></provisionGroup></provisionGroupList>";
}

class LyncProvisioning : public SipTest {
 protected:
  void SetUp() override {
    Boot({{"sip.lync.enable", "true"}, {"sip.media.srtp.enable", srtp_enable_ ? "true" : "false"}});
    user_ = AddSipUser();
    // The user sends the two requests read below only once it is registered, so this answer has to
    // come first.
    Reply(Next(), "200 OK", std::string{kPeerContact} + "Expires: 3600\r\n");
    profile_request_ = Next();
    subscribe_ = Next();
  }

  sip::SipEndpoint& endpoint() { return *sip::SipEndpointFind(user_); }

  // Provisioning data: the first in the answer to the SUBSCRIBE, later ones in a NOTIFY.
  void Provision(const std::string& body) {
    if (!subscribed_) {
      subscribed_ = true;
      // The SUBSCRIBE can have one final answer, so only the first data travel this way. The
      // Supported header tells the user that the first notification comes along with the answer.
      Send(WithBody(SipResponse(subscribe_, "200 OK",
                                std::string{kPeerContact} + "Supported: ms-piggyback-first-notify\r\n"),
                    kProvisioningType, body));
      return;
    }
    // One number makes both the CSeq and the Via branch, so that each NOTIFY is a new request and
    // does not pass for a repeat of the one before.
    const std::string number = std::to_string(++notify_cseq_);
    // From and To are those of the SUBSCRIBE changed over, since the pool is the sender now, and
    // the Call-ID ties the NOTIFY to the subscription.
    const std::string notify =
        "NOTIFY sip:101@127.0.0.1;slnk-ppid=1 SIP/2.0\r\nVia: SIP/2.0/UDP 127.0.0.1:5070;branch=z9hG4bKp" +
        number + "\r\nFrom: " + HeaderOf(subscribe_, "To") +
        ";tag=pool\r\nTo: " + HeaderOf(subscribe_, "From") +
        "\r\nCall-ID: " + HeaderOf(subscribe_, "Call-ID") + "\r\nCSeq: " + number +
        " NOTIFY\r\nEvent: vnd-microsoft-provisioning-v2\r\nSubscription-State: terminated\r\n"
        "Max-Forwards: 70\r\nContent-Length: 0\r\n\r\n";
    Send(WithBody(notify, kProvisioningType, body));
    // What the data asks for may leave before the answer to the NOTIFY.
    for (std::string message = Next(); !message.empty(); message = Next()) {
      // Whatever comes ahead of the 200 is kept in its order for Take(). An empty message means
      // that nothing more came, and the loop then ends in the failure below.
      if (message.starts_with("SIP/2.0 200")) return;
      early_.push_back(message);
    }
    ADD_FAILURE() << "the NOTIFY was not answered";
  }

  // Kept messages go before those still on the socket, so a test reads them in the order they were
  // sent.
  std::string Take() {
    if (early_.empty()) return Next();
    std::string first = early_.front();
    early_.erase(early_.begin());
    return first;
  }

  bool srtp_enable_ = true;
  bool subscribed_ = false;
  int notify_cseq_ = 0;
  std::vector<std::string> early_;
  UserId user_ = 0;
  std::string profile_request_;
  std::string subscribe_;
};

TEST_F(LyncProvisioning, RegisteredUserAsksForItsProfileAndProvisioning) {
  EXPECT_THAT(profile_request_,
              StartsWith("SERVICE sip:101@example.com;gruu;opaque=app:locationprofile:get;default SIP/2.0"));
  EXPECT_EQ(HeaderOf(profile_request_, "Accept"), "application/ms-location-profile-definition+xml");
  EXPECT_EQ(HeaderOf(profile_request_, "Content-Length"), "0");
  Send(WithBody(
      SipResponse(profile_request_, "200 OK"), "application/ms-location-profile-definition+xml",
      "<LocationProfileDescription xmlns=\"http://schemas.microsoft.com/2007/03/locationprofiledescription\">"
      "<Name>HQ.Oslo</Name><Rule><Pattern>^(\\d{4})$</Pattern></Rule></LocationProfileDescription>"));
  EXPECT_EQ(endpoint().location_profile, "HQ.Oslo");
  {
    const ProcessScope scope{kSip};
    // Passed straight to the handler, as the request has already had its answer. A profile without
    // a name must clear HQ.Oslo and not leave it standing.
    sip::LyncRecvLocationProfile(endpoint(), "<LocationProfileDescription/>");
  }
  EXPECT_EQ(endpoint().location_profile, "");
  EXPECT_TRUE(Logged("Location Profile did not include a name"));

  ASSERT_THAT(subscribe_, StartsWith("SUBSCRIBE sip:101@example.com SIP/2.0"));
  EXPECT_EQ(HeaderOf(subscribe_, "Event"), "vnd-microsoft-provisioning-v2");
  // Zero asks for the data once, without a lasting subscription.
  EXPECT_EQ(HeaderOf(subscribe_, "Expires"), "0");
  EXPECT_EQ(HeaderOf(subscribe_, "Content-Type"), kProvisioningType);
  EXPECT_THAT(subscribe_, HasSubstr("<provisioningGroupList xmlns=\"http://schemas.microsoft.com/2006/09/sip/"
                                    "provisioninggrouplist\" subnet=\""));
  EXPECT_THAT(subscribe_,
              HasSubstr("<provisioningGroup name=\"locationPolicy\"/><provisioningGroup "
                        "name=\"mediaConfiguration\"/><provisioningGroup name=\"presencePolicyV2\"/>"
                        "<provisioningGroup name=\"ServerConfiguration\"/></provisioningGroupList>"));
}

TEST_F(LyncProvisioning, DataSetsServicesPolicyAndRelays) {
  const std::string data = Provisioning(
      "<mrasUri>sip:mras@example.com;gruu</mrasUri><qosUri>sip:qoe@example.com</qosUri>"
      "<lisInternalUrl>https://lis.example.com/liservice.svc</lisInternalUrl>"
      "<enableBWPolicyCheck>TRUE</enableBWPolicyCheck><ucPC2PCAVEncryption>RequireEncryption</"
      "ucPC2PCAVEncryption>",
      Property("bypassEnabled", "false") + Property("bypassId", "0123456789abcdef0123456789abcdef01234567"),
      Property("EnhancedEmergencyServicesEnabled", "true") + Property("EmergencyDialString", "911") +
          Property("EmergencyDialMask", "112;999"));
  // Encryption is not required beforehand, so the change checked below can come only from the
  // data.
  ASSERT_FALSE(sip::Config().media.srtp_required);
  {
    const ProcessScope scope{kSip};
    // The location service needs credentials to sign in with: without them the endpoint is given
    // no such service, even if the data name one.
    endpoint().ws_credentials = sip::webservice_credentials_new();
  }
  Provision(data);
  ASSERT_TRUE(endpoint().lis_service && endpoint().lis_client);
  EXPECT_EQ(endpoint().lis_service->uri, "https://lis.example.com/liservice.svc");
  // The client merely points at the service that the endpoint owns, so the service has to live as
  // long as the client does.
  EXPECT_EQ(endpoint().lis_client->service, endpoint().lis_service.get());
  EXPECT_TRUE(sip::Config().media.srtp_required);
  // The policy also reaches the stored configuration. The default is false, so a missing key would
  // fail here.
  EXPECT_TRUE(ConfigGetBool("sip.media.srtp.required", false));
  EXPECT_TRUE(
      Logged("Lync inband-provisioning set to RequireEncryption, VXR set to Encryption Enabled - "
             "overriding local setting."));
  EXPECT_EQ(sip::ToString(endpoint().qos_uri.get()), "sip:qoe@example.com");
  EXPECT_TRUE(endpoint().bw_policy_check);
  // The data carry an id, but bypass is off and so the id is not kept. Further down, with bypass
  // on, b1 is.
  EXPECT_EQ(endpoint().bypass_id, "");
  EXPECT_TRUE(endpoint().e911_enabled);
  EXPECT_EQ(endpoint().emergency_dial_string, "911");
  // The dial string is put behind the mask: 112;999 and 911 give 112;999;911.
  EXPECT_EQ(endpoint().emergency_dial_mask, "112;999;911");

  // The relay service named in the data is asked for credentials at once, ahead of the presence
  // request.
  const std::string mras = Next();
  ASSERT_THAT(mras, StartsWith("SERVICE sip:mras@example.com;gruu SIP/2.0"));
  EXPECT_EQ(HeaderOf(mras, "Content-Type"), "application/msrtc-media-relay-auth+xml");
  EXPECT_THAT(
      mras, HasSubstr("<request requestID=\"1\" version=\"2.0\" to=\"sip:mras@example.com;gruu\" "
                      "from=\"sip:101@example.com\" xmlns=\"http://schemas.microsoft.com/2006/09/sip/mrasp\" "
                      "xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\"><credentialsRequest "
                      "credentialsRequestID=\"1\"><identity>sip:101@example.com</identity>"
                      "<location>intranet</location><duration>480</duration></credentialsRequest>"));

  // The user is fully functional and has no presence yet: it gets one, which subscribes to its roaming data.
  EXPECT_EQ(HeaderOf(Next(), "Event"), "vnd-microsoft-roaming-self");
  EXPECT_TRUE(endpoint().lync_presence);

  // The relay is named by host: it is resolved, and keeps the ports of the answer.
  const Program dns = StartDnsmasq({"--host-record=edge.example.com,127.0.0.2"});
  Send(WithBody(
      SipResponse(mras, "200 OK"), "application/msrtc-media-relay-auth+xml",
      "<response><credentialsResponse><credentials><username>u</username><password>p</password>"
      "</credentials><mediaRelayList><mediaRelay><hostName>edge.example.com</hostName><udpPort>3478</udpPort>"
      "<tcpPort>443</tcpPort></mediaRelay></mediaRelayList></credentialsResponse></response>"));
  // The record can exist while its address is still 0, so the address has to be awaited as well.
  ASSERT_TRUE(RunUntil([&] { return endpoint().turn_record && endpoint().turn_record->server.ipv4() != 0; }));
  EXPECT_EQ(q_sockaddr_to_str(endpoint().turn_record->server), "127.0.0.2:3478");
  // One relay fills both servers: the first has the UDP port 3478, the second the TCP port 443.
  EXPECT_EQ(q_sockaddr_to_str(endpoint().turn_record->second_server), "127.0.0.2:443");
  EXPECT_EQ(endpoint().turn_record->username.view(), "u");

  // The same data again changes no setting and logs nothing; without the services they are gone.
  ClearLog();
  // The SUBSCRIBE has been answered by now, so this goes as a NOTIFY, and the request it causes
  // may come before the 200. Hence Take() below and not Next().
  Provision(data);
  EXPECT_FALSE(Logged("inband-provisioning"));
  // Relay credentials are asked for again even though the data are unchanged.
  EXPECT_THAT(Take(), StartsWith("SERVICE sip:mras@"));
  Provision(Provisioning("", Property("bypassEnabled", "true") + Property("bypassId", "b1"), ""));
  EXPECT_FALSE(endpoint().qos_uri);
  EXPECT_FALSE(endpoint().mras_uri);
  EXPECT_EQ(endpoint().bypass_id, "b1");
  EXPECT_FALSE(endpoint().e911_enabled);
  // With both the mask and the dial string empty, just the separator between them is left.
  EXPECT_EQ(endpoint().emergency_dial_mask, ";");
  // The address of the relay service is gone, so no further request for credentials may follow.
  EXPECT_EQ(Take(), "");
}

// A handset that takes a dial mask is given the emergency numbers of the location policy, once it is free of
// what it was shown before; a changed mask goes again, an unchanged one does not, and a handset that cannot
// take one gets none.
TEST_F(LyncProvisioning, EmergencyDialMaskReachesAHandsetThatTakesIt) {
  const Ppid ppid = db_get_PPID(user_);
  const auto set_capabilities = [&](Octets<2> capabilities) {
    const ProcessScope scope{APP_DB_PROCESS_ID};
    db_set_device_ProductData(ppid, {.capabilities = capabilities});
  };
  const auto release = [&] {
    // Plays the messaging process telling the SIP process that this handset's dialogue is over,
    // which frees it for the next request.
    auto ind = NewSignal<MsfReleaseInd>();
    SetPpAddress(ind->header, PpidToPmid(ppid));
    messaging_.Send(std::move(ind), kSip);
    Settle();
  };
  const auto location = [](const std::string& mask) {
    return Provisioning("", "",
                        Property("EnhancedEmergencyServicesEnabled", "true") +
                            Property("EmergencyDialString", "911") + Property("EmergencyDialMask", mask));
  };
  const auto masks_sent = [&] {
    std::vector<std::string> masks;
    // The exchange empties the list, so each call reports only the masks sent since the call
    // before.
    for (const Signal& request : std::exchange(messaging_.received(), {})) {
      if (request.sub_event() != MSF_NG_EMERGENCY_DIAL_MASK_req) continue;
      EXPECT_EQ(GetPpAddress(request.header()), PpidToPmid(ppid));
      masks.emplace_back(wire::AsText(request.bytes().subspan(sizeof(MsfNgEmergencyDialMaskReq))));
    }
    return masks;
  };
  // The 1 in the second octet marks a handset that takes a dial mask. With both octets zero, as
  // further down, it takes none.
  set_capabilities({0x00, 0x01});
  release();  // the standby text of the registration
  Provision(location("112;999"));
  // The mask is sent with its closing zero: 11 characters and the zero make 12. The length is
  // given because a string made from the literal alone would stop before that zero.
  EXPECT_THAT(masks_sent(), testing::ElementsAre(std::string{"112;999;911\0", 12}));
  release();
  Provision(location("112;999"));
  // The handset was released just before, so nothing is sent because the mask is the same, not
  // because the handset is busy.
  EXPECT_THAT(masks_sent(), testing::IsEmpty());
  Provision(location("112"));
  EXPECT_THAT(masks_sent(), testing::ElementsAre(std::string{"112;911\0", 8}));
  release();

  set_capabilities({0x00, 0x00});
  Provision(location("999"));
  // The endpoint takes the new mask all the same, and only the sending is left out.
  EXPECT_EQ(endpoint().emergency_dial_mask, "999;911");
  EXPECT_THAT(masks_sent(), testing::IsEmpty());
}

TEST_F(LyncProvisioning, EncryptionPolicyAgainstTheLocalSettings) {
  // The second field is the local setting before the data arrive and the third the one after.
  // SupportEncryption takes a local requirement back, while DoNotSupportEncryption changes nothing
  // and is only logged.
  const struct {
    const char* policy;
    bool required;
    bool required_after;
    const char* logged;
  } cases[] = {
      {"SupportEncryption", true, false,
       "Lync inband-provisioning set to SupportEncryption, VXR set to RequireEncryption - overriding local "
       "setting."},
      {"DoNotSupportEncryption", true, true,
       "Lync inband-provisioning set to DoNotSupportEncryption, VXR set to Encryption Required."},
      {"DoNotSupportEncryption", false, false,
       "Lync inband-provisioning set to DoNotSupportEncryption, VXR set to Encryption Enabled."},
  };
  for (const auto& row : cases) {
    {
      const ProcessScope scope{kSip};
      sip::SipConfigSetSrtpRequired(row.required);
    }
    Settle();
    // Cleared after the local setting has been made and has settled, so that only what the policy
    // logs can match.
    ClearLog();
    Provision(
        Provisioning(std::string{"<ucPC2PCAVEncryption>"} + row.policy + "</ucPC2PCAVEncryption>", "", ""));
    EXPECT_TRUE(Logged(row.logged)) << row.logged;
    EXPECT_EQ(sip::Config().media.srtp_required, row.required_after) << row.logged;
    // The default is the opposite of what is expected, so a key that is not stored fails the check
    // and does not pass by chance.
    EXPECT_EQ(ConfigGetBool("sip.media.srtp.required", !row.required_after), row.required_after)
        << row.logged;
  }
}

class LyncProvisioningWithoutSrtp : public LyncProvisioning {
 protected:
  void SetUp() override {
    // Has to come before the base SetUp(), which writes the value into the settings it boots with.
    srtp_enable_ = false;
    LyncProvisioning::SetUp();
  }
};

TEST_F(LyncProvisioningWithoutSrtp, EncryptionPolicyOnlyWarns) {
  // The first policy arrives in the answer to the SUBSCRIBE and the second in a NOTIFY. With
  // encryption off, neither may make it required.
  for (const char* policy : {"SupportEncryption", "RequireEncryption"}) {
    ClearLog();
    Provision(Provisioning(std::string{"<lisInternalUrl>https://lis.example.com/x</lisInternalUrl>"
                                       "<ucPC2PCAVEncryption>"} +
                               policy + "</ucPC2PCAVEncryption>",
                           "", ""));
    EXPECT_TRUE(
        Logged(Format("Lync inband-provisioning set to %s, VXR set to Encryption Disabled.", policy)));
    EXPECT_FALSE(sip::Config().media.srtp_required);
    EXPECT_FALSE(endpoint().lis_service);  // there are no credentials to sign in with
  }
}

TEST_F(LyncProvisioning, ALateRelayHostAnswerLeavesTheRelaysOfANewerAnswer) {
  const auto answer = [](const std::string& relay) {
    return "<response><credentialsResponse><credentials><username>u</username><password>p</password>"
           "</credentials><mediaRelayList><mediaRelay>" +
           relay +
           "<udpPort>3478</udpPort><tcpPort>443</tcpPort></mediaRelay></mediaRelayList></credentialsResponse>"
           "</response>";
  };
  // The handlers are called directly, in the scope of the SIP process, so that the test alone
  // decides when the resolver's results come in.
  const ProcessScope scope{kSip};
  sip::LyncRecvMediaRelayCredentials(endpoint(), answer("<hostName>edge.example.com</hostName>"));
  // An address needs no lookup, so these relays are complete at once and replace those that still
  // wait for a name.
  sip::LyncRecvMediaRelayCredentials(endpoint(), answer("<directIPAddress>10.1.2.3</directIPAddress>"));
  // The host of the first answer is resolved, or fails, only now.
  sip::SipEndpointSetMediaRelays(user_, kResolved, {SockAddr::FromIpv4(0x7f000002)});
  sip::SipEndpointSetMediaRelays(user_, kResolveFailed, {});
  EXPECT_EQ(q_sockaddr_to_str(endpoint().turn_record->server), "10.1.2.3:3478");
  EXPECT_EQ(q_sockaddr_to_str(endpoint().turn_record->second_server), "10.1.2.3:443");
}

TEST_F(LyncProvisioning, RegistrationNotificationRegistersAgain) {
  // Both open requests are answered first, so that no repeat of them turns up among the messages
  // read below.
  Reply(profile_request_, "200 OK");
  Reply(subscribe_, "200 OK");
  // No SUBSCRIBE asked for this event. The Call-ID of the REGISTER is what ties the notification
  // to the registration.
  const std::string notify =
      "NOTIFY sip:101@127.0.0.1 SIP/2.0\r\nVia: SIP/2.0/UDP 127.0.0.1:5070;branch=z9hG4bKrn1\r\n"
      "From: <sip:101@127.0.0.1>;tag=registrar\r\nTo: <sip:101@127.0.0.1>\r\nCall-ID: " +
      endpoint().register_call_id +
      "\r\nCSeq: 1 NOTIFY\r\nEvent: registration-notify\r\nMax-Forwards: 70\r\nContent-Length: 0\r\n\r\n";
  Send(notify);
  std::string answer = Next();
  EXPECT_THAT(answer, StartsWith("SIP/2.0 200"));
  // The NOTIFY is answered first and the new REGISTER follows without any time being advanced.
  const std::string again = Next();
  EXPECT_THAT(again, StartsWith("REGISTER "));
  // Only the presence of a Call-ID is checked, not whether it is the old one or a new one.
  EXPECT_THAT(HeaderOf(again, "Call-ID"), Not(""));
}

}  // namespace
}  // namespace test
