// Lync presence against a scripted front end: the roaming subscription, the bootstrap, the publications of an
// idle handset and of a call, and a version conflict.
#include "server/sipcall/lync/presence.h"
#include "lib/qsf/file.h"
#include "proto/signal/msf_requests.h"
#include "server/sip/transaction/transaction.h"
#include "server/sipcall/lync/roaming_data.h"
#include "tests/server/sip/sip_test.h"

namespace test {
namespace {

constexpr char kRoamingType[] = "application/vnd-microsoft-roaming-self+xml";
constexpr char kEpid[] = "0101010100000abc";  // its instance part is 0xabc
// The machine state's instance is the epid's 0xabc under a leading 3, in decimal 805309116. The
// device uses the bare 0xabc, or 2748, and the phone state 0x80000abc.
constexpr uint32_t kMachineInstance = 0x30000abc;

// Roaming data whose containers hold what `members` says.
std::string Roaming(const std::string& members, const std::string& categories = "") {
  // Container 100 has version 3 and gets the members, while container 200 has version 5 and stays
  // empty. The different versions let a test see whether each was copied to the right container.
  return "<roamingData xmlns=\"http://schemas.microsoft.com/2006/09/sip/roaming-self\">"
         "<categories xmlns=\"http://schemas.microsoft.com/2006/09/sip/categories\" "
         "uri=\"sip:101@example.com\">" +
         categories +
         "</categories><containers xmlns=\"http://schemas.microsoft.com/2006/09/sip/container-management\">"
         "<container id=\"100\" version=\"3\">" +
         members + "</container><container id=\"200\" version=\"5\"/></containers></roamingData>";
}

// The message has to end with an empty Content-Length and no body, as the text helpers build it.
// That end is cut off and replaced by the type, the real length in bytes and the body.
std::string WithBody(std::string message, const std::string& type, const std::string& body) {
  const size_t end = message.find("Content-Length: 0\r\n\r\n");
  return message.substr(0, end) + "Content-Type: " + type +
         "\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
}

class Presence : public SipTest {
 protected:
  void SetUp() override {
    // Lync has to be switched on before the user is added, as registering is what starts the two
    // requests below.
    Boot({{"sip.lync.enable", "true"}, {"sip.cert_prov_url", "https://pool.example.com/cp"}});
    user_ = AddRegisteredUser();
    // A registered Lync user asks for its location profile and provisioning, which bring nothing here.
    for (const char* method : {"SERVICE ", "SUBSCRIBE "}) {
      // Both have to be taken and answered here, in this order. Otherwise a test's first Next()
      // would return one of them and not its own message.
      const std::string request = Next();
      EXPECT_THAT(request, StartsWith(method));
      Reply(request, "200 OK");
    }
    // A fixed epid makes the instance numbers in the publications predictable. It has to be set
    // before a test subscribes and something is published.
    endpoint().epid = kEpid;
  }

  // It is looked up on each call, so no reference is kept across events. The user must have an
  // endpoint, since the result is dereferenced unchecked.
  sip::SipEndpoint& endpoint() { return *sip::SipEndpointFind(user_); }

  // Subscribes, and answers with the first roaming data in the 200.
  void Subscribe(bool privacy, const std::string& roaming) {
    Run([&] { sip::LyncPresenceCreate(endpoint(), privacy); });
    // The request is kept because Notify needs its From, To and Call-ID to address the same
    // dialog.
    subscribe_ = Next();
    ASSERT_THAT(subscribe_, StartsWith("SUBSCRIBE "));
    // The piggyback header announces that the first notification is in the body of the 200, so the
    // test need not send a NOTIFY for it.
    Send(WithBody(
        SipResponse(subscribe_, "200 OK",
                    std::string{kPeerContact} + "Expires: 3600\r\nSupported: ms-piggyback-first-notify\r\n"),
        kRoamingType, roaming));
  }

