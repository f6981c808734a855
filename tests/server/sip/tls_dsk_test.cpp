// TLS-DSK against OpenSSL as the registrar's end of the handshake, on memory BIOs, with certificates that
// openssl makes.
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/ssl.h>

#include "lib/qcrypt/qcrypt.h"
#include "lib/qsf/file.h"
#include "lib/qsf/qsf.h"
#include "server/core/text.h"
#include "server/db/user_requests.h"
#include "server/sip/auth/signature.h"
#include "tests/server/sip/sip_test.h"
#include "tests/support/sandbox.h"

namespace test {
namespace {

// Tests the TLS-DSK sign-in by playing the registrar or proxy against it, with OpenSSL as the TLS
// server. Handshake records travel in SIP headers: Challenge packs the server's into gssapi-data,
// and Continue takes the client's out of the credentials and feeds them to OpenSslServer::Step
// until a request carries a response. ExpectSigned then recomputes that response from the key
// material that OpenSSL exports, so both ends must have derived the same keys. SetUp makes the
// certificates first, because the OpenSslServer constructor reads them from /tmp. TlsDskWithPool
// adds a web service from which a user without a certificate gets one.
constexpr char kRealm[] = "SIP Communications Service";

// A certificate and its key, both PEM.
struct Credentials {
  std::string certificate;
  std::string key;
};

// The certificate signs itself and its key is stored without a passphrase. Both stay in /tmp under
// the given name, where OpenSslServer looks for those of "server"; the returned copies are what a
// test puts into an endpoint.
Credentials MakeCertificate(const std::string& name, const std::string& subject) {
  const Outcome made =
      RunProgram({"openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-sha256", "-days", "365",
                  "-subj", subject, "-keyout", "/tmp/" + name + ".key", "-out", "/tmp/" + name + ".pem"});
  EXPECT_EQ(made.status, 0) << made.output;
  return {::ReadFile("/tmp/" + name + ".pem").value_or(""), ::ReadFile("/tmp/" + name + ".key").value_or("")};
}

// The registrar's side of the handshake. It insists on a client certificate.
class OpenSslServer {
 public:
  OpenSslServer() : context_(SSL_CTX_new(TLS_server_method())) {
    SSL_CTX_use_certificate_file(context_, "/tmp/server.pem", SSL_FILETYPE_PEM);
    SSL_CTX_use_PrivateKey_file(context_, "/tmp/server.key", SSL_FILETYPE_PEM);
    // The client is asked for a certificate and the handshake fails if it sends none. The callback
    // accepts whichever one comes, as a self-signed certificate has no chain that could be
    // verified.
    SSL_CTX_set_verify(context_, SSL_VERIFY_PEER | SSL_VERIFY_FAIL_IF_NO_PEER_CERT,
                       [](int, X509_STORE_CTX*) { return 1; });
    ssl_ = SSL_new(context_);
    in_ = BIO_new(BIO_s_mem());
    out_ = BIO_new(BIO_s_mem());
    // The SSL object takes over both BIOs here: SSL_free releases them, and in_ and out_ stay
    // valid only as long as ssl_.
    SSL_set_bio(ssl_, in_, out_);
    SSL_set_accept_state(ssl_);
  }
  ~OpenSslServer() {
    SSL_free(ssl_);
    SSL_CTX_free(context_);
  }

  // Takes the client's records and gives its own.
  Bytes Step(const Bytes& records) {
    BIO_write(in_, records.data(), static_cast<int>(records.size()));
    // The result is not looked at: when the memory BIO runs dry before the end, the call merely
    // reports that it wants more, and finished() tells when all is done.
    SSL_do_handshake(ssl_);
    // The size is what OpenSSL has queued, so a step without output returns empty bytes, for which
    // Challenge leaves gssapi-data out.
    Bytes reply(static_cast<size_t>(BIO_ctrl_pending(out_)));
    BIO_read(out_, reply.data(), static_cast<int>(reply.size()));
    return reply;
  }

  bool finished() const { return SSL_is_init_finished(ssl_); }
  bool has_client_certificate() const {
    // This call hands out a reference of its own that must be freed; afterwards the pointer is
    // only compared with null.
    X509* certificate = SSL_get1_peer_certificate(ssl_);
    X509_free(certificate);
    return certificate != nullptr;
  }

