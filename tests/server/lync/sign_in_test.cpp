// PIN sign-in and the endpoint's certificate, with the SIP process, the real database records and key
// thread, and a scripted web service of the pool.
#include <gnutls/x509.h>

#include "host/platform/clock_control.h"
#include "lib/qsf/timer.h"
#include "server/db/data_cache.h"
#include "server/db/endpoints.h"
#include "server/db/user_requests.h"
#include "server/sipcall/lync/cert.h"
#include "server/sipcall/lync/lync.h"
#include "server/sipcall/lync/webservice.h"
#include "tests/server/sip/sip_test.h"

namespace test {
namespace {

using std::chrono::seconds;

constexpr uint16_t kPoolPort = 8090;
constexpr char kPoolFolder[] = "/tmp/ws";
constexpr char kCertProvUrl[] = "http://127.0.0.1:8090/certprov";
// What the key thread hands out under QGAP_DEBUG.
constexpr char kDebugKey[] =
    "-----BEGIN RSA PRIVATE KEY-----\nfrom the file\n-----END RSA PRIVATE KEY-----\n";

class SignIn : public SipTest {
 protected:
  void SetUp() override {
    pool_ = Program{
        {"python3", SourcePath("tests/server/lync/web_service.py"), std::to_string(kPoolPort), kPoolFolder}};
    ASSERT_TRUE(WaitUntil([] { return TcpPortListens(kPoolPort); })) << pool_.Output();
    // The database's own handlers, so that what the SIP process writes is there to be read.
    db::PrepareDataCache();
    database_.On(APP_DB_PRIMITIVE, USER_DATA_WRITE_req, [this](Signal signal) {
      write_masks_.push_back(signal.As<UserDataWriteReq>()->field_mask);
      db::OnUserDataWrite(signal);
    });
    database_.On(APP_DB_PRIMITIVE, DATA_CACHE_WRITE_req, [](Signal signal) { db::OnDataCacheWrite(signal); });
    database_.On(APP_DB_PRIMITIVE, DATA_CACHE_DELETE_req, [this](Signal signal) {
      ++cache_deletes_;
      db::OnDataCacheDelete(signal);
    });
  }

  void BootLync(const Keys& more = {}) {
    Keys keys = {
        {"sip.lync.enable", "true"}, {"sip.cert_prov_url", kCertProvUrl}, {"dect.handset_login", "true"}};
    keys.insert(keys.end(), more.begin(), more.end());
    Boot(keys);
  }

  // A user with an extension and a PIN, and no SIP user name, as a handset's sign-in makes it: the SIP
  // process learns of it by the sign-in request alone.
  static UserId SignInPinUser(const std::string& extension = "1234", const std::string& pin = "5678") {
    const ProcessScope scope{APP_DB_PROCESS_ID};
    db::User user{.local_no = extension, .line_type = kLineSip, .auth_user = extension, .auth_password = pin};
    user.ipei = IpeiNumber(db_get_highest_PPID() + 1);
    const db::Saved saved = db::SaveUser(kNoUser, user, 0);
    db_subscribe_handset(user.ipei, "", false);
    db::SendEndpointCreate(saved.id, kEndpointSignIn);
    Settle();
    return saved.id;
  }

  static void Settings(const std::string& json) { WriteFile(Format("%s/settings.json", kPoolFolder), json); }

  // The loop and curl's timers run on: the clock of this process moves only when it is told to.
  static bool Wait(const std::function<bool()>& condition) {
    const auto deadline = std::chrono::steady_clock::now() + kPatience;
    while (!condition()) {
      if (std::chrono::steady_clock::now() > deadline) return false;
      Advance(2ms);
      QSFRunOnce(5ms);
    }
    return true;
  }

  // The answer to the sign-in; the others' requests are answered too.
  std::optional<uint32_t> SignInResult() {
    std::optional<uint32_t> result;
    const auto answered = [&] {
      while (auto cfm = database_.Take<EndpointCreateCfm>()) {
        if (cfm->reason == kEndpointSignIn) result = cfm->result;
      }
      return result.has_value();
    };
    if (!Wait(answered)) return std::nullopt;
    return result;
  }

  // A registered user's location-profile and provisioning requests are passed over.
  std::string AwaitRegister() {
    std::string message;
    EXPECT_TRUE(Wait([&] {
      message = Next();
      return !message.empty() && !message.starts_with("SERVICE ") && !message.starts_with("SUBSCRIBE ");
    }));
    return message;
  }

