// The web-service client against a scripted pool; xmlsec1 and openssl judge what it signs.
#include "server/sipcall/lync/webservice.h"

#include <gmock/gmock.h>

#include <algorithm>
#include <cstring>
#include <set>

#include "lib/qsf/process.h"
#include "lib/qsf/text.h"
#include "lib/qsf/timer.h"
#include "server/sipcall/lync/cert.h"
#include "tests/support/peers.h"

namespace test {
namespace {

using sip::WebServiceClientHandle;
using sip::WebServiceCredentialsHandle;
using sip::WebServiceHandle;
using testing::ElementsAre;
using testing::HasSubstr;
using testing::StartsWith;

constexpr uint16_t kPort = 8090;
constexpr char kFolder[] = "/tmp/ws";
constexpr char kUtilityNamespace[] =
    "http://docs.oasis-open.org/wss/2004/01/oasis-200401-wss-wssecurity-utility-1.0.xsd";

// The -1 means that no answer has come yet. The waits run until status is 0 or more, so a callback
// that reports 200, 404 or 500 ends them, and a result still at -1 shows that its callback did not
// run.
struct Result {
  int status = -1;
  std::string text;
  std::string value;
};

// Test and pool meet in kFolder: the tests write settings.json there and read back the numbered
// requests, their bodies and the keys. Signatures are thus checked with a key from the pool's
// folder, not with one asked of the client.
class WebServiceTest : public testing::Test {
 protected:
  void SetUp() override {
    pool_ =
        Program{{"python3", SourcePath("tests/server/lync/web_service.py"), std::to_string(kPort), kFolder}};
    ASSERT_TRUE(WaitUntil([] { return TcpPortListens(kPort); })) << pool_.Output();
    credentials_ = sip::webservice_credentials_new();
  }

  static std::string Url(const char* path) { return Format("http://127.0.0.1:%u/%s", kPort, path); }

  // The old client goes first, as it was made from the service that is replaced next. The
  // credentials stay, and with them a ticket fetched earlier; a test that has to start without one
  // makes new credentials before it calls this.
  void Use(const char* path) {
    client_.reset();
    service_ = sip::webservice_new(*credentials_, Url(path));
    client_ = sip::webservice_client_new(*service_);
  }

  static void Settings(const std::string& json) { WriteFile(Format("%s/settings.json", kFolder), json); }

  sip::WebServiceResultCallback Into(Result& result) {
    // The callback keeps a reference, so the Result has to live until the answer comes or the
    // client is freed. The text is copied, because a string_view does not own it. The three fields
    // are set in one go, so a wait on status alone finds them filled.
    return [&result](int status, std::string_view text, std::string value) {
      result = {status, std::string{text}, std::move(value)};
    };
  }

  static bool Loop(const std::function<bool()>& condition) {
    const auto deadline = std::chrono::steady_clock::now() + kPatience;
    // The condition is tested before the first turn of the loop, so one that holds already costs
    // no wait. Otherwise the test turns the event loop itself until the condition holds or
    // kPatience is over, which gives false.
    while (!condition()) {
      if (std::chrono::steady_clock::now() > deadline) return false;
      QSFRunOnce(10ms);
    }
    return true;
  }

  Result ResolveUser() {
    Result result;
    sip::webservice_resolve_user(*client_, Into(result));
    EXPECT_TRUE(Loop([&] { return result.status >= 0; }));
    return result;
  }

  Result GetLocations() {
    Result result;
    sip::webservice_get_locations(*client_, Into(result), "alice@example.com", "10.0.0.5", "10.0.0.0");
    EXPECT_TRUE(Loop([&] { return result.status >= 0; }));
    return result;
  }

  // The requests since the last call, as "METHOD-path".
  std::vector<std::string> Requests() {
    std::vector<std::string> names;
    for (const std::string& path : ListFolder(kFolder)) {
      const std::string name = path.substr(path.rfind('/') + 1);
      // A request has a name such as "003-POST-webticket_cert". The dash at index 3 tells it from
      // "003.xml" and "settings.json", and the size check keeps that index in range. The numbers
      // have three digits with leading zeros, so comparing them as text puts "010" after "009".
      if (name.size() > 4 && name[3] == '-' && name.substr(0, 3) > seen_) names.push_back(name);
    }
    std::sort(names.begin(), names.end());
    // With 001 to 005 in the folder and seen_ at "000", five names come back and seen_ becomes
    // "005". This needs the sorted order and the prefixes, so it stands between the sort and the
    // erase. Without new requests seen_ stays, and LastEnvelopePath still names the same body.
    if (!names.empty()) seen_ = names.back().substr(0, 3);
    for (std::string& name : names) name.erase(0, 4);
    return names;
  }