  // What the client must sign with: bytes 64 to 95 of the exported key material, under the suite's HMAC.
  std::string Sign(const std::string& text) const {
    Octets<128> material{};
    constexpr std::string_view kLabel = "client EAP encryption";
    SSL_export_keying_material(ssl_, material.data(), material.size(), kLabel.data(), kLabel.size(), nullptr,
                               0, 0);
    // The digest depends on the suite that the two sides agreed on, so Sign is of use only after
    // the handshake. It also sets the length of the MAC: 32 bytes for SHA-256, which become 64 hex
    // digits.
    const EVP_MD* digest = EVP_get_digestbynid(SSL_CIPHER_get_digest_nid(SSL_get_current_cipher(ssl_)));
    Octets<EVP_MAX_MD_SIZE> mac{};
    unsigned length = 0;
    HMAC(digest, material.data() + 64, 32, reinterpret_cast<const uint8_t*>(text.data()), text.size(),
         mac.data(), &length);
    return BytesToHexString(ByteView{mac}.first(length));
  }

 private:
  SSL_CTX* context_;
  SSL* ssl_ = nullptr;
  BIO* in_ = nullptr;
  BIO* out_ = nullptr;
};

// What differs between a challenge by the registrar and one by a proxy; each TlsDsk test runs once
// with either.
struct Side {
  const char* status;
  const char* challenge_header;
  const char* credentials_header;
};
constexpr Side kRegistrar{"401 Unauthorized", "WWW-Authenticate", "Authorization"};
constexpr Side kProxy{"407 Proxy Authentication Required", "Proxy-Authenticate", "Proxy-Authorization"};

class TlsDsk : public SipTest, public testing::WithParamInterface<Side> {
 protected:
  // Only the certificates are made here. Booting is left to the tests, since they need different
  // settings.
  void SetUp() override {
    server_credentials_ = MakeCertificate("server", "/CN=pool.example.com");
    client_ = MakeCertificate("client", "/CN=101@example.com");
  }

  // A negative valid_for gives a certificate that has already ended. It is set right after the
  // user is added, before any challenge is answered, so no request has to wait for one to be
  // fetched.
  UserId AddUserWithCertificate(std::chrono::milliseconds valid_for = 365 * 24h) {
    Boot();
    const UserId user = AddSipUser();
    sip::SipEndpoint* endpoint = sip::SipEndpointFind(user);
    endpoint->certificate = client_.certificate;
    endpoint->private_key = client_.key;
    endpoint->cert_expiry = GetTime() + valid_for;
    return user;
  }

  std::string Challenge(
      const Bytes& records = {},
      const std::string& sts_uri = "https://pool.example.com/CertProv/CertProvisioningService.svc") const {
    std::string text = std::string{GetParam().challenge_header} + ": TLS-DSK realm=\"" + kRealm +
                       "\", targetname=\"pool.example.com\", version=4, sts-uri=\"" + sts_uri + "\"";
    if (!records.empty()) text += ", gssapi-data=\"" + qcrypt_base64_encode(records) + "\"";
    return text + "\r\n";
  }

  static std::string Param(const std::string& credentials, const std::string& name) {
    // Credentials have the form of a challenge, a scheme and then named values, so the same parser
    // reads them. What cannot be parsed gives "".
    const auto parsed = sip::ParseChallenge(credentials);
    return parsed ? std::string{parsed->value(name)} : "";
  }

  // Runs the handshake from an unauthenticated request to the first signed one.
  std::string Handshake(const std::string& request, OpenSslServer& server) {
    Reply(request, GetParam().status, Challenge());
    return Continue(Next(), server);
  }

  // From the request that carries the client's first records.
  std::string Continue(std::string request, OpenSslServer& server) {
    // Step 0 looks at the request passed in, later steps at the one that answers the previous
    // challenge. A response among the credentials ends the exchange; four rounds bound one that
    // gets nowhere.
    for (int step = 0; step < 4; ++step) {
      if (step > 0) request = Next();
      const std::string credentials = HeaderOf(request, GetParam().credentials_header);
      if (!Param(credentials, "response").empty()) return request;
      EXPECT_THAT(credentials, StartsWith("TLS-DSK realm=\"SIP Communications Service\""));
      const Bytes reply = server.Step(qcrypt_base64_decode(Param(credentials, "gssapi-data")));
      Reply(request, GetParam().status, Challenge(reply));
    }
    ADD_FAILURE() << "no signed request";
    return {};
  }