  // Roaming data as the front end sends it later, in the subscription's dialog.
  void Notify(const std::string& roaming) {
    // The number is static and keeps rising across the tests of one process. It goes into the CSeq
    // and the branch, so no NOTIFY looks like a repetition of an earlier one.
    static int cseq = 0;
    const std::string number = std::to_string(++cseq);
    // The NOTIFY runs against the direction of the SUBSCRIBE. From is therefore the subscriber's
    // To with the peer's tag, and To is its From; swapped, they would not match the dialog.
    const std::string notify =
        "NOTIFY sip:101@127.0.0.1;slnk-ppid=1 SIP/2.0\r\nVia: SIP/2.0/UDP 127.0.0.1:5070;branch=z9hG4bKn" +
        number + "\r\nFrom: " + HeaderOf(subscribe_, "To") +
        ";tag=peer\r\nTo: " + HeaderOf(subscribe_, "From") +
        "\r\nCall-ID: " + HeaderOf(subscribe_, "Call-ID") + "\r\nCSeq: " + number +
        " NOTIFY\r\nEvent: vnd-microsoft-roaming-self\r\nSubscription-State: active;expires=3600\r\n"
        "Max-Forwards: 70\r\nContent-Length: 0\r\n\r\n";
    Send(WithBody(notify, kRoamingType, roaming));
    // What it publishes may leave before the answer to the NOTIFY.
    for (std::string message = Next(); !message.empty(); message = Next()) {
      if (message.starts_with("SIP/2.0 200")) return;
      // Publications that overtake the 200 are put aside in order of arrival, and Service() hands
      // them out before it looks for new ones. Dropping them would make a later expectation fail.
      early_.push_back(message);
    }
    // This is reached when the messages run out without a 200 among them.
    ADD_FAILURE() << "the NOTIFY was not answered";
  }

  // Calls into the SIP process from outside its loop, and lets what it sends leave.
  static void Run(const std::function<void()>& call) {
    // The call may only queue work in the transactions. Nothing runs the loop on this path, so it
    // is run once by hand, and Settle() then lets the output through before the test reads it.
    call();
    sip::SipTransactionRun();
    Settle();
  }

  // The next SERVICE, answered with `status`.
  std::string Service(const std::string& status = "200 OK") {
    std::string service;
    // Messages that came early are older than anything Next() could return, so they go first.
    if (early_.empty()) {
      service = Next();
    } else {
      service = early_.front();
      early_.erase(early_.begin());
    }
    EXPECT_THAT(service, StartsWith("SERVICE sip:101@example.com SIP/2.0"));
    // An empty string means that nothing came. That has already failed the expectation above, and
    // there is no request to answer.
    if (!service.empty()) Reply(service, status);
    return service;
  }

