// The life of a registration, against a scripted registrar and on a clock that stands still.
#include <regex>

#include "lib/qcrypt/qcrypt.h"
#include "server/db/endpoints.h"
#include "server/sip/auth/digest.h"
#include "tests/server/sip/sip_test.h"

namespace test {
namespace {

using Registration = SipTest;

// Without what is drawn at random, and what depends on that, where each has its form.
std::string WithoutRandomParts(const std::string& message) {
  static const std::regex kRandom{
      "(branch=z9hG4bK|tag=)[0-9a-f]{5,12}\\b|"
      "(cnonce=\")[0-9a-f]{1,16}(?=\")|(response=\")[0-9a-f]{32}(?=\")|"
      "(Call-ID: )[0-9a-f]{32}(?=\r)|(CSeq: )[0-9]{1,10}(?= )|(uuid:)[0-9a-f-]{36}(?=>)"};
  return std::regex_replace(message, kRandom, "$1$2$3$4$5$6*");
}

TEST_F(Registration, IsRefreshedBeforeItsOwnContactExpires) {
  Boot();
  const UserId user = AddSipUser();
  const std::string first = Next();
  EXPECT_THAT(first, StartsWith("REGISTER sip:example.com SIP/2.0"));
  EXPECT_THAT(HeaderOf(first, "Contact"),
              StartsWith("<sip:101@127.0.0.1;slnk-ppid=1>;+sip.instance=\"<urn:uuid:"));
  Reply(first, "200 OK",
        "Expires: 3600\r\nContact: <sip:101@10.0.0.1>;expires=900\r\nContact: " + HeaderOf(first, "Contact") +
            ";expires=20;pub-gruu=\"sip:101@example.com;gr=abc\"\r\n");
  EXPECT_TRUE(SipUserRegistered(user));
  EXPECT_EQ(HeaderOf(Ask(SipRequest("OPTIONS", kUserUri)), "Contact"), "<sip:101@example.com;gr=abc>");

  const std::string refresh = NextAfter(17s);
  EXPECT_EQ(HeaderOf(refresh, "Call-ID"), HeaderOf(first, "Call-ID"));
  EXPECT_EQ(HeaderOf(refresh, "Contact"), HeaderOf(first, "Contact"));
  Reply(refresh, "423 Interval Too Brief", "Min-Expires: 7200\r\n");
  EXPECT_EQ(HeaderOf(Next(), "Expires"), "7200");
}

TEST_F(Registration, FailureIsReportedAndRetriedLater) {
  Boot();
  const UserId user = AddSipUser();
  for (const char* status : {"403 Forbidden", "202 Accepted"}) {
    Reply(Next(), status);
    EXPECT_EQ(SipUserRegisterResponseCode(user), LeadingNumber(status));
    EXPECT_EQ(static_cast<bool>(database_.Take<EndpointRegisterFailedInd>()), status[0] == '4');
    const auto delay = GetTimerRemaining(sip::SipEndpointFind(user)->register_timer);
    const auto interval = status[0] == '4' ? 60s : 120s;
    EXPECT_TRUE(delay >= interval * 9 / 10 && delay <= interval);
    Advance(delay);
  }
  EXPECT_THAT(Next(), StartsWith("REGISTER"));
}

TEST_F(Registration, AllUsersTakeTurnsAndAreListed) {
  constexpr size_t kUsers = kMaxUsers;
  constexpr size_t kMaxPending = 3;
  Boot({{"sip.registration_max_pending", std::to_string(kMaxPending)}});
  for (size_t i = 0; i < kUsers; ++i) AddSipUser(std::to_string(1000 + i));
  for (size_t done = 0; done < kUsers;) {
    std::vector<std::string> in_flight;
    for (std::string request; !(request = Next()).empty();) in_flight.push_back(request);
    ASSERT_EQ(in_flight.size(), std::min(kMaxPending, kUsers - done));
    for (const std::string& request : in_flight) Reply(request, "200 OK");
    done += in_flight.size();
  }
  auto request = NewSignal<SipListReq>();
  request->answer_to = ADMIN_PROCESS_ID;
  tool_.Send(std::move(request), kSip, PROTOCOL_HANDLER_PRIMITIVE, SIP_ENDPOINT_LIST_req);
  for (const uint32_t rows : {1016, 1016, 1016, 1016, 32}) {
    auto page = tool_.Take<SipEndpointListCfm>();
    ASSERT_EQ(page->count, rows);
    EXPECT_EQ(page->last, rows == 32);
    for (uint32_t i = 0; i < rows; ++i) EXPECT_EQ(page->rows[i].status, SipEndpointRow::kRegistered);
  }
}

TEST_F(Registration, DeletionIsConfirmedOnlyAfterTheUnregister) {
  Boot();
  const UserId user = AddRegisteredUser();
  Advance(GetTimerRemaining(sip::SipEndpointFind(user)->register_timer));
  const std::string refresh = Next();
  db::DeleteUser(user);
  Reply(refresh, "200 OK");

  const std::string unregister = Next();
  EXPECT_EQ(HeaderOf(unregister, "Expires"), "0");
  EXPECT_EQ(HeaderOf(unregister, "To"), "<sip:101@example.com>");
  EXPECT_FALSE(database_.Take<EndpointDeleteCfm>());
  Reply(unregister, "200 OK");
  EXPECT_TRUE(database_.Take<EndpointDeleteCfm>());
  EXPECT_FALSE(sip::SipEndpointFind(user));
}

// A deleted user's un-REGISTER that lapsed in line, while its refresh was under way, still goes out.
TEST_F(Registration, UnregisterThatLapsedInLineOutlivesTheRefreshItCrossed) {
  Boot({{"sip.registration_max_pending", "2"}});
  const UserId first = AddSipUser("101");
  Reply(Next(), "200 OK", "Expires: 1\r\n");
  const UserId second = AddSipUser("102");
  Reply(Next(), "200 OK", "Expires: 1\r\n");
  const UserId third = AddRegisteredUser("103");
  Advance(5s);
  std::map<std::string, std::string> refreshes;
  for (std::string request; !(request = Next()).empty();)
    refreshes[Between(HeaderOf(request, "To"), "sip:", "@")] = request;
  ASSERT_EQ(refreshes.size(), 2U);

  db::DeleteUser(second);
  db::SendEndpointCreate(third, kEndpointInitial);
  Settle();
  Reply(refreshes["101"], "200 OK");
  const std::string third_refresh = Next();
  EXPECT_THAT(HeaderOf(third_refresh, "To"), HasSubstr("103"));
  Reply(refreshes["102"], "200 OK");
  EXPECT_TRUE(sip::SipEndpointFind(second));
  Reply(third_refresh, "200 OK");
  const std::string unregister = Next();
  EXPECT_THAT(HeaderOf(unregister, "To"), HasSubstr("102"));
  EXPECT_EQ(HeaderOf(unregister, "Expires"), "0");
  Reply(unregister, "200 OK");
  EXPECT_FALSE(sip::SipEndpointFind(second));
  EXPECT_TRUE(SipUserRegistered(first));
}

TEST_F(Registration, UserDeletedInMidRequestFreesItsSlot) {
  Boot();
  const UserId first = AddSipUser("101");
  AddSipUser("102");
  const std::string request = Next();
  db::DeleteUser(first);
  EXPECT_TRUE(database_.Take<EndpointDeleteCfm>());
  Reply(request, "200 OK");
  EXPECT_THAT(HeaderOf(Next(), "To"), HasSubstr("102"));
}

TEST_F(Registration, ResyncKeepsTheUsersThatStillExist) {
  Boot();
  const UserId user = AddRegisteredUser();
  const ProcessScope scope{APP_DB_PROCESS_ID};
  db::ResyncEndpoints();
  EXPECT_EQ(HeaderOf(Next(), "Expires"), "3600");
  EXPECT_FALSE(SipEndpointIsDeleted(*sip::SipEndpointFind(user)));
}

TEST_F(Registration, HandsetThatReturnsDuringItsUnregisterRegistersAgain) {
  Boot({{"sip.dect_detach_action", "deregister"}});
  const UserId user = AddRegisteredUser();
  db::SendEndpointCreate(user, kEndpointHandsetDetached);
  const std::string unregister = Next();
  EXPECT_EQ(HeaderOf(unregister, "Expires"), "0");
  db::SendEndpointCreate(user, kEndpointHandsetAttached);
  Settle();
  Reply(unregister, "200 OK");
  EXPECT_FALSE(SipUserRegistered(user));
  Reply(Next(), "200 OK");
  EXPECT_TRUE(SipUserRegistered(user));
}

TEST_F(Registration, SignInWaitsForTheOutcomeAndStoresTheHash) {
  Boot({{"dect.handset_login", "true"}, {"sip.auth.realm", "lab"}});
  const UserId user = AddRegisteredUser();
  database_.received().clear();
  db::SendEndpointCreate(user, kEndpointSignIn);
  Reply(Next(), "401 Unauthorized",
        "WWW-Authenticate: NTLM realm=\"x\"\r\nWWW-Authenticate: Digest realm=lab, nonce=\"n\"\r\n");
  const std::string retry = Next();
  EXPECT_THAT(HeaderOf(retry, "Authorization"),
              StartsWith("Digest username=\"101\", realm=lab, nonce=\"n\""));
  EXPECT_THAT(retry, Not(HasSubstr("qop")));
  EXPECT_EQ(database_.Take<UserDataWriteReq>()->auth_password.view().size(), 32U);
  EXPECT_FALSE(database_.Take<EndpointCreateCfm>());

  Reply(retry, "401 Unauthorized", "WWW-Authenticate: Digest realm=\"other\", nonce=\"n\"\r\n");
  EXPECT_TRUE(Logged("Received realm (other) does not match configured realm (lab)"));
  EXPECT_EQ(database_.Take<EndpointCreateCfm>()->result, kSignInRefused);
}

TEST_F(Registration, SignInOfADeletedUserIsAnsweredWhenItsEndpointGoes) {
  Boot({{"dect.handset_login", "true"}});
  const UserId user = AddRegisteredUser();
  database_.received().clear();
  db::SendEndpointCreate(user, kEndpointSignIn);
  const std::string sign_in = Next();
  db::DeleteUser(user);
  Reply(sign_in, "200 OK");
  EXPECT_FALSE(database_.Take<EndpointCreateCfm>());

  const std::string unregister = Next();
  EXPECT_EQ(HeaderOf(unregister, "Expires"), "0");
  Reply(unregister, "200 OK");
  auto answer = database_.Take<EndpointCreateCfm>();
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->result, kSignInFailed);
  EXPECT_TRUE(database_.Take<EndpointDeleteCfm>());
  EXPECT_FALSE(sip::SipEndpointFind(user));
}

// Registrars compare what they are sent to what they saw before, so its form is kept to the byte.
TEST_F(Registration, ChallengedRegisterIsSentAgainToTheByte) {
  Boot();
  AddSipUser();
  const std::string first = Next();
  Reply(first, "401 Unauthorized",
        "WWW-Authenticate: Digest realm=\"example.com\", nonce=\"n0nce\", opaque=\"0paque\", qop=\"auth\", "
        "algorithm=MD5\r\n");
  const std::string second = Next();
  Reply(second, "200 OK");
  constexpr char kHead[] =
      "REGISTER sip:example.com SIP/2.0\r\n"
      "Via: SIP/2.0/UDP 127.0.0.1:5060;rport;branch=z9hG4bK*\r\n"
      "From: <sip:101@example.com>;tag=*\r\n"
      "To: <sip:101@example.com>\r\n"
      "Call-ID: *\r\n"
      "CSeq: * REGISTER\r\n"
      "Contact: <sip:101@127.0.0.1;slnk-ppid=1>;+sip.instance=\"<urn:uuid:*>\"\r\n"
      "Max-Forwards: 70\r\n"
      "User-Agent: VXR5400/0\r\n"
      "Allow: OPTIONS, INVITE, ACK, CANCEL, BYE, SUBSCRIBE, NOTIFY, REFER, MESSAGE, PRACK, UPDATE, INFO\r\n"
      "Supported: replaces\r\n"
      "Supported: 100rel\r\n"
      "Supported: gruu\r\n"
      "Supported: path\r\n"
      "Expires: 3600\r\n";
  EXPECT_EQ(WithoutRandomParts(first), std::string{kHead} + "Content-Length: 0\r\n\r\n");
  EXPECT_EQ(WithoutRandomParts(second),
            std::string{kHead} +
                "Authorization: Digest username=\"101\", realm=\"example.com\", nonce=\"n0nce\", "
                "opaque=\"0paque\", uri=\"sip:example.com\", response=\"*\", algorithm=MD5, cnonce=\"*\", "
                "qop=auth, nc=00000001\r\n"
                "Content-Length: 0\r\n\r\n");
  EXPECT_EQ(HeaderOf(second, "Call-ID"), HeaderOf(first, "Call-ID"));
  EXPECT_EQ(Between(second, "From:", "\r\n"), Between(first, "From:", "\r\n"));
  EXPECT_NE(Between(second, "branch=", "\r\n"), Between(first, "branch=", "\r\n"));
  EXPECT_EQ(LeadingNumber(HeaderOf(second, "CSeq")), LeadingNumber(HeaderOf(first, "CSeq")) + 1);
}

// The response of RFC 2617, worked out here from the fields as they were sent.
std::string Md5Hex(const std::string& text) {
  auto digest = qcrypt_digest_new(qcrypt::DigestType::kMd5);
  qcrypt_digest_update(digest, text);
  Bytes value(qcrypt::kMd5Size);
  qcrypt_digest_final(digest, value);
  return wire::ToHex(value);
}

// Each response is of its own method and URI, also where the one before had others.
TEST(Digest, EachResponseIsOfItsOwnMethodAndUri) {
  const std::string ha1 = sip::DigestHa1("u", "r", "p");
  const std::pair<std::string, std::string> kCases[] = {
      {"REGISTER", "sip:a"}, {"REGISTER", "sip:b"}, {"INVITE", "sip:b"}, {"REGISTER", "sip:a"}};
  for (const auto& [method, uri] : kCases) {
    EXPECT_EQ(sip::DigestResponse(ha1, "n", "", method, uri),
              Md5Hex(ha1 + ":n:" + Md5Hex(method + ":" + uri)))
        << method << " " << uri;
  }
}

// Each form of challenge is answered with the digest of its own fields, in the same order of fields, and the
// user's name is quoted with its escapes.
TEST_F(Registration, ChallengesAreAnsweredWithTheDigestOfTheirFields) {
  Boot();
  {
    const ProcessScope scope{APP_DB_PROCESS_ID};
    AddUser({.local_no = "101", .line_type = kLineSip, .auth_user = "a\"b\\c", .auth_password = "pw"});
    Settle();
  }
  const struct {
    const char* challenge;
    const char* realm;
    const char* echoed;
  } kCases[] = {
      {R"(Digest realm="example.com", nonce="n1", qop="auth")", "example.com",
       R"(realm="example.com", nonce="n1")"},
      {R"(Digest opaque="o", nonce="n2", realm=lab)", "lab", R"(realm=lab, nonce="n2", opaque="o")"},
      {R"(digest  realm="r" ,nonce="n,3",algorithm=md5, qop="auth,auth-int")", "r",
       R"(realm="r", nonce="n,3")"},
      {R"(Digest nonce="n4")", "", R"(realm="", nonce="n4")"},
      // The last challenge of the scheme counts, and one without a scheme is passed over.
      {"Digest realm=\"x\", nonce=\"old\"\r\nWWW-Authenticate: =x\r\nWWW-Authenticate: Digest realm=\"r\", "
       "nonce=\"n5\"",
       "r", R"(realm="r", nonce="n5")"},
  };
  std::string request = Next();
  for (const auto& [challenge, realm, echoed] : kCases) {
    Reply(request, "401 Unauthorized", std::string{"WWW-Authenticate: "} + challenge + "\r\n");
    request = Next();
    const std::string credentials = HeaderOf(request, "Authorization");
    const std::string nonce = Between(echoed, "nonce=\"", "\"");
    const std::string ha1 = Md5Hex(std::string{"a\"b\\c:"} + realm + ":pw");
    const std::string ha2 = Md5Hex("REGISTER:sip:example.com");
    std::string expected =
        std::string{R"(Digest username="a\"b\\c", )"} + echoed + R"(, uri="sip:example.com", )";
    if (Contains(challenge, "qop")) {
      const std::string cnonce = Between(credentials, "cnonce=\"", "\"");
      expected += "response=\"" + Md5Hex(ha1 + ":" + nonce + ":00000001:" + cnonce + ":auth:" + ha2) +
                  "\", algorithm=MD5, cnonce=\"" + cnonce + "\", qop=auth, nc=00000001";
    } else {
      expected += "response=\"" + Md5Hex(ha1 + ":" + nonce + ":" + ha2) + "\", algorithm=MD5";
    }
    EXPECT_EQ(credentials, expected) << challenge;
  }
  EXPECT_TRUE(Logged("Failed decoding authentication response"));
}

// With a fixed realm, a password of 32 hexadecimal digits is the hash that a sign-in stored, taken as it is.
TEST_F(Registration, AStoredHashIsTakenAsItIs) {
  Boot({{"sip.auth.realm", "lab"}});
  constexpr char kStored[] = "0123456789ABCDEFabcdef0123456789";
  {
    const ProcessScope scope{APP_DB_PROCESS_ID};
    AddUser({.local_no = "101", .line_type = kLineSip, .auth_password = kStored});
    Settle();
  }
  Reply(Next(), "401 Unauthorized", "WWW-Authenticate: Digest realm=lab, nonce=\"n\"\r\n");
  const std::string ha2 = Md5Hex("REGISTER:sip:example.com");
  EXPECT_EQ(Between(HeaderOf(Next(), "Authorization"), "response=\"", "\""),
            Md5Hex(std::string{kStored} + ":n:" + ha2));
}

TEST_F(Registration, UseProxyIsFollowedOnce) {
  Boot();
  UdpPeer other{5072};
  const UserId user = AddSipUser();
  constexpr char kOther[] = "Contact: <sip:127.0.0.1:5072>\r\n";
  Reply(Next(), "305 Use Proxy", kOther);
  Reply(Next(other), "305 Use Proxy", kOther);
  EXPECT_EQ(Next(other), "");
  EXPECT_EQ(SipUserRegisterResponseCode(user), 305);
}

// One socket sends by two addresses of ours, as the way to each server leaves; Via and Contact follow each
// time.
TEST_F(Registration, ViaAndContactNameTheAddressThatTheRequestLeavesBy) {
  Boot();
  UdpPeer other{5072, kServerAddress};
  AddSipUser();
  const auto expect_from = [](const std::string& request, const std::string& address) {
    EXPECT_THAT(HeaderOf(request, "Via"), StartsWith("SIP/2.0/UDP " + address + ":5060;"));
    EXPECT_THAT(HeaderOf(request, "Contact"), StartsWith("<sip:101@" + address + ";"));
  };
  const std::string first = Next();
  expect_from(first, kLoopback);
  Reply(first, "305 Use Proxy", Format("Contact: <sip:%s:5072>\r\n", kServerAddress));
  const std::string second = Next(other);
  expect_from(second, kServerAddress);
  Reply(second, "305 Use Proxy", "Contact: <sip:127.0.0.1:5070>\r\n");
  const std::string third = Next();
  EXPECT_THAT(third, StartsWith("REGISTER "));
  expect_from(third, kLoopback);
}

TEST_F(Registration, OptionsKeepTheUsersOwnPortOpen) {
  Boot({{"sip.nat_keepalive", "2"}, {"sip.separate_endpoint_ports", "true"}});
  AddSipUser();
  const std::string request = Next();
  EXPECT_THAT(HeaderOf(request, "Contact"), HasSubstr(":15061;"));
  Reply(request, "200 OK");
  for (int i = 0; i < 2; ++i) {
    const std::string options = NextAfter(31s);
    EXPECT_THAT(options, StartsWith("OPTIONS sip:127.0.0.1:5070 "));
    EXPECT_THAT(HeaderOf(options, "Via"), HasSubstr(":15061;"));
    Reply(options, "200 OK");
  }
  EXPECT_FALSE(Logged("no existing transaction"));
}

// Each step of a registration writes a trace line "source:function:line: text", whatever the length of its
// names; its text ends where a NUL stands, as a C string would.
TEST(TraceLines, NameTheirSourceFunctionAndLine) {
  std::vector<std::string> lines;
  QSFSetLogObserver([&](int level, std::string_view text) {
    if (level == kLogTrace) lines.emplace_back(text);
  });
  const std::string long_name(300, 'f');
  sip::LogTrace({"unit", "Function", 12}, "Id=%d", 7);
  sip::LogTrace({"unit", long_name.c_str(), -3}, "%s", "x");
  sip::LogTrace({"unit", "F", 1}, "a%cb", '\0');
  QSFSetLogObserver({});
  EXPECT_THAT(lines,
              testing::ElementsAre("unit:Function:12: Id=7", "unit:" + long_name + ":-3: x", "unit:F:1: a"));
}

}  // namespace
}  // namespace test