  // Whether the response of the request is the signature that the server expects.
  void ExpectSigned(const std::string& request, const OpenSslServer& server, uint32_t cnum) {
    const std::string credentials = HeaderOf(request, GetParam().credentials_header);
    EXPECT_EQ(Param(credentials, "cnum"), std::to_string(cnum));
    const auto message = sip::ParseMessage(request);
    const auto challenge = sip::ParseChallenge(credentials);
    ASSERT_TRUE(message && challenge);
    const uint32_t crand = static_cast<uint32_t>(std::stoul(Param(credentials, "crand"), nullptr, 16));
    // The text to sign comes from the same AuthSignatureString that the code under test provides,
    // so what is checked independently is the key and the MAC made with it.
    EXPECT_EQ(Param(credentials, "response"),
              server.Sign(sip::AuthSignatureString("TLS-DSK", *message, *challenge, crand, cnum)));
  }

  Credentials server_credentials_;
  Credentials client_;
};

TEST_P(TlsDsk, SignsWithTheKeyMaterialOfTheHandshake) {
  const UserId user = AddUserWithCertificate();
  OpenSslServer server;
  const std::string signed_request = Handshake(Await(proxy_), server);
  EXPECT_TRUE(server.finished());
  EXPECT_TRUE(server.has_client_certificate());
  ExpectSigned(signed_request, server, 1);
  Reply(signed_request, "200 OK", "Expires: 3600\r\n");
  EXPECT_TRUE(SipUserRegistered(user));

  // The association outlives the registration by 25140 s; then the next challenge starts anew.
  sip::SipEndpoint* endpoint = sip::SipEndpointFind(user);
  EXPECT_EQ(GetTimerRemaining(endpoint->auth.sa_timer), 25140s);
  uint32_t cnum = 2;
  // Each round goes to whichever timer is due first. If it is the registration's, a refresh
  // follows and has to be signed with the next cnum, 2, 3 and so on; once the association's has
  // run out, the loop ends.
  while (IsTimerRunning(endpoint->auth.sa_timer)) {
    Advance(
        std::min(GetTimerRemaining(endpoint->register_timer), GetTimerRemaining(endpoint->auth.sa_timer)));
    if (const std::string refresh = Next(); !refresh.empty()) {
      ExpectSigned(refresh, server, cnum++);
      Reply(refresh, "200 OK", "Expires: 3600\r\n");
    }
  }
  Advance(GetTimerRemaining(endpoint->register_timer));
  const std::string after = Next();
  // With its keys gone, the client sends no credentials and waits to be challenged; the new
  // handshake needs a server object of its own, and the count starts at 1 again.
  EXPECT_EQ(HeaderOf(after, GetParam().credentials_header), "");
  OpenSslServer again;
  ExpectSigned(Handshake(after, again), again, 1);
}

TEST_P(TlsDsk, ASecondChallengeOfTheSameTargetKeepsTheKeys) {
  AddUserWithCertificate();
  OpenSslServer server;
  const std::string signed_request = Handshake(Await(proxy_), server);
  // This challenge carries no records. The client answers it without a new handshake, under the
  // keys it has, and the count is 1 as on the first signed request.
  Reply(signed_request, GetParam().status, Challenge());
  const std::string resent = Next();
  ExpectSigned(resent, server, 1);
}

// A datagram that oSIP sends again while the registrar thinks feeds the handshake nothing twice.
TEST_P(TlsDsk, ARetransmissionDuringTheHandshakeLeavesItWhole) {
  AddUserWithCertificate();
  OpenSslServer server;
  Reply(Await(proxy_), GetParam().status, Challenge());
  const std::string hello = Next();
  const std::string credentials_header = GetParam().credentials_header;
  Reply(hello, GetParam().status,
        Challenge(
            server.Step(qcrypt_base64_decode(Param(HeaderOf(hello, credentials_header), "gssapi-data")))));
  const std::string flight = Next();
  ASSERT_NE(Param(HeaderOf(flight, credentials_header), "gssapi-data"), "");
  // No answer within 500 ms makes oSIP send the same datagram again. The equal CSeq below shows it
  // to be a repeat and not a new request, so the test does not give its records to the server.
  const std::string again = NextAfter(500ms);
  ASSERT_THAT(again, StartsWith("REGISTER "));
  EXPECT_EQ(HeaderOf(again, credentials_header), HeaderOf(flight, credentials_header));
  EXPECT_EQ(HeaderOf(again, "CSeq"), HeaderOf(flight, "CSeq"));
  const std::string signed_request = Continue(flight, server);
  EXPECT_TRUE(server.finished());
  ExpectSigned(signed_request, server, 1);
}

// The loop and curl's timers run on: the clock of this process moves only when it is told to.
bool Wait(const std::function<bool()>& condition) {
  // The deadline is in real time, as the web service is a process of its own; the 2 ms per round
  // below are what the timers see.
  const auto deadline = std::chrono::steady_clock::now() + kPatience;
  while (!condition()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    Advance(2ms);
    QSFRunOnce(5ms);
  }
  return true;
}

// The first of what the peer has received that starts so and has credentials, or not.
std::string Find(const std::vector<std::string>& messages, std::string_view start, const char* credentials,
                 bool with) {
  for (const std::string& message : messages) {
    if (message.starts_with(start) && HeaderOf(message, credentials).empty() != with) return message;
  }
  return {};
}

class TlsDskWithPool : public TlsDsk {
 protected:
  // The port is spelt out again in kCertProv; both have to change together.
  static constexpr uint16_t kPoolPort = 8090;
  static constexpr char kCertProv[] = "http://127.0.0.1:8090/certprov";

