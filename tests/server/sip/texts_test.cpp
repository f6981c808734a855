// Subscriptions, and the texts that go to the handset.
#include "proto/signal/app_ss.h"
#include "tests/server/sip/sip_test.h"

namespace test {
namespace {

// Checks which texts reach the handset's display and what the SIP side answers for them. SIP
// requests go in as the peer would send them, the resulting display requests pile up in
// messaging_, and Shown reads and empties that record, so a test has to ask for texts in the order
// in which they come. A text stays outstanding until Release plays the handset's part, which lets
// a waiting one out or settles the answer still owed. ChallengedSubscription reuses the fixture
// for the mailbox subscription, with the proxy reached over UDP or TCP.
class Texts : public SipTest {
 protected:
  // Whether the messaging service has been asked to show the text.
  bool Shown(std::string_view text) {
    // Emptying the record makes each call judge only what came since the last one; texts of the
    // same batch that were not asked for are lost to later calls.
    const SignalQueue requests = std::exchange(messaging_.received(), {});
    return std::any_of(requests.begin(), requests.end(), [&](const Signal& request) {
      return Contains(wire::AsText(request.payload()), text);
    });
  }

  void Release(UserId user, uint8_t reason = 0) {
    auto ind = NewSignal<MsfReleaseInd>();
    SetPpAddress(ind->header, PpidToPmid(db_get_PPID(user)));
    ind->reason = reason;
    messaging_.Send(std::move(ind), kSip);
  }

  // Registration alone brings the "Idle" text, which is taken and released here so that the next
  // text finds nothing outstanding.
  UserId AddIdleUser() {
    const UserId user = AddRegisteredUser();
    EXPECT_TRUE(Shown("Idle"));
    Release(user);
    return user;
  }

  std::string Summary(const std::string& body) {
    return Ask(SipRequest("NOTIFY", kUserUri,
                          "Event: message-summary\r\nContent-Type: application/simple-message-summary\r\n",
                          body));
  }

  std::string Message(size_t length) {
    return Ask(SipRequest("MESSAGE", kUserUri, "Content-Type: text/plain\r\n", std::string(length, 'm')));
  }
};

TEST_F(Texts, MessageWaitingIsShownOnceAndAfterWhatIsOutstanding) {
  Boot();
  const UserId user = AddRegisteredUser();
  const std::string body = "Messages-Waiting: yes\r\nVoice-Message: 3/1\r\n";
  EXPECT_THAT(Summary(body), StartsWith("SIP/2.0 200"));
  Release(user);
  EXPECT_FALSE(Shown("Voicemail"));
  Advance(1s);
  EXPECT_TRUE(Shown("Voicemail\r\n(3 / 1)"));
  Release(user);
  Summary(body);
  EXPECT_FALSE(Shown("Voicemail"));
}

TEST_F(Texts, MailboxSubscriptionIsRefreshedInItsDialog) {
  Boot({{"sip.mwi.subscribe", "true"}});
  const UserId user = AddRegisteredUser();
  // Of the 20 s granted, half may pass before the refresh, which goes to the Contact of this
  // answer.
  Reply(Next(), "200 OK", "Expires: 20\r\n" + std::string{kPeerContact});
  const std::string refresh = NextAfter(10s);
  EXPECT_THAT(refresh, StartsWith("SUBSCRIBE sip:peer@127.0.0.1:5070"));
  EXPECT_THAT(HeaderOf(refresh, "To"), HasSubstr("tag=peer"));
  // With a subscription of its own the server refuses a NOTIFY from outside that dialog; without
  // one, as in the test above, it takes it with 200.
  EXPECT_THAT(Summary("Messages-Waiting: yes\r\n"), StartsWith("SIP/2.0 481"));
  db::DeleteUser(user);
  EXPECT_THAT(Next(), AllOf(StartsWith("SUBSCRIBE"), HasSubstr("Expires: 0")));
}

// The proxy, over the transport of the parameter.
class ChallengedSubscription : public Texts, public testing::WithParamInterface<const char*> {
 protected:
  void SetUp() override {
    Texts::SetUp();
    Boot({{"sip.mwi.subscribe", "true"}, {"sip.transport", GetParam()}});
    AddSipUser();
    if (over_tcp_) stream_ = listener_.Accept();
    ASSERT_TRUE(!over_tcp_ || stream_);
    Answer(Take(), "200 OK");
  }