  // The requests that the pool has had, as "METHOD-path", with the SOAP action of each post.
  static std::vector<std::string> PoolRequests() {
    std::vector<std::string> names;
    for (const std::string& path : ListFolder(kPoolFolder)) {
      const std::string name = path.substr(path.rfind('/') + 1);
      if (name.size() <= 4 || name[3] != '-') continue;
      const std::string text = ReadFile(path);
      const size_t action = text.find("SOAPAction: ");
      const std::string soap =
          action == std::string::npos ? "" : text.substr(action + 12, text.find('\n', action) - action - 12);
      names.push_back(name.substr(4) + (soap.empty() ? "" : " " + soap.substr(soap.rfind('/') + 1)));
    }
    return names;
  }

  Program pool_;
  int cache_deletes_ = 0;
  std::vector<uint32_t> write_masks_;
};

TEST_F(SignIn, WritesTheUserCachesTheCertificateAndRegisters) {
  BootLync();
  const UserId user = SignInPinUser();
  const std::string request = AwaitRegister();
  EXPECT_THAT(HeaderOf(request, "To"), HasSubstr("sip:alice@example.com"));
  EXPECT_THAT(
      PoolRequests(),
      testing::ElementsAre("GET-certprov_mex_singleWsdl", "GET-webticket_mex_singleWsdl",
                           "POST-webticket_pin Issue", "POST-webticket_pin Issue",
                           "POST-certprov_service ResolveUser", "POST-certprov_service GetAndPublishCert"));
  const db::User& written = *db::FindUser(user);
  EXPECT_EQ(written.sip_user_name, "alice");
  EXPECT_EQ(written.sip_domain, "example.com");
  EXPECT_EQ(written.standby_text, "alice");
  EXPECT_EQ(written.auth_password, "");  // the PIN stays in memory only
  EXPECT_THAT(write_masks_, testing::Contains(kUserSipUserName | kUserStandbyText | kUserSipDomain));
  const std::optional<std::string> certificate = db_data_cache_read(user, "cert");
  const std::optional<std::string> key = db_data_cache_read(user, "key");
  ASSERT_TRUE(certificate && key);
  EXPECT_THAT(*certificate, StartsWith("-----BEGIN CERTIFICATE-----"));
  EXPECT_EQ(*key, sip::SipEndpointFind(user)->private_key);
  WriteFile("/tmp/cert.pem", *certificate);
  EXPECT_THAT(RunShell("openssl x509 -in /tmp/cert.pem -noout -subject").output,
              HasSubstr("CN = alice@example.com"));
  EXPECT_THAT(RunShell("openssl req -in /tmp/ws/request.pem -noout -text").output,
              HasSubstr("sha1WithRSAEncryption"));

  Reply(request, "200 OK");
  EXPECT_EQ(SignInResult(), kSignInRegistered);

  // Made anew, as after a restart, the endpoint has its user name and asks the pool nothing.
  const size_t asked = PoolRequests().size();
  sip::SipEndpointDelete(*sip::SipEndpointFind(user), {});
  ASSERT_FALSE(sip::SipEndpointFind(user));
  db::SendEndpointCreate(user, kEndpointHandsetAttached);
  EXPECT_THAT(HeaderOf(AwaitRegister(), "To"), HasSubstr("sip:alice@example.com"));
  EXPECT_EQ(PoolRequests().size(), asked);
}

TEST_F(SignIn, AnAddressWithoutDomainWritesTheUserNameAlone) {
  Settings(R"({"entity": "sip:bob"})");
  BootLync();
  const UserId user = SignInPinUser();
  EXPECT_THAT(HeaderOf(AwaitRegister(), "To"), HasSubstr("sip:bob@"));
  EXPECT_EQ(db::FindUser(user)->sip_user_name, "bob");
  EXPECT_EQ(db::FindUser(user)->sip_domain, "");
  EXPECT_THAT(write_masks_, testing::Contains(kUserSipUserName | kUserStandbyText));
  EXPECT_THAT(write_masks_,
              testing::Not(testing::Contains(kUserSipUserName | kUserStandbyText | kUserSipDomain)));
}

TEST_F(SignIn, AWrongPinRefusesTheSignInAndTheNextUserStillRegisters) {
  Settings(R"({"pin": "0000"})");
  BootLync();
  SignInPinUser();
  AddSipUser("102");
  EXPECT_EQ(SignInResult(), kSignInRefused);
  EXPECT_THAT(HeaderOf(AwaitRegister(), "To"), HasSubstr("102"));
  EXPECT_TRUE(Logged("Registration failed: Unauthorized"));
}

// An address with no user part names nobody: nothing is written, and the next user is not kept waiting.
TEST_F(SignIn, AResolvedAddressWithoutAUserFailsTheSignIn) {
  BootLync();
  int extension = 1230;
  for (const char* entity : {"", "sip:", "sip:@example.com"}) {
    const std::string user = std::to_string(++extension);
    Settings(Format(R"({"entity": "%s", "user": "%s"})", entity, user.c_str()));
    write_masks_.clear();
    SignInPinUser(user);
    AddSipUser(std::to_string(extension + 100));
    EXPECT_EQ(SignInResult(), kSignInTransportError) << entity;
    const std::string request = AwaitRegister();
    EXPECT_THAT(HeaderOf(request, "To"), HasSubstr(std::to_string(extension + 100))) << entity;
    Reply(request, "200 OK");
    for (const uint32_t mask : write_masks_) EXPECT_FALSE(mask & kUserSipUserName) << entity;
  }
}

TEST_F(SignIn, AUserDeletedDuringItsSignInGivesItsSlotBack) {
  BootLync();
  const UserId user = SignInPinUser();
  AddSipUser("102");
  ASSERT_TRUE(sip::SipEndpointFind(user)->ws_client);
  {
    const ProcessScope scope{APP_DB_PROCESS_ID};
    db::DeleteUser(user);
  }
  Settle();
  EXPECT_FALSE(sip::SipEndpointFind(user));
  EXPECT_EQ(SignInResult(), kSignInFailed);
  EXPECT_THAT(HeaderOf(AwaitRegister(), "To"), HasSubstr("102"));
}

// A self-signed certificate for the key, valid between the two times.
std::string MakeCertificate(const std::string& key_pem, seconds from_now_start, seconds from_now_end) {
  gnutls_x509_privkey_t key;
  gnutls_x509_privkey_init(&key);
  const gnutls_datum_t key_datum{reinterpret_cast<unsigned char*>(const_cast<char*>(key_pem.data())),
                                 static_cast<unsigned>(key_pem.size())};
  EXPECT_EQ(gnutls_x509_privkey_import(key, &key_datum, GNUTLS_X509_FMT_PEM), 0);
  gnutls_x509_crt_t certificate;
  gnutls_x509_crt_init(&certificate);
  const time_t now = std::chrono::duration_cast<seconds>(GetTime()).count();
  gnutls_x509_crt_set_version(certificate, 3);
  gnutls_x509_crt_set_serial(certificate, "\x01", 1);
  gnutls_x509_crt_set_activation_time(certificate, now + from_now_start.count());
  gnutls_x509_crt_set_expiration_time(certificate, now + from_now_end.count());
  gnutls_x509_crt_set_dn_by_oid(certificate, GNUTLS_OID_X520_COMMON_NAME, 0, "101@example.com", 15);
  gnutls_x509_crt_set_key(certificate, key);
  EXPECT_EQ(gnutls_x509_crt_sign2(certificate, certificate, key, GNUTLS_DIG_SHA256, 0), 0);
  gnutls_datum_t out{};
  gnutls_x509_crt_export2(certificate, GNUTLS_X509_FMT_PEM, &out);
  std::string pem{reinterpret_cast<char*>(out.data), out.size};
  gnutls_free(out.data);
  gnutls_x509_crt_deinit(certificate);
  gnutls_x509_privkey_deinit(key);
  return pem;
}

// Lync mode has a key in reserve from the start, for the first sign-in; a system without it spends no
// time on keys until a registrar's TLS-DSK challenge asks for one.
TEST_F(SignIn, LyncModeHasAKeyInReserveFromTheStart) {
  setenv("QGAP_DEBUG", "1", 1);
  WriteFile("privkey.pem", kDebugKey);
  BootLync();
  EXPECT_TRUE(Wait([] { return sip::cert_key_in_reserve(); }));
}

TEST_F(SignIn, WithoutLyncModeNoKeyIsMadeBeforeOneIsAskedFor) {
  setenv("QGAP_DEBUG", "1", 1);
  WriteFile("privkey.pem", kDebugKey);
  Boot();
  AddSipUser();
  for (int pass = 0; pass < 50; ++pass) QSFRunOnce(10ms);
  EXPECT_FALSE(sip::cert_key_in_reserve());
  std::string key;
  sip::cert_generate_key([&](std::string made) { key = std::move(made); });
  EXPECT_TRUE(Wait([&] { return !key.empty() && sip::cert_key_in_reserve(); }));
}

TEST_F(SignIn, SwitchingToLyncModeMakesTheReserveKey) {
  setenv("QGAP_DEBUG", "1", 1);
  WriteFile("privkey.pem", kDebugKey);
  Boot();
  for (int pass = 0; pass < 50; ++pass) QSFRunOnce(10ms);
  EXPECT_FALSE(sip::cert_key_in_reserve());
  ConfigSetBool("sip.lync.enable", true);
  EXPECT_TRUE(Wait([] { return sip::cert_key_in_reserve(); }));
}

class Certificate : public SignIn {
 protected:
  sip::SipEndpoint& WithCertificate(seconds start, seconds end) {
    sip::SipEndpoint& endpoint = *sip::SipEndpointFind(user_);
    endpoint.private_key = key_;
    endpoint.certificate = MakeCertificate(key_, start, end);
    sip::SipEndpointCertInit(endpoint);
    return endpoint;
  }