  // A user of extension and PIN, whom the pool knows, without a certificate.
  UserId StartPool(const std::string& settings = "{}", const Keys& keys = {{"sip.lync.enable", "true"}}) {
    pool_ = Program{
        {"python3", SourcePath("tests/server/lync/web_service.py"), std::to_string(kPoolPort), "/tmp/ws"}};
    // Once the port listens the settings can be written; Boot comes after them, so that a wanted
    // failure is in place before the first request.
    EXPECT_TRUE(WaitUntil([] { return TcpPortListens(kPoolPort); }));
    ::WriteFile("/tmp/ws/settings.json", settings);  // the pool has made its folder
    Boot(keys);
    const ProcessScope scope{APP_DB_PROCESS_ID};
    const UserId user = db_get_UserId_PPID(
        AddUser({.local_no = "101", .line_type = kLineSip, .auth_user = "1234", .auth_password = "5678"}));
    Settle();
    return user;
  }

  // A registered user whose refresh and message-waiting subscription are both challenged while a
  // certificate is still to be had.
  UserId ChallengeRefreshAndSubscription(const std::string& settings) {
    const UserId user = StartPool(settings, {{"sip.mwi.subscribe", "true"}});
    // One second of validity brings the refresh within the 5 s that follow; the subscription goes
    // out once the user is registered. Both loops collect into one list, because the order of the
    // two is left open.
    Reply(Await(proxy_), "200 OK", "Expires: 1\r\n");
    std::vector<std::string> received;
    for (std::string message; !(message = Next()).empty();) received.push_back(message);
    Advance(5s);
    for (std::string message; !(message = Next()).empty();) received.push_back(message);
    const char* credentials = GetParam().credentials_header;
    const std::string refresh = Find(received, "REGISTER ", credentials, false);
    const std::string subscribe = Find(received, "SUBSCRIBE ", credentials, false);
    // An ASSERT cannot be used in a function that returns a value, so callers check HasFailure()
    // before they go on.
    EXPECT_NE(refresh, "");
    EXPECT_THAT(subscribe, HasSubstr("message-summary"));
    Reply(refresh, GetParam().status, Challenge({}, kCertProv));
    Reply(subscribe, GetParam().status, Challenge({}, kCertProv));
    return user;
  }