  std::string Take() {
    // After Settle nothing is still to be sent, so an empty string from here means that the server
    // had nothing to say.
    Settle();
    return over_tcp_ ? stream_.ReceiveThrough("\r\n\r\n", kNoWait) : Next();
  }

  void Answer(const std::string& request, const std::string& status, const std::string& headers = "") {
    if (!over_tcp_) return Reply(request, status, headers);
    stream_.Send(SipResponse(request, status, headers));
    // Over TCP the answer must have been read before the test goes on, or a following Take could
    // look too early.
    EXPECT_TRUE(RunUntil([&] { return stream_.TakenByPeer(); }));
    Settle();
  }

  // GetParam() is a plain pointer; the string_view makes this a comparison of text.
  const bool over_tcp_ = GetParam() == std::string_view{"tcp"};
  TcpListener listener_{kProxyPort, kLoopback};
  TcpPeer stream_;
};

// Once sent again, a challenged request is no longer the answered transaction's: a repeat of the challenge
// or a late answer to it sends nothing more, whether the request opened its dialog or went in it.
TEST_P(ChallengedSubscription, GoesAgainOnceInAndOutOfItsDialog) {
  struct Challenge {
    const char* status;
    const char* challenge;
    const char* credentials;
  };
  constexpr Challenge kChallenges[] = {
      {"401 Unauthorized", "WWW-Authenticate", "Authorization"},
      {"407 Proxy Authentication Required", "Proxy-Authenticate", "Proxy-Authorization"},
  };
  const std::string accepted = "Expires: 20\r\n" + std::string{kPeerContact};
  std::string subscribe = Take();
  ASSERT_THAT(subscribe, StartsWith("SUBSCRIBE "));
  // The first round challenges the SUBSCRIBE that opens the dialog, the second the refresh within
  // it, since each round ends by making the refresh the next request to challenge.
  for (const Challenge& challenge : kChallenges) {
    SCOPED_TRACE(challenge.status);
    const std::string header = std::string{challenge.challenge} +
                               ": Digest realm=\"example.com\", nonce=\"n0nce\", qop=\"auth\"\r\n";
    Answer(subscribe, challenge.status, header);
    const std::string again = Take();
    ASSERT_THAT(again, StartsWith("SUBSCRIBE "));
    EXPECT_THAT(HeaderOf(again, challenge.credentials), HasSubstr("nonce=\"n0nce\""));
    for (const char* same : {"Call-ID", "From", "To"})
      EXPECT_EQ(HeaderOf(again, same), HeaderOf(subscribe, same));
    EXPECT_NE(Between(again, "branch=", "\r\n"), Between(subscribe, "branch=", "\r\n"));
    EXPECT_EQ(LeadingNumber(HeaderOf(again, "CSeq")), LeadingNumber(HeaderOf(subscribe, "CSeq")) + 1);
    Answer(subscribe, challenge.status, header);
    Answer(subscribe, "200 OK", accepted);
    EXPECT_EQ(Take(), "");

    Answer(again, "200 OK", accepted);
    Advance(10s);
    subscribe = Take();
    ASSERT_THAT(HeaderOf(subscribe, "To"), HasSubstr("tag=peer"));
  }
  Answer(subscribe, "200 OK", accepted);
  // Five seconds is short of the refresh due after ten, so anything sent now would be a leftover
  // of the challenges.
  Advance(5s);
  EXPECT_EQ(Take(), "");
}

INSTANTIATE_TEST_SUITE_P(Texts, ChallengedSubscription, testing::Values("udp", "tcp"));

TEST_F(Texts, DialogSubscriptionRunsOutOrEndsWithARefusedNotify) {
  Boot();
  AddRegisteredUser();
  const std::string headers = "Event: dialog\r\n" + std::string{kPeerContact};
  // 7200 s is cut to 3600, and a request without Expires gets 60.
  EXPECT_EQ(HeaderOf(Ask(SipRequest("SUBSCRIBE", kUserUri, headers + "Expires: 7200\r\n")), "Expires"),
            "3600");
  Reply(Next(), "481 Gone");
  EXPECT_EQ(HeaderOf(Ask(SipRequest("SUBSCRIBE", kUserUri, headers)), "Expires"), "60");
  const std::string first = Next();
  EXPECT_THAT(first,
              AllOf(HasSubstr("active;expires=60"), HasSubstr("version=\"0\""), Not(HasSubstr("<dialog "))));
  Reply(first, "200 OK");
  EXPECT_THAT(NextAfter(60s), AllOf(HasSubstr("terminated;reason=timeout"), HasSubstr("version=\"1\"")));
  EXPECT_TRUE(sip::SipEndpointFind(1)->uas_subscriptions.empty());
}

TEST_F(Texts, InstantMessageIsAnsweredWhenTheHandsetHasIt) {
  Boot();
  const UserId user = AddIdleUser();
  EXPECT_THAT(Message(181), StartsWith("SIP/2.0 413"));
  // Reason 0 turns into 200 and 8 into 480; until the release a second message is refused with
  // 486.
  for (const auto& [reason, status] : {std::pair{0, "SIP/2.0 200"}, {8, "SIP/2.0 480"}}) {
    EXPECT_THAT(Message(180), StartsWith("SIP/2.0 100"));
    EXPECT_TRUE(Shown(std::string(180, 'm')));
    EXPECT_THAT(Message(5), StartsWith("SIP/2.0 486"));
    Release(user, reason);
    EXPECT_THAT(Next(), StartsWith(status));
  }
  Message(5);
  db::UnbindHandset(db_get_PPID(user));
  EXPECT_THAT(Next(), StartsWith("SIP/2.0 480"));
  Reply(Next(), "200 OK");  // its Contact has changed
  EXPECT_THAT(Message(5), StartsWith("SIP/2.0 480"));
}

TEST_F(Texts, InstantMessageIsTakenFromAnInviteHeader) {
  Boot({{"sip.messaging.in_dialog", "true"}, {"sip.messaging.use_invite_header", "true"}});
  AddIdleUser();
  for (const std::string charset : {"", "charset=UTF-8;"}) {
    const std::string header = "ms-text-format: text/plain;" + charset + "ms-body=SGVsbG8=\r\n";
    // The INVITE is refused either way; only the header that names a charset has its text shown.
    EXPECT_THAT(Ask(SipRequest("INVITE", kUserUri, header + kPeerContact)), StartsWith("SIP/2.0 488"));
    EXPECT_EQ(Shown("Hello"), !charset.empty());
  }
}

TEST_F(Texts, TenthWaitsAndFailuresBackOff) {
  Boot();
  for (int i = 1; i <= 10; ++i) AddRegisteredUser(std::to_string(100 + i));
  // Nine requests may be outstanding at once, so the tenth user's text waits although ten have
  // registered.
  EXPECT_EQ(std::exchange(messaging_.received(), {}).size(), 9U);
  Release(1);
  // The tenth text comes after 40 s, and each failed release then doubles the wait, to 80 s and
  // 160 s.
  for (const auto delay : {40s, 80s, 160s}) {
    Advance(delay - 1ms);
    EXPECT_FALSE(Shown("Idle"));
    Advance(1ms);
    EXPECT_TRUE(Shown("Idle"));
    Release(10, 8);
  }
}

TEST_F(Texts, RebindingGivesUpWhatIsOutstanding) {
  Boot();
  const UserId user = AddRegisteredUser();
  // Nothing is released here, so ten rounds would run into the limit of nine if a new IPEI did not
  // free the earlier request.
  for (int i = 0; i < 10; ++i) {
    messaging_.received().clear();
    ChangeUser(user, [&](db::User& changed) {
      changed.ipei = IpeiNumber(100 + i);
      changed.cfu_number = "123";
    });
    EXPECT_TRUE(Shown("(CFU) Idle")) << i;
  }
}

}  // namespace
}  // namespace test