  void SetUp() override {
    SignIn::SetUp();
    ASSERT_EQ(RunShell("openssl genrsa -out /tmp/key.pem 2048 2>&1").status, 0);
    key_ = ReadFile("/tmp/key.pem");
    BootLync();
    user_ = AddSipUser();
  }

  void TearDown() override {
    platform::ThawWallClock();
    SignIn::TearDown();
  }

  std::string key_;
  UserId user_ = 0;
};

TEST_F(Certificate, IsRenewedAtThreeQuartersOfAShortLifeOrAMonthBeforeTheEndOfALongOne) {
  // A certificate holds whole seconds: the renewal is exact only if no second begins between making it and
  // handing it over.
  platform::FreezeWallClock();
  constexpr seconds kDay{86400};
  const struct {
    seconds start, end;
    seconds renewal;
  } cases[] = {
      {-30 * kDay, 30 * kDay, 15 * kDay},
      {-1 * kDay, 364 * kDay, 334 * kDay},  // beyond one timer's reach: it waits in steps
      {-6 * kDay, 2 * kDay + 10s, 60s},     // the quarter rule gives 10 s
  };
  for (const auto& [start, end, renewal] : cases) {
    const sip::SipEndpoint& endpoint = WithCertificate(start, end);
    ASSERT_FALSE(endpoint.certificate.empty());
    EXPECT_EQ(endpoint.renew_due - GetClock(), renewal);
    EXPECT_EQ(GetTimerRemaining(endpoint.renew_timer),
              std::min<std::chrono::milliseconds>(renewal, 31 * 24h));
    EXPECT_EQ(endpoint.renew_retry, 300s);
  }
  EXPECT_EQ(cache_deletes_, 0);

  // One that ends within two hours, or has not begun, is dropped with its stored copies.
  for (const auto& [start, end] :
       {std::pair<seconds, seconds>{-kDay, 90min}, std::pair<seconds, seconds>{3600s, 30 * kDay}}) {
    EXPECT_TRUE(WithCertificate(start, end).certificate.empty());
  }
  Settle();
  EXPECT_EQ(cache_deletes_, 4);
}

TEST_F(Certificate, RenewalAsksTheServiceWithTheSameKeyAndRetriesWithADoublingPause) {
  sip::SipEndpoint& endpoint = WithCertificate(-seconds{86400}, seconds{365 * 86400});
  endpoint.sts_uri = kCertProvUrl;
  endpoint.ws_credentials = sip::webservice_credentials_new();
  sip::webservice_credentials_set_password(*endpoint.ws_credentials, "1234", "5678");
  Advance(1min);
  EXPECT_TRUE(PoolRequests().empty());

  // Its lifetime of eight days puts the renewal at 60 s.
  WithCertificate(-seconds{6 * 86400}, seconds{2 * 86400 + 10});
  Settings(R"({"fail": ["/certprov/service"]})");
  Advance(60s);
  ASSERT_TRUE(Wait([&] { return !endpoint.ws_client && PoolRequests().size() == 5; }));
  EXPECT_LE(endpoint.renew_due - GetClock(), 300s);
  EXPECT_GT(endpoint.renew_due - GetClock(), 299s);
  EXPECT_EQ(endpoint.renew_retry, 600s);

  Settings("{}");
  const std::string old = endpoint.certificate;
  Advance(endpoint.renew_due - GetClock());
  ASSERT_TRUE(Wait([&] { return !endpoint.ws_client && endpoint.certificate != old; }));
  EXPECT_EQ(PoolRequests().size(), 7u);  // a new service object learns its address; the ticket is still good
  EXPECT_EQ(endpoint.private_key, key_);
  Settle();
  EXPECT_EQ(db_data_cache_read(user_, "cert"), endpoint.certificate);
  EXPECT_EQ(endpoint.renew_retry, 300s);
  EXPECT_THAT(RunShell("openssl req -in /tmp/ws/request.pem -noout -subject").output,
              HasSubstr("CN = 101@example.com"));
}

}  // namespace
}  // namespace test