  Program pool_;
};

// Both wait for the one certificate that is fetched, and then both go again.
TEST_P(TlsDskWithPool, RequestsChallengedDuringTheCertificateStepAllGoAgain) {
  const UserId user = ChallengeRefreshAndSubscription("{}");
  ASSERT_FALSE(HasFailure());
  const char* credentials = GetParam().credentials_header;
  std::vector<std::string> received;
  // The two may come in either order and among other messages, so all are kept and searched anew
  // each time.
  ASSERT_TRUE(Wait([&] {
    if (std::string message = Next(); !message.empty()) received.push_back(message);
    return !Find(received, "REGISTER ", credentials, true).empty() &&
           !Find(received, "SUBSCRIBE ", credentials, true).empty();
  }));
  EXPECT_TRUE(sip::SipEndpointFind(user)->auth.pending.empty());
}

TEST_P(TlsDskWithPool, FetchesACertificateAndThenShakesHands) {
  const UserId user = StartPool();
  const std::string first = Await(proxy_);
  Reply(first, GetParam().status, Challenge({}, kCertProv));
  std::string resent;
  ASSERT_TRUE(Wait([&] { return !(resent = Next()).empty(); }));
  EXPECT_NE(Param(HeaderOf(resent, GetParam().credentials_header), "gssapi-data"), "");
  const sip::SipEndpoint* endpoint = sip::SipEndpointFind(user);
  EXPECT_THAT(endpoint->certificate, StartsWith("-----BEGIN CERTIFICATE-----"));
  EXPECT_TRUE(endpoint->auth.pending.empty());

  OpenSslServer server;
  ExpectSigned(Continue(resent, server), server, 1);
  EXPECT_TRUE(server.has_client_certificate());
}

TEST_P(TlsDskWithPool, AFailedCertificateRequestFailsTheRegistration) {
  const UserId user = StartPool(R"({"fail": ["/certprov/service"]})");
  Reply(Await(proxy_), GetParam().status, Challenge({}, kCertProv));
  // The response code stays 0 as long as the registration is undecided; the failure then leaves
  // the code of the unanswered challenge, 401 or 407.
  ASSERT_TRUE(Wait([&] { return SipUserRegisterResponseCode(user) != 0; }));
  EXPECT_EQ(SipUserRegisterResponseCode(user), LeadingNumber(GetParam().status));
  EXPECT_TRUE(sip::SipEndpointFind(user)->auth.pending.empty());
}

TEST_P(TlsDskWithPool, ACertificateThatEndedOverAMinuteAgoIsFetchedAnewForTheSameKey) {
  const UserId user = StartPool();
  sip::SipEndpoint* endpoint = sip::SipEndpointFind(user);
  endpoint->certificate = client_.certificate;
  endpoint->private_key = client_.key;
  // 61 s is past the minute of grace, whereas the certificate that ended 30 s ago is still used in
  // a test further down.
  endpoint->cert_expiry = GetTime() - 61s;
  Reply(Await(proxy_), GetParam().status, Challenge({}, kCertProv));
  std::string resent;
  ASSERT_TRUE(Wait([&] { return !(resent = Next()).empty(); }));
  endpoint = sip::SipEndpointFind(user);
  EXPECT_NE(endpoint->certificate, client_.certificate);
  // The key survives, so the new certificate has to fit it for the handshake below to succeed.
  EXPECT_EQ(endpoint->private_key, client_.key);
  OpenSslServer server;
  ExpectSigned(Continue(resent, server), server, 1);
}

// The user goes while its certificate is made: the next user may register.
TEST_P(TlsDskWithPool, AUserDeletedDuringTheCertificateStepGivesItsSlotBack) {
  const UserId user = StartPool();
  Reply(Await(proxy_), GetParam().status, Challenge({}, kCertProv));
  ASSERT_FALSE(sip::SipEndpointFind(user)->auth.pending.empty());
  AddSipUser("102");
  EXPECT_EQ(Next(), "");  // one registration at a time
  {
    const ProcessScope scope{APP_DB_PROCESS_ID};
    db::DeleteUser(user);
  }
  Settle();
  EXPECT_FALSE(sip::SipEndpointFind(user));
  std::string next;
  // The waiting REGISTER of 102 goes out by itself once the slot is free.
  ASSERT_TRUE(Wait([&] { return !(next = Next()).empty(); }));
  EXPECT_THAT(next, StartsWith("REGISTER "));
  EXPECT_THAT(HeaderOf(next, "To"), HasSubstr("102"));
}

// When no certificate is had, both fail, nothing of them is left, and the next user may register.
TEST_P(TlsDskWithPool, RequestsChallengedDuringAFailedCertificateStepAllFail) {
  const UserId user = ChallengeRefreshAndSubscription(R"({"fail": ["/certprov/service"]})");
  ASSERT_FALSE(HasFailure());
  ASSERT_TRUE(Wait([&] { return SipUserRegisterResponseCode(user) == LeadingNumber(GetParam().status); }));
  const sip::SipEndpoint& endpoint = *sip::SipEndpointFind(user);
  EXPECT_TRUE(endpoint.auth.pending.empty());
  EXPECT_FALSE(endpoint.registering);
  EXPECT_FALSE(endpoint.awaits_credentials);
  AddSipUser("102");
  std::string next;
  ASSERT_TRUE(Wait([&] {
    next = Next();
    return next.starts_with("REGISTER ") && Contains(HeaderOf(next, "To"), "102");
  }));
}

INSTANTIATE_TEST_SUITE_P(Through, TlsDskWithPool, testing::Values(kRegistrar, kProxy), [](const auto& info) {
  // gtest wants names of letters and digits. The third character of the status tells the two
  // apart: 401 gives Registrar, 407 gives Proxy.
  return info.param.status[2] == '1' ? "Registrar" : "Proxy";
});

INSTANTIATE_TEST_SUITE_P(Through, TlsDsk, testing::Values(kRegistrar, kProxy), [](const auto& info) {
  return info.param.status[0] == '4' && info.param.status[2] == '1' ? "Registrar" : "Proxy";
});

TEST_P(TlsDsk, ACertificateThatEndedHalfAMinuteAgoIsStillPresented) {
  AddUserWithCertificate(-30s);
  OpenSslServer server;
  const std::string signed_request = Handshake(Await(proxy_), server);
  EXPECT_TRUE(server.has_client_certificate());
  ExpectSigned(signed_request, server, 1);
}

// A user whom the service would know, but the challenge names no service.
TEST_P(TlsDsk, AChallengeWithoutStsUriGetsNoCredentials) {
  Boot();
  UserId user = 0;
  {
    const ProcessScope scope{APP_DB_PROCESS_ID};
    user = db_get_UserId_PPID(
        AddUser({.local_no = "101", .line_type = kLineSip, .auth_user = "1234", .auth_password = "5678"}));
  }
  Settle();
  std::string challenge = Challenge();
  // Without records sts-uri is the last value, so all from its comma to the line end is cut, and
  // the CR LF stays.
  challenge.erase(challenge.find(", sts-uri"), challenge.find("\r\n") - challenge.find(", sts-uri"));
  Reply(Await(proxy_), GetParam().status, challenge);
  EXPECT_EQ(Next(), "");  // the REGISTER has failed
  EXPECT_TRUE(sip::SipEndpointFind(user)->auth.pending.empty());
  EXPECT_EQ(SipUserRegisterResponseCode(user), LeadingNumber(GetParam().status));
}

using LyncRegistration = SipTest;

TEST_F(LyncRegistration, NamesTheInstanceByTheEpidAndAsksForKeepAlivesAndGruu) {
  Boot({{"sip.lync.enable", "true"}});
  const UserId user = AddSipUser();
  sip::SipEndpoint* endpoint = sip::SipEndpointFind(user);
  endpoint->epid = "01010101";
  EXPECT_EQ(sip::SipEndpointGetInstanceId(*endpoint), "4b1682a8-f968-5701-83fc-7c6741dc6697");
  // The first REGISTER went out before the epid was set, so it is refused and the one that follows
  // is examined.
  Reply(Await(proxy_), "403 Forbidden");
  Advance(GetTimerRemaining(endpoint->register_timer));
  const std::string request = Next();
  EXPECT_THAT(HeaderOf(request, "Contact"), HasSubstr("4b1682a8-f968-5701-83fc-7c6741dc6697"));
  EXPECT_EQ(HeaderOf(request, "Expires"), "");
  EXPECT_NE(HeaderOf(request, "Ms-Device-Info"), "");
  EXPECT_NE(HeaderOf(request, "ms-keep-alive"), "");
  EXPECT_THAT(request, HasSubstr("gruu-10"));
}

}  // namespace
}  // namespace test