  UserId user_ = 0;
  std::string subscribe_;
  // Filled by Notify and emptied by Service. A test that reads with Next() directly does not see
  // what is in here.
  std::vector<std::string> early_;
};

TEST_F(Presence, BootstrapsThenPublishesAnIdleHandsetAndACall) {
  // No container has members, which is the case that calls for the bootstrap before anything is
  // published.
  Subscribe(false, Roaming(""));
  EXPECT_EQ(HeaderOf(subscribe_, "Event"), "vnd-microsoft-roaming-self");
  EXPECT_EQ(HeaderOf(subscribe_, "Accept"), kRoamingType);
  EXPECT_THAT(subscribe_, HasSubstr("<roaming type=\"categories\"/>\r\n<roaming type=\"containers\"/>"));
  // The refresh is due ten seconds before the 3600 seconds granted in the 200 run out.
  EXPECT_EQ(GetTimerRemaining(endpoint().lync_presence->roaming.refresh_timer), 3590s);

  const std::string bootstrap = Service();
  EXPECT_EQ(HeaderOf(bootstrap, "Content-Type"), "application/msrtc-setcontainermembers+xml");
  // Each container is named with the version from the roaming data, 5 for 200 and 3 for 100.
  EXPECT_THAT(bootstrap, HasSubstr("<container id=\"200\" version=\"5\"><member action=\"add\" "
                                   "type=\"sameEnterprise\"/></container><container id=\"100\" version=\"3\">"
                                   "<member action=\"add\" type=\"federated\"/></container>"));
  // The 200 to the bootstrap is not enough to start publishing. That waits for roaming data that
  // shows a member, which the NOTIFY below brings.
  EXPECT_EQ(Next(), "");

  Notify(Roaming("<member type=\"federated\"/>"));
  const std::string first = Service();
  EXPECT_EQ(HeaderOf(first, "Content-Type"), "application/msrtc-category-publish+xml");
  // The instance 2748 is the 0xabc from the epid in decimal.
  EXPECT_THAT(first, HasSubstr("<publication categoryName=\"device\" instance=\"2748\" container=\"2\""));
  EXPECT_THAT(first, HasSubstr("xsi:type=\"machineState\"><availability>3500</availability>"));
  // The machine state goes into container 3 too, as a second publication with the same instance.
  EXPECT_THAT(first, HasSubstr(Format("instance=\"%u\" container=\"3\"", kMachineInstance)));

  for (const char* next : {"<availability>4500</availability>", "<availability>15500</availability>"}) {
    // Stopping one millisecond short of 300 seconds and then going the last one pins down the
    // moment of the idle step: not earlier, and not later.
    Advance(300s - 1ms);
    EXPECT_EQ(Next(), "");
    Advance(1ms);
    const std::string step = Service();
    EXPECT_THAT(step, HasSubstr(next));
    // An idle step changes the state alone, so the device is not published again.
    EXPECT_THAT(step, Not(HasSubstr("categoryName=\"device\"")));
  }
  Advance(300s);
  // 15500 is the last step; from then on the handset stays idle without further messages.
  EXPECT_EQ(Next(), "");

  Run([&] { sip::LyncPresenceSetOnThePhone(endpoint(), true); });
  const std::string call = Service();
  // The availability 6500 lies within the limits 6000 to 8999 that the activity names.
  EXPECT_THAT(call, HasSubstr("xsi:type=\"phoneState\"><availability>6500</availability><activity "
                              "token=\"on-the-phone\" minAvailability=\"6000\" maxAvailability=\"8999\"/>"));
  EXPECT_THAT(call, HasSubstr("container=\"3\" version=\"0\" expireType=\"endpoint\"><state"));
  // The handset had gone down to 15500 by now. Taking a call counts as use, so the same message
  // brings the machine state back to 3500.
  EXPECT_THAT(call, HasSubstr("<availability>3500</availability><device>deskphone</device>"));
  Advance(300s);
  EXPECT_EQ(Next(), "");  // no idle steps during the call
  Run([&] { sip::LyncPresenceSetOnThePhone(endpoint(), false); });
  const std::string end = Service();
  // The phone state is withdrawn by publishing its instance, 0x80000abc, with expires 0 and no
  // content. This is why the text "phoneState" must not occur in the message.
  EXPECT_THAT(end, HasSubstr(Format("instance=\"%u\" container=\"2\" version=\"0\" expireType=\"endpoint\" "
                                    "expires=\"0\"/>",
                                    0x80000abc)));
  EXPECT_THAT(end, Not(HasSubstr("phoneState")));
}

class PresenceConflict : public Presence {
 protected:
  void AnswerWithFault(const std::string& request, const std::string& fault) {
    // The 409 carries the fault as its body, from which the endpoint can learn the version that
    // the server holds.
    Send(WithBody(SipResponse(request, "409 Conflict"), "application/msrtc-fault+xml", fault));
  }
};

TEST_F(PresenceConflict, NamingTheMachineStateRepublishesDeviceAndMachine) {
  // A member is already present, so there is no bootstrap and the first SERVICE is the publication
  // itself.
  Subscribe(false, Roaming("<member type=\"sameEnterprise\"/>"));
  // Next() is used here because Service() would answer with 200, and this test needs the request
  // to fail.
  const std::string first = Next();
  ASSERT_THAT(first, HasSubstr("categoryName=\"device\""));
  // The fault says that publication 2 was sent with version 0 while the server has 7. That is the
  // machine state in container 2, as the repeated request shows.
  AnswerWithFault(first,
                  "<Fault><Faultcode>Client.BadCall.WrongDelta</Faultcode><details>"
                  "<operation index=\"2\" version=\"0\" curVersion=\"7\"/></details></Fault>");
  const std::string again = Next();
  EXPECT_THAT(again, HasSubstr("categoryName=\"device\""));
  // The current version is taken over for container 2 alone. Container 3 was not named and stays
  // at version 0, although it holds the same instance.
  EXPECT_THAT(again, HasSubstr(Format("instance=\"%u\" container=\"2\" version=\"7\"", kMachineInstance)));
  EXPECT_THAT(again, HasSubstr(Format("instance=\"%u\" container=\"3\" version=\"0\"", kMachineInstance)));
  EXPECT_TRUE(Logged("index=2 version=0 curVersion=7"));

  // A fault that names no operation of ours, and one without a body, are not repaired.
  AnswerWithFault(
      again, "<Fault><details><operation index=\"9\" version=\"0\" curVersion=\"1\"/></details></Fault>");
  EXPECT_TRUE(Logged("publish version conflict - expected information not found"));
  // After the failed repair nothing is sent until the next idle step, 300 seconds later. That
  // publication gets a 409 with no body.
  Advance(300s);
  Reply(Next(), "409 Conflict");
  EXPECT_TRUE(Logged("publish version conflict - missing response body"));
  // Without a body there is no version to correct, so the request is not repeated.
  EXPECT_EQ(Next(), "");
}

TEST_F(Presence, WithThePrivacyPolicyAPrivateUserWithMembersPublishesNothing) {
  const std::string selection =
      "<category name=\"otherOptions\"><otherOptions><privacyModeUserSelection>private"
      "</privacyModeUserSelection></otherOptions></category>";
  // The same member without the policy leads to a publication at once. Here the policy is on and
  // the user has chosen private, and the two together hold it back.
  Subscribe(true, Roaming("<member type=\"sameEnterprise\"/>", selection));
  EXPECT_EQ(Next(), "");
}

TEST_F(Presence, HandsetChoicesPublishTheUserState) {
  Subscribe(false, Roaming("<member type=\"federated\"/>"));
  // This takes and answers the first publication, so that the ones read below come from the
  // choices.
  Service();
  // It builds the signal that a handset's choice arrives in, delivers it and returns the
  // publication that results. Service() answers it with 200, so the next choice starts from a
  // finished request.
  auto choose = [&](uint32_t kind, uint32_t choice) {
    SignalOf<MsfNgPresenceInd> ind = NewSignal<MsfNgPresenceInd>();
    ind->mode = kind;
    ind->presence = choice;
    Run([&] { sip::LyncPresenceRecvHandsetState(endpoint(), ind); });
    return Service();
  };
  const std::string busy = choose(1, 3);
  // The chosen state holds for a limited time, 86400 seconds or one day.
  EXPECT_THAT(busy, HasSubstr("expireType=\"time\" expires=\"86400\"><state xmlns"));
  EXPECT_THAT(busy,
              HasSubstr("<availability>6500</availability><activity token=\"urgent-interruptions-only\" "
                        "minAvailability=\"6000\" maxAvailability=\"8999\"/>"));
  // The instance is 0x20000000 in decimal, the user state in container 2. A static publication
  // with expires 0 goes along in the same message as the timed one.
  EXPECT_THAT(busy, HasSubstr("instance=\"536870912\" container=\"2\" version=\"0\" expireType=\"static\" "
                              "expires=\"0\"/>"));
  // A choice by hand ends the automatic state, and the choice of kind 2 below brings it back.
  EXPECT_FALSE(endpoint().lync_presence->automatic);
  choose(2, 0);
  EXPECT_TRUE(endpoint().lync_presence->automatic);
}

TEST(RoamingData, ReadsLineForwardingMailboxAndPrivacy) {
  sip::PresenceSlotKeys keys{};
  // Each slot first gets a key that matches nothing in the data. Left at zero, they would match
  // the routing category, whose container and instance are both 0.
  for (uint32_t slot = 0; slot < sip::kPresenceSlots; ++slot) keys[slot] = {999, slot};
  // A key is the container and then the instance; 0x20000000 is the 536870912 in the text below.
  keys[sip::kUserSlot] = {2, 0x20000000};
  keys[sip::kRoutingSlot] = {0, 0};
  // The line has line breaks around it and spaces inside, to show that both are removed. The user
  // state has version 4 and routing version 2, so a mix-up of the two slots would be noticed.
  const std::string categories =
      "<category name=\"userProperties\"><userProperties><lines><line lineType=\"Uc\">\r\n tel:+49 30 "
      "1234\r\n"
      "</line></lines></userProperties></category>"
      "<category name=\"state\" instance=\"536870912\" container=\"2\" "
      "version=\"4\"><state><availability>9500"
      "</availability></state></category>"
      "<category name=\"routing\" instance=\"0\" container=\"0\" version=\"2\"><routing><preamble>"
      "<flags name=\"clientflags\" value=\"EnableCF forward_immediate\"/></preamble></routing></category>"
      "<category name=\"mwi\"><mwi messageWaiting=\"true\" unreadVoiceMailCount=\"3\" "
      "readVoiceMailCount=\"1\"/>"
      "</category><category name=\"otherOptions\"><otherOptions><currentPrivacyMode>migratingToStandard"
      "</currentPrivacyMode></otherOptions></category>";
  const auto data = sip::LyncRoamingParse(Roaming("", categories), keys);
  ASSERT_TRUE(data);
  EXPECT_EQ(data->line, "tel:+49301234");
  EXPECT_EQ(data->versions[sip::kUserSlot], 4u);
  EXPECT_EQ(data->versions[sip::kRoutingSlot], 2u);
  EXPECT_EQ(data->user, 9500);
  // Mode 2 comes from the flag "forward_immediate" in the client flags.
  EXPECT_EQ(data->forward_mode, 2);
  ASSERT_TRUE(data->mwi);
  EXPECT_EQ(data->mwi->new_count, 3u);
  EXPECT_EQ(data->current_privacy, sip::CurrentPrivacy::kMigratingToStandard);
  // This is the version of the container with id 100 that Roaming() writes, not of a category.
  EXPECT_EQ(data->container_100_version, 3u);

  // A line that is a sip: address is not taken over. The parse succeeds all the same, with an
  // empty line.
  const auto sip_line = sip::LyncRoamingParse(
      Roaming("",
              "<category name=\"u\"><userProperties><lines><line lineType=\"Uc\">sip:101@example.com</line>"
              "</lines></userProperties></category>"),
      keys);
  ASSERT_TRUE(sip_line);
  EXPECT_EQ(sip_line->line, "");
  // The third argument is the line known so far. It stays in place when the data names none, so an
  // update without user properties does not erase it.
  const auto no_line = sip::LyncRoamingParse(Roaming(""), keys, "tel:+1");
  ASSERT_TRUE(no_line);
  EXPECT_EQ(no_line->line, "tel:+1");
  // The elements are not closed, so this is not well-formed XML, and the result is empty, not
  // partly filled.
  EXPECT_FALSE(sip::LyncRoamingParse("<roamingData><categories>", keys));

  // An external entity is never loaded.
  ::WriteFile("/tmp/line", "tel:+1");
  // The file holds a valid tel: line, so it would appear in the result if the entity were loaded.
  // The document is still accepted, and the line stays empty.
  const auto external = sip::LyncRoamingParse(
      "<!DOCTYPE roamingData [<!ENTITY e SYSTEM \"file:///tmp/line\">]><roamingData><categories><category "
      "name=\"u\"><userProperties><lines><line lineType=\"Uc\">&e;</line></lines></userProperties></category>"
      "</categories></roamingData>",
      keys);
  ASSERT_TRUE(external);
  EXPECT_EQ(external->line, "");
}

}  // namespace
}  // namespace test