  // The body of the last request.
  std::string LastEnvelopePath() const { return Format("%s/%s.xml", kFolder, seen_.c_str()); }

  // A signature refers to the parts it covers by their Id, and xmlsec1 has to be told which
  // attributes are such identifiers: here Id on Timestamp and on To. The error stream is merged in
  // because the tests read the "OK" line from the output.
  static Outcome Verify(const std::string& file, const std::string& key_option) {
    return RunShell(
        Format("xmlsec1 --verify %s --id-attr:Id %s:Timestamp --id-attr:Id "
               "http://www.w3.org/2005/08/addressing:To %s 2>&1",
               key_option.c_str(), kUtilityNamespace, file.c_str()));
  }

  static std::string MakeKey() {
    EXPECT_EQ(RunShell("openssl genrsa -out /tmp/key.pem 2048 2>&1").status, 0);
    return ReadFile("/tmp/key.pem");
  }

  Program pool_;
  WebServiceCredentialsHandle credentials_;
  WebServiceHandle service_;
  WebServiceClientHandle client_;
  std::string seen_ = "000";
};

TEST_F(WebServiceTest, SignsInWithAPinAndGetsACertificateWithTheHmacSignedTicket) {
  sip::webservice_credentials_set_password(*credentials_, "1234", "5678");
  Use("certprov");
  const Result resolved = ResolveUser();
  EXPECT_EQ(resolved.status, 200);
  EXPECT_EQ(resolved.text, "");
  EXPECT_EQ(resolved.value, "sip:alice@example.com");
  // curl offers the PIN only once the service has asked for it.
  EXPECT_THAT(Requests(), ElementsAre("GET-certprov_mex_singleWsdl", "GET-webticket_mex_singleWsdl",
                                      "POST-webticket_pin", "POST-webticket_pin", "POST-certprov_service"));
  const std::string envelope = ReadFile(LastEnvelopePath());
  EXPECT_THAT(envelope, HasSubstr("<UCIdentifier xsi:nil=\"true\"/>"));
  const Outcome verified = Verify(LastEnvelopePath(), Format("--hmackey %s/proof-key", kFolder));
  EXPECT_EQ(verified.status, 0) << verified.output << envelope;
  EXPECT_THAT(verified.output, HasSubstr("OK\nSignedInfo References (ok/all): 1/1"));

  // The ticket and the endpoint address are known now, so the next operation goes straight to the service.
  sip::webservice_credentials_set_aor(*credentials_, resolved.value);
  const std::string key = MakeKey();
  const std::string request = sip::cert_generate_csr("alice@example.com", key);
  Result issued;
  // Only the client is new. Use would replace the service as well, and metadata requests would
  // then come before the call, which the next check of Requests rules out.
  client_ = sip::webservice_client_new(*service_);
  sip::webservice_get_and_publish_cert(*client_, Into(issued), "alice@example.com", request,
                                       "4b1682a8-f968-5701-83fc-7c6741dc6697");
  ASSERT_TRUE(Loop([&] { return issued.status >= 0; }));
  EXPECT_EQ(issued.status, 200) << issued.text;
  EXPECT_THAT(Requests(), ElementsAre("POST-certprov_service"));
  const std::string sent = ReadFile(LastEnvelopePath());
  EXPECT_THAT(sent,
              HasSubstr("DeviceId=\"{4b1682a8-f968-5701-83fc-7c6741dc6697}\" Entity=\"alice@example.com\""));
  EXPECT_THAT(sent, HasSubstr("#PKCS10"));
  EXPECT_EQ(Verify(LastEnvelopePath(), Format("--hmackey %s/proof-key", kFolder)).status, 0);
  EXPECT_EQ(RunShell("openssl req -in /tmp/ws/request.pem -noout -verify 2>&1").status, 0);

  EXPECT_THAT(issued.value, StartsWith("-----BEGIN CERTIFICATE-----\n"));
  WriteFile("/tmp/issued.pem", issued.value);
  const Outcome subject = RunShell("openssl x509 -in /tmp/issued.pem -noout -subject -issuer 2>&1");
  EXPECT_THAT(subject.output, HasSubstr("subject=CN = alice@example.com\nissuer=CN = Test CA"));
}

TEST_F(WebServiceTest, ATicketSignedWithTheCertificateVerifiesAndFallsBackWhenRefused) {
  const std::string key = MakeKey();
  ASSERT_EQ(RunShell("openssl req -x509 -key /tmp/key.pem -subj /CN=alice@example.com -days 30 "
                     "-out /tmp/cert.pem 2>&1")
                .status,
            0);
  sip::webservice_credentials_set_password(*credentials_, "alice", "secret");
  sip::webservice_credentials_set_cert(*credentials_, ReadFile("/tmp/cert.pem"), key);
  sip::webservice_credentials_set_aor(*credentials_, "sip:alice@example.com");
  Use("certprov");
  EXPECT_EQ(ResolveUser().status, 200);
  std::vector<std::string> requests = Requests();
  // Two metadata fetches, one ticket request and the call itself make four: the certificate needs
  // no second post, unlike the PIN. The size is asserted because the next line indexes the list.
  ASSERT_EQ(requests.size(), 4u);
  EXPECT_EQ(requests[2], "POST-webticket_cert");
  const std::string token_request = Format("%s/003.xml", kFolder);
  const Outcome verified = Verify(token_request, "--pubkey-cert-pem /tmp/cert.pem");
  EXPECT_EQ(verified.status, 0) << verified.output << ReadFile(token_request);
  EXPECT_THAT(verified.output, HasSubstr("OK\nSignedInfo References (ok/all): 2/2"));
  EXPECT_THAT(ReadFile(token_request), HasSubstr("<auth:Value>sip:alice@example.com</auth:Value>"));

  // Refused, the certificate method gives way to the negotiate port, as the user name is no number.
  Settings(R"({"fail": ["/webticket/cert"]})");
  credentials_ = sip::webservice_credentials_new();
  sip::webservice_credentials_set_password(*credentials_, "alice", "secret");
  sip::webservice_credentials_set_cert(*credentials_, ReadFile("/tmp/cert.pem"), key);
  Use("certprov");
  EXPECT_EQ(ResolveUser().status, 200);
  EXPECT_THAT(Requests(),
              ElementsAre("GET-certprov_mex_singleWsdl", "GET-webticket_mex_singleWsdl",
                          "POST-webticket_cert", "POST-webticket_negotiate", "POST-certprov_service"));
}

TEST_F(WebServiceTest, LocationsReuseAValidTicketAndFetchAnExpiredOneAnew) {
  Settings(R"({"user": "+49 1234"})");
  sip::webservice_credentials_set_password(*credentials_, "+49 1234", "5678");
  Use("lis");
  Result found = GetLocations();
  EXPECT_EQ(found.status, 200) << found.text;
  EXPECT_EQ(
      found.value,
      "<presence xmlns=\"urn:ietf:params:xml:ns:pidf\" entity=\"sip:alice@example.com\"><tuple id=\"1\">"
      "<status/></tuple></presence>");
  EXPECT_EQ(Requests().size(), 5u);
  const std::string envelope = ReadFile(LastEnvelopePath());
  EXPECT_THAT(envelope,
              HasSubstr("<Entity>alice@example.com</Entity><IP>10.0.0.5</IP><SubnetID>10.0.0.0</SubnetID>"));
  // This service gets the ticket as it is: the assertion is in the envelope, but there is no
  // signature, which the certprov calls do have.
  EXPECT_THAT(envelope, HasSubstr("AssertionID=\"SamlSecurityToken-1\""));
  EXPECT_THAT(envelope, testing::Not(HasSubstr("<Signature")));

  Settings(R"({"user": "+49 1234", "lis_code": 404})");
  found = GetLocations();
  EXPECT_EQ(found.status, 404);
  EXPECT_EQ(found.text, "No LIS entry found");
  EXPECT_THAT(Requests(), ElementsAre("POST-lis_service"));

  JumpClock(9h);  // past the ticket's eight hours
  Settings(R"({"user": "+49 1234", "lis_code": 400})");
  found = GetLocations();
  // The pool's 400 comes out as 500, whereas the 404 above keeps its number. A caller can thus
  // tell an address without an entry from a request that failed.
  EXPECT_EQ(found.status, 500);
  EXPECT_EQ(found.text, "Bad LIS request");
  EXPECT_THAT(Requests(), ElementsAre("GET-lis_mex_singleWsdl", "GET-webticket_mex_singleWsdl",
                                      "POST-webticket_pin", "POST-webticket_pin", "POST-lis_service"));
}

// A service that names another web-ticket service needs a ticket from there. While none has come, the old
// ticket is not that service's, even when the request for a new one failed.
TEST_F(WebServiceTest, ATicketCountsOnlyForTheServiceThatIssuedIt) {
  sip::webservice_credentials_set_password(*credentials_, "1234", "5678");
  Use("lis");
  EXPECT_EQ(GetLocations().status, 200);
  EXPECT_THAT(Requests(), testing::Contains("POST-webticket_pin"));

  Settings(R"({"issuer": "webticket2", "fail": ["/webticket2/pin"]})");
  // Use makes a new service, which reads its metadata again and so learns of the other issuer. The
  // credentials still have the ticket from the first one.
  Use("lis");
  EXPECT_EQ(GetLocations().status, 500);
  EXPECT_THAT(Requests(), testing::Not(testing::Contains("POST-lis_service")));

  Settings(R"({"issuer": "webticket2"})");
  Use("lis");
  EXPECT_EQ(GetLocations().status, 200);
  // curl sends the PIN only once challenged.
  EXPECT_THAT(Requests(), ElementsAre("GET-lis_mex_singleWsdl", "GET-webticket2_mex_singleWsdl",
                                      "POST-webticket2_pin", "POST-webticket2_pin", "POST-lis_service"));
}

TEST_F(WebServiceTest, EachFailureEndsTheOperationOnceWithItsText) {
  const struct {
    const char* settings;
    const char* service;
    const char* user;
    int status;
    const char* text;
  } cases[] = {
      {"{}", "broken", "1234", 500, "Failed to parse certificate service metadata"},
      {"{}", "entities", "1234", 500, "Failed to parse certificate service metadata"},
      {"{}", "external", "1234", 500, "Failed to parse certificate service metadata"},
      {"{}", "nothing", "1234", 404, "Not found"},
      {R"({"ports": []})", "certprov", "1234", 500, "No usable web ticket service"},
      {R"({"ports": ["pin"]})", "certprov", "alice", 500, "No usable web ticket service"},
      {R"({"pin": "0000"})", "certprov", "1234", 401, "Unauthorized"},
      {R"({"fail": ["/certprov/service"]})", "certprov", "1234", 500, "Server error"},
  };
  // Fresh credentials for each row, as a ticket won in one would hide the failure that a later one
  // expects. The row with the pin "0000" fails since the password is "5678"; the row with the port
  // "pin" alone fails since "alice" is no PIN user.
  for (const auto& [settings, service, user, status, text] : cases) {
    Settings(settings);
    credentials_ = sip::webservice_credentials_new();
    sip::webservice_credentials_set_password(*credentials_, user, "5678");
    Use(service);
    int calls = 0;
    Result result;
    sip::webservice_resolve_user(*client_, [&](int code, std::string_view error, std::string) {
      ++calls;
      result = {code, std::string{error}, ""};
    });
    ASSERT_TRUE(Loop([&] { return calls > 0; })) << service << settings;
    EXPECT_EQ(result.status, status) << service << settings;
    EXPECT_EQ(result.text, text) << service << settings;
  }
  // A wrong PIN is sent twice, as the PIN port stays the fallback of its own request, and curl offers it each
  // time only once asked: four posts, then two for the PIN that is right.
  const std::vector<std::string> requests = Requests();
  // The other rows fail at the metadata or at the choice of a port and post no PIN, so the last
  // two rows make up the count: 4 + 2 = 6.
  EXPECT_EQ(std::count(requests.begin(), requests.end(), "POST-webticket_pin"), 6);
}

TEST_F(WebServiceTest, AClientFreedBeforeItsAnswerNeverCallsBack) {
  Result unheard, heard;
  Use("certprov");
  sip::webservice_resolve_user(*client_, Into(unheard));
  client_.reset();
  Use("certprov");
  sip::webservice_credentials_set_password(*credentials_, "1234", "5678");
  client_ = sip::webservice_client_new(*service_);
  sip::webservice_resolve_user(*client_, Into(heard));
  ASSERT_TRUE(Loop([&] { return heard.status >= 0; }));
  EXPECT_EQ(heard.status, 200);
  // The wait for the second answer gave the loop time to deliver the first as well; a status still
  // at -1 shows that it was dropped.
  EXPECT_EQ(unheard.status, -1);
}

// Two operations that fetch a ticket at once each keep the entropy of their own token request, so each signs
// its call with the proof key of the ticket it was given.
TEST_F(WebServiceTest, OperationsFetchingTicketsAtOnceSignWithTheirOwnProofKeys) {
  Settings(R"({"gather": 2})");
  sip::webservice_credentials_set_password(*credentials_, "alice", "secret");
  Use("certprov");
  // Both clients share one service and one set of credentials, so entropy kept there instead of
  // with the operation would be overwritten by the later one.
  const WebServiceClientHandle second = sip::webservice_client_new(*service_);
  Result one, two;
  sip::webservice_resolve_user(*client_, Into(one));
  sip::webservice_resolve_user(*second, Into(two));
  ASSERT_TRUE(Loop([&] { return one.status >= 0 && two.status >= 0; }));
  EXPECT_EQ(one.status, 200) << one.text;
  EXPECT_EQ(two.status, 200) << two.text;

  std::set<std::string> assertions;
  for (const std::string& path : ListFolder(kFolder)) {
    if (!path.ends_with("-POST-certprov_service")) continue;
    // In "/tmp/ws/007-POST-certprov_service" the last slash is at 7, so the first 11 characters,
    // "/tmp/ws/007", remain; with ".xml" this is the body of that request.
    const std::string envelope = path.substr(0, path.rfind('/') + 4) + ".xml";
    const std::string text = ReadFile(envelope);
    const size_t at = text.find("AssertionID=\"") + std::strlen("AssertionID=\"");
    const std::string id = text.substr(at, text.find('"', at) - at);
    assertions.insert(id);
    // The key file is named after the id of the assertion, so the envelope is checked with the key
    // of the very ticket it carries.
    const Outcome verified = Verify(envelope, Format("--hmackey %s/%s.key", kFolder, id.c_str()));
    EXPECT_EQ(verified.status, 0) << id << "\n" << verified.output;
  }
  // If both calls had shared one ticket, both signatures would verify as well; two different ids
  // rule that out.
  EXPECT_EQ(assertions.size(), 2u);
}

TEST(WebServiceProofKey, IsPSha1OfBothEntropies) {
  sip::ProofKeyBytes client{}, server{};
  // The client's bytes run from 00 to 1f and the server's from 20 to 3f, the same as hexsecret and
  // hexseed below. As the two differ, swapping secret and seed would change the key.
  for (size_t i = 0; i < client.size(); ++i) {
    client[i] = static_cast<uint8_t>(i);
    server[i] = static_cast<uint8_t>(0x20 + i);
  }
  const sip::ProofKeyBytes key = sip::webservice_proof_key(client, server);
  std::string hex;
  for (const uint8_t byte : key) hex += Format("%02x", byte);
  EXPECT_EQ(hex, "df59132c2af6d230e4337732076a14561694be12838cc00203d63c816653d75b");
  // With SHA1 as its digest, TLS1-PRF is P_SHA1 over the seed, so openssl gives an independent
  // result for the same 32 bytes.
  const Outcome openssl = RunShell(
      "openssl kdf -keylen 32 -kdfopt digest:SHA1 "
      "-kdfopt hexsecret:000819304d06603ce44daf5fc05ed62e689b1ee62bc7f7831c7e8cec6557a7c0 "
      "-kdfopt hexseed:202122232425262728292a2b2c2d2e2f303132333435363738393a3b3c3d3e3f TLS1-PRF");
  std::string theirs = openssl.output;
  std::erase_if(theirs, [](char c) { return c == ':' || c == '\n'; });
  std::transform(theirs.begin(), theirs.end(), theirs.begin(), ::tolower);
  EXPECT_EQ(theirs, hex);
}

TEST(WebServicePin, IsDigitsAndBlanksAfterAPlusWithAnAllDigitPassword) {
  // A single plus may come first but needs a digit after it, so "+" and "++1234" fail. An empty
  // password counts as all digits, while an empty user does not pass.
  const struct {
    const char* user;
    const char* password;
    bool pin;
  } cases[] = {
      {"1234", "5678", true},  {"+49 30 1234", "0000", true}, {"1234", "", true},  {"12a4", "5678", false},
      {"1234", "56x8", false}, {"++1234", "5678", false},     {"", "5678", false}, {"+", "1", false},
  };
  for (const auto& [user, password, pin] : cases)
    EXPECT_EQ(sip::webservice_is_pin_credential(user, password), pin) << user << " " << password;
}

}  // namespace
}  // namespace test
