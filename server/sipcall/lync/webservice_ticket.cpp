// The web ticket: which way the web-ticket service offers to get it, the three token requests, the answer
// with its proof key, and the header that presents the ticket to a service.
#include <gnutls/abstract.h>
#include <gnutls/crypto.h>
#include <gnutls/x509.h>

#include <utility>
#include "lib/qcrypt/qcrypt.h"

#include "lib/qsf/log.h"
#include "lib/qsf/text.h"
#include "lib/qsf/timer.h"
#include "server/sip/config.h"
#include "server/sipcall/lync/webservice_steps.h"
#include "server/sipcall/lync/webservice_xml.h"

namespace sip {
namespace ws {
namespace {

using std::chrono::seconds;

// Passed to the continuation for failures found here after a good HTTP answer, such as a body that
// does not parse or lacks an element, so that the caller sees them as a failed status too.
constexpr int kServerError = 500;
// The length of a SHA-1 digest and of an HMAC-SHA1. GnuTLS writes that many bytes into the buffers
// below without being told their size.
constexpr size_t kSha1Length = 20;
constexpr char kNoUsablePort[] = "No usable web ticket service";

// Whole seconds, which have to count from 1970: the value is compared with what ParseExpiry makes
// of the ticket's expiry and is printed by XmlTime.
seconds Now() { return std::chrono::duration_cast<seconds>(GetTime()); }

// A view in the form that GnuTLS takes. Nothing is copied, so the text must outlive the datum. The
// const_cast is there because the datum's pointer is not const; the calls here use it for input.
gnutls_datum_t Datum(std::string_view text) {
  return {reinterpret_cast<unsigned char*>(const_cast<char*>(text.data())),
          static_cast<unsigned>(text.size())};
}

std::string Base64(std::span<const uint8_t> bytes) { return qcrypt_base64_encode(bytes); }

// The digest is taken over the bytes as given. For a signature reference the text must therefore
// be exactly the canonical form of the element that is sent.
std::string Sha1Base64(std::string_view text) {
  uint8_t digest[kSha1Length];
  gnutls_hash_fast(GNUTLS_DIG_SHA1, text.data(), text.size(), digest);
  return Base64(digest);
}

std::string HmacSha1Base64(std::span<const uint8_t> key, std::string_view text) {
  uint8_t mac[kSha1Length];
  gnutls_hmac_fast(GNUTLS_MAC_SHA1, key.data(), key.size(), text.data(), text.size(), mac);
  return Base64(mac);
}

// The signature of the text with the endpoint's key, RSA PKCS#1 v1.5 over SHA-1; empty when the key is
// unusable.
std::string RsaSha1Base64(std::string_view key_pem, std::string_view text) {
  gnutls_privkey_t key = nullptr;
  gnutls_privkey_init(&key);
  // Frees the key on every return below, including the early ones.
  const std::unique_ptr<gnutls_privkey_st, decltype(&gnutls_privkey_deinit)> owner{key,
                                                                                   gnutls_privkey_deinit};
  const gnutls_datum_t pem = Datum(key_pem);
  // The null password and zero flags mean that a key encrypted with a password is not opened; the
  // result is then empty.
  if (gnutls_privkey_import_x509_raw(key, &pem, GNUTLS_X509_FMT_PEM, nullptr, 0) != 0) return {};
  const gnutls_datum_t data = Datum(text);
  gnutls_datum_t signature{};
  if (gnutls_privkey_sign_data(key, GNUTLS_DIG_SHA1, 0, &data, &signature) != 0) return {};
  std::string encoded = Base64({signature.data, signature.size});
  // GnuTLS allocated the signature's memory itself, so it goes back through gnutls_free once the
  // Base64 copy exists.
  gnutls_free(signature.data);
  return encoded;
}

// Turns the PEM certificate into DER and encodes that as one Base64 string, without the PEM
// armour, as the BinarySecurityToken wants it. Empty when the certificate cannot be read or
// exported.
std::string CertificateDerBase64(std::string_view certificate_pem) {
  gnutls_x509_crt_t certificate = nullptr;
  gnutls_x509_crt_init(&certificate);
  const std::unique_ptr<gnutls_x509_crt_int, decltype(&gnutls_x509_crt_deinit)> owner{certificate,
                                                                                      gnutls_x509_crt_deinit};
  const gnutls_datum_t pem = Datum(certificate_pem);
  if (gnutls_x509_crt_import(certificate, &pem, GNUTLS_X509_FMT_PEM) != 0) return {};
  gnutls_datum_t der{};
  if (gnutls_x509_crt_export2(certificate, GNUTLS_X509_FMT_DER, &der) != 0) return {};
  std::string encoded = Base64({der.data, der.size});
  gnutls_free(der.data);
  return encoded;
}

// Every token request calls this before it writes its body. The bytes stay in the client because
// the answer's handler needs the same ones to derive the proof key; a second request replaces
// them, so the key always goes with the latest request.
void NewClientEntropy(WebServiceClient& client) {
  gnutls_rnd(GNUTLS_RND_NONCE, client.client_entropy.data(), client.client_entropy.size());
}

// Both CanonicalizationMethod and Transform take this shape. The end tag is written out because
// the text is signed as it stands, and the canonical form has no self-closing elements.
std::string ExcC14nAlgorithm(const char* element) {
  return Format(R"(<%s Algorithm="%s"></%s>)", element, kExcC14n, element);
}

// In exclusive canonical form: empty elements with an end tag, namespaces before attributes.
std::string SignedInfo(const char* signature_method,
                       std::initializer_list<std::pair<const char*, std::string>> references) {
  // The namespace is declared here although the surrounding Signature declares it too: the
  // signature is computed over this element standing alone, and its canonical form carries the
  // declaration.
  std::string text = Format(R"(<SignedInfo xmlns="%s">)", kDsig) + ExcC14nAlgorithm("CanonicalizationMethod");
  text += Format(R"(<SignatureMethod Algorithm="%s"></SignatureMethod>)", signature_method);
  // Each pair is the fragment that names a signed element, such as #timestamp, and the Base64
  // digest of that element's text. The fragment must match the element's wsu:Id.
  for (const auto& [uri, digest] : references) {
    text += Format(R"(<Reference URI="%s"><Transforms>)", uri) + ExcC14nAlgorithm("Transform");
    text += Format(R"(</Transforms><DigestMethod Algorithm="%s"></DigestMethod>)", kSha1);
    text += "<DigestValue>" + digest + "</DigestValue></Reference>";
  }
  return text + "</SignedInfo>";
}

// Names the service that the ticket is meant for. The prefix includes its colon, as in "wsp:", and
// the request must declare it among its namespaces.
std::string AppliesTo(const WebServiceClient& client, const char* policy_prefix) {
  return Format(
      "<%sAppliesTo><wsa:EndpointReference><wsa:Address>%s</wsa:Address></wsa:EndpointReference></"
      "%sAppliesTo>",
      policy_prefix, XmlText(client.service->endpoint_address).c_str(), policy_prefix);
}

// Asks for a ticket for the user's address. The trust prefix includes its colon, or is empty where
// the trust namespace is the default one, as in the certificate request. The auth prefix is
// declared on the element itself, so that request need not declare it.
std::string Claims(const WebServiceCredentials& credentials, const char* trust_prefix) {
  std::string text = Format(R"(<%sClaims Dialect="%s">)", trust_prefix, kClaimsDialect);
  text += Format(R"(<auth:ClaimType xmlns:auth="%s" Uri="%s" Optional="false"><auth:Value>%s</auth:Value>)",
                 kAuthorization, kUriClaim, XmlText(credentials.aor).c_str());
  return text + Format("</auth:ClaimType></%sClaims>", trust_prefix);
}

// Declared ahead because the two call each other: the password request names this handler, and the
// handler falls back to the password request.
void webservice_request_security_token_response(WebServiceClient& client, int status, std::string_view text,
                                                std::string_view body);

// Leaves the security header unset: nothing in this envelope names the user or the password. The
// answer goes to the handler that all three token requests share.
void webservice_request_security_token_with_password(WebServiceClient& client, const std::string& uri) {
  NewClientEntropy(client);
  SoapRequest soap;
  soap.target = uri;
  soap.namespaces = Format(R"( xmlns:wsp="%s" xmlns:wst="%s")", kPolicy, kTrust13);
  soap.action = kTrust13IssueAction;
  soap.body = Format(
      "<wst:RequestSecurityToken><wst:TokenType>%s</wst:TokenType><wst:RequestType>%s</wst:RequestType>",
      kSaml11TokenType, kTrust2005Issue);
  soap.body += AppliesTo(client, "wsp:");
  soap.body += Format(R"(<wst:Entropy><wst:BinarySecret>%s</wst:BinarySecret></wst:Entropy>)",
                      Base64(client.client_entropy).c_str());
  soap.body += Format("<wst:KeyType>%s</wst:KeyType></wst:RequestSecurityToken>", kTrust13SymmetricKey);
  webservice_soap_request(client, soap, webservice_request_security_token_response);
}

// Signs the timestamp and the target address with the endpoint's key and sends the certificate
// along for the check. The caller has made sure that certificate and key are not empty.
void webservice_request_security_token_with_cert(WebServiceClient& client, const std::string& uri) {
  WebServiceCredentials& credentials = *client.service->credentials;
  const seconds now = Now();
  // Built once, then both hashed and sent. Formatting it a second time could give another second
  // or another spelling, and the digest would no longer match. A message created at 12:00:00
  // expires at 12:05:00.
  const std::string timestamp =
      Format(R"(<wsu:Timestamp xmlns:wsu="%s" wsu:Id="timestamp"><wsu:Created>%s</wsu:Created>)", kUtility,
             XmlTime(now).c_str()) +
      Format("<wsu:Expires>%s</wsu:Expires></wsu:Timestamp>", XmlTime(now + kMessageLifetime).c_str());
  // The same text that the envelope's header carries.
  const std::string to = Format(R"(<wsa:To xmlns:wsa="%s" xmlns:wsu="%s" wsu:Id="to">%s</wsa:To>)",
                                kAddressing, kUtility, XmlText(uri).c_str());
  // The order of work is fixed: first the digests of the two elements, then this text that holds
  // them, then the signature over this text.
  const std::string signed_info =
      SignedInfo(kRsaSha1, {{"#timestamp", Sha1Base64(timestamp)}, {"#to", Sha1Base64(to)}});
  std::string security = timestamp;
  security +=
      Format(R"(<wsse:BinarySecurityToken wsu:Id="binarySecurityToken" ValueType="%s" EncodingType="%s">)",
             kX509v3, kBase64Binary);
  security += CertificateDerBase64(credentials.certificate) + "</wsse:BinarySecurityToken>";
  // The signed text goes in unchanged, since SignatureValue is computed over this very string.
  security += Format(R"(<Signature xmlns="%s">)", kDsig) + signed_info;
  security += "<SignatureValue>" + RsaSha1Base64(credentials.key, signed_info) + "</SignatureValue>";
  security += Format(R"(<KeyInfo><wsse:SecurityTokenReference xmlns:wsse="%s">)", kSecext);
  // Points at the wsu:Id of the token above, which tells the service which certificate checks the
  // signature.
  security +=
      Format(R"(<wsse:Reference ValueType="%s" URI="#binarySecurityToken"></wsse:Reference>)", kX509v3);
  security += "</wsse:SecurityTokenReference></KeyInfo></Signature>";

  NewClientEntropy(client);
  SoapRequest soap;
  soap.target = uri;
  soap.action = kTrust13IssueAction;
  soap.security = std::move(security);
  soap.body =
      Format(R"(<RequestSecurityToken xmlns="%s"><TokenType>%s</TokenType><RequestType>%s</RequestType>)",
             kTrust13, kSaml11TokenType, kTrust13IssueAction);
  soap.body += Format(R"(<AppliesTo xmlns="%s"><wsa:EndpointReference><wsa:Address>%s</wsa:Address>)",
                      kPolicy, XmlText(client.service->endpoint_address).c_str());
  soap.body += "</wsa:EndpointReference></AppliesTo>" + Claims(credentials, "");
  soap.body += Format(R"(<Entropy><BinarySecret Type="%s">%s</BinarySecret></Entropy>)", kTrust13Nonce,
                      Base64(client.client_entropy).c_str());
  soap.body += Format("<KeyType>%s</KeyType></RequestSecurityToken>", kTrust13SymmetricKey);
  webservice_soap_request(client, soap, webservice_request_security_token_response);
}

// Second half of the passport way: trades the token from the login service for a web ticket. It
// relies on fedbearer_uri, set by webservice_request_passport, and on passport_token, set by the
// handler of its answer.
void webservice_request_security_token_with_passport(WebServiceClient& client) {
  WebServiceCredentials& credentials = *client.service->credentials;
  NewClientEntropy(client);
  SoapRequest soap;
  soap.target = client.fedbearer_uri;
  soap.namespaces = Format(
      R"( xmlns:saml="urn:oasis:names:tc:SAML:1.0:assertion" xmlns:auth="%s" xmlns:wsp="%s" xmlns:wst="%s")",
      kAuthorization, kPolicy, kTrust13);
  soap.action = kTrust13IssueAction;
  soap.security = client.passport_token;
  soap.body = Format(
      "<wst:RequestSecurityToken><wst:TokenType>%s</wst:TokenType><wst:RequestType>%s</wst:RequestType>",
      kSaml11TokenType, kTrust2005Issue);
  soap.body += AppliesTo(client, "wsp:") + Claims(credentials, "wst:");
  soap.body += Format(R"(<wst:Entropy><wst:BinarySecret>%s</wst:BinarySecret></wst:Entropy>)",
                      Base64(client.client_entropy).c_str());
  soap.body += Format("<wst:KeyType>%s</wst:KeyType></wst:RequestSecurityToken>", kTrust13SymmetricKey);
  webservice_soap_request(client, soap, webservice_request_security_token_response);
}

void webservice_request_passport_response(WebServiceClient& client, int status, std::string_view text,
                                          std::string_view body) {
  Trace(status, text, kSource);
  // A refused login ends the chain here. The fallback address is used by the handler of the token
  // requests, not by this one.
  if (status != kQhttpOk) return client.continuation(client, status, text);
  const XmlDoc doc = ParseXml(body);
  if (!doc) return client.continuation(client, kServerError, "Failed to parse RequestSecurityTokenResponse");
  constexpr char kPath[] = "Body/RequestSecurityTokenResponse/RequestedSecurityToken";
  // The first child element is taken whatever its name, since it is just passed on. A missing
  // element and an empty one give the same error.
  xmlNode* token = FindInDocument(doc, kPath);
  xmlNode* first = token ? FirstElementChild(token) : nullptr;
  if (!first) return client.continuation(client, kServerError, Format("No %s element", kPath));
  // Copied out as text because the document is freed when this function returns, while the token
  // is needed for the next request.
  client.passport_token = Serialise(first);
  webservice_request_security_token_with_passport(client);
}

// First half of the passport way: logs in with user and password at the online login service for a
// token addressed to the federation port.
void webservice_request_passport(WebServiceClient& client, std::string fedbearer_uri) {
  const WebServiceCredentials& credentials = *client.service->credentials;
  // Kept in the client, since the answer's handler gets nothing else from here and needs the
  // address for the second request.
  client.fedbearer_uri = std::move(fedbearer_uri);
  const std::string_view user =
      std::string_view{credentials.aor}.substr(std::min<size_t>(4, credentials.aor.size()));
  SoapRequest soap;
  soap.soap12 = true;
  soap.target = Format("https://%s:443/RST2.srf", Config().lync_online_login_host.c_str());
  soap.namespaces = Format(R"( xmlns:wsp="%s" xmlns:wst="%s")", kPolicy, kTrust2005);
  soap.action = kTrust2005IssueAction;
  // Here the password itself travels in the envelope, so both values are escaped; an ampersand in
  // a password would otherwise break the XML.
  soap.security = Format(
      "<wsse:UsernameToken><wsse:Username>%s</wsse:Username><wsse:Password>%s</wsse:Password></"
      "wsse:UsernameToken>",
      XmlText(user).c_str(), XmlText(credentials.password).c_str());
  soap.body = Format("<wst:RequestSecurityToken><wst:RequestType>%s</wst:RequestType>", kTrust2005Issue);
  soap.body += Format(
      "<wsp:AppliesTo><wsa:EndpointReference><wsa:Address>%s</wsa:Address></wsa:EndpointReference></"
      "wsp:AppliesTo>",
      XmlText(client.fedbearer_uri).c_str());
  soap.body += "</wst:RequestSecurityToken>";
  webservice_soap_request(client, soap, webservice_request_passport_response);
}

// Seconds since 1970, or nothing when the text does not start with a date and time in this form.
// What follows the seconds is not looked at and the time is taken as UTC:
// "1970-01-02T00:00:00.000Z" gives 86400.
std::optional<seconds> ParseExpiry(const std::string& text) {
  tm parts{};
  // Fractional seconds stop the parse before the zone, with every field filled in already.
  const char* end = strptime(text.c_str(), "%Y-%m-%dT%H:%M:%S", &parts);
  if (!end) return std::nullopt;
  return seconds{timegm(&parts)};
}

// Fills the ticket in from the answer; the text of what is missing, or nothing.
std::optional<std::string> TakeTicket(WebServiceTicket& ticket, const ProofKeyBytes& client_entropy,
                                      const XmlDoc& doc) {
  // Paths start below the root element, so the envelope itself is not named in them.
  constexpr char kResponse[] = "Body/RequestSecurityTokenResponseCollection/RequestSecurityTokenResponse";
  const std::string assertion_path = std::string{kResponse} + "/RequestedSecurityToken/Assertion";
  xmlNode* assertion = FindInDocument(doc, assertion_path);
  if (!assertion) return Format("No %s element", assertion_path.c_str());
  std::optional<std::string> id = NodeAttribute(assertion, "AssertionID");
  if (!id) return std::string{"No AssertionID attribute in ticket"};
  const std::string secret_path = std::string{kResponse} + "/Entropy/BinarySecret";
  xmlNode* secret = FindInDocument(doc, secret_path);
  if (!secret) return Format("No %s element", secret_path.c_str());
  const std::string expires_path = std::string{kResponse} + "/Lifetime/Expires";
  xmlNode* expires = FindInDocument(doc, expires_path);
  // An expiry that is there but cannot be read is reported like a missing one.
  const std::optional<seconds> expiry = expires ? ParseExpiry(NodeText(expires)) : std::nullopt;
  if (!expiry) return Format("No %s element", expires_path.c_str());

  // The ticket is written from here on, after everything that can be missing has been found. A
  // return above leaves its fields as they were.
  ticket.assertion = Serialise(assertion);
  ticket.assertion_id = std::move(*id);
  // A longer secret is cut to the key length; a shorter one leaves zeros.
  const std::vector<uint8_t> server_entropy = qcrypt_base64_decode(NodeText(secret));
  // Cleared first, so that a short secret is not filled up with bytes of the previous ticket.
  ticket.server_entropy = {};
  std::copy_n(server_entropy.begin(), std::min(server_entropy.size(), kProofKeyLength),
              ticket.server_entropy.begin());
  ticket.expires = *expiry;
  ticket.client_entropy = client_entropy;
  // Has to follow both entropies, as it is derived from them. webservice_security_header signs
  // with this key.
  ticket.proof_key = webservice_proof_key(ticket.client_entropy, ticket.server_entropy);
  return std::nullopt;
}

void webservice_request_security_token_response(WebServiceClient& client, int status, std::string_view text,
                                                std::string_view body) {
  Trace(status, text, kSource);
  if (status != kQhttpOk) {
    // The exchange empties the fallback before the password request goes out. If that one fails as
    // well, this handler finds no address and reports the failure, so the two cannot go round in a
    // loop. A good status with an unusable body does not lead to the fallback.
    if (client.fallback_uri.empty()) return client.continuation(client, status, text);
    return webservice_request_security_token_with_password(client, std::exchange(client.fallback_uri, {}));
  }
  const XmlDoc doc = ParseXml(body);
  if (!doc) return client.continuation(client, kServerError, "Failed to parse RequestSecurityTokenResponse");
  // The ticket exists by now: webservice_ticket_request creates it before it sends anything.
  WebServiceTicket& ticket = *client.service->credentials->ticket;
  if (const std::optional<std::string> missing = TakeTicket(ticket, client.client_entropy, doc)) {
    ticket.assertion.clear();  // no half ticket is ever taken for a whole one
    return client.continuation(client, kServerError, *missing);
  }
  // Set after success alone, together with the fresh assertion; the reuse check in
  // webservice_ticket_request depends on the two belonging together.
  ticket.ticket_uri = client.ticket_uri;
  client.continuation(client, kQhttpOk, "");
}

// Addresses of the ways to get a ticket. An empty one means that the service does not offer that
// way.
struct TicketPorts {
  std::string negotiate, fedbearer, pin, cert;
};

TicketPorts FindTicketPorts(const XmlDoc& doc) {
  TicketPorts ports;
  // Pairs each port name with the field that takes its address. Ports with other names are logged
  // and passed over.
  const std::pair<const char*, std::string*> wanted[] = {{"WsFedBearer", &ports.fedbearer},
                                                         {"WebTicketServicePin", &ports.pin},
                                                         {"WebTicketServiceWinNegotiate", &ports.negotiate},
                                                         {"WebTicketServiceCert", &ports.cert}};
  // Walks the port elements of the first service element. If a name occurs twice, the later port's
  // address replaces the earlier one's.
  for (xmlNode* port = FindInDocument(doc, "service/port"); port; port = xml_next_named_sibling(port)) {
    const std::string name = NodeAttribute(port, "name").value_or("");
    LogTrace(kSource, "Webticket port name: %s", name.c_str());
    for (const auto& [port_name, uri] : wanted) {
      xmlNode* address = xml_find_path(port, "address");
      // A port whose address has no location counts as not offered.
      if (name == port_name && address) *uri = NodeAttribute(address, "location").value_or("");
    }
  }
  LogTrace(kSource, "negotiate_uri=%s fedbearer_uri=%s pin_uri=%s cert_uri=%s", ports.negotiate.c_str(),
           ports.fedbearer.c_str(), ports.pin.c_str(), ports.cert.c_str());
  return ports;
}

// Chooses among the offered ways: the certificate first, then the passport, then the password.
// With a certificate and a key at hand and both the certificate and the negotiate port on offer,
// the request goes to the certificate port and the negotiate address waits as the fallback.
void webservice_webticket_metadata(WebServiceClient& client, int status, std::string_view text,
                                   std::string_view body) {
  Trace(status, text, kSource);
  if (status != kQhttpOk) return client.continuation(client, status, text);
  const XmlDoc doc = ParseXml(body);
  if (!doc) return client.continuation(client, kServerError, "Failed to parse ticket service metadata");
  const TicketPorts ports = FindTicketPorts(doc);
  const WebServiceCredentials& credentials = *client.service->credentials;
  // The PIN port is taken when the credentials look like a PIN login; otherwise the negotiate port
  // serves. The address is set before the choice below, because the certificate and passport ways
  // may need it when their token request is refused.
  if (!ports.pin.empty() && webservice_is_pin_credential(credentials.user, credentials.password))
    client.fallback_uri = ports.pin;
  else if (!ports.negotiate.empty())
    client.fallback_uri = ports.negotiate;
  if (!ports.cert.empty() && !credentials.certificate.empty() && !credentials.key.empty())
    return webservice_request_security_token_with_cert(client, ports.cert);
  if (!ports.fedbearer.empty()) return webservice_request_passport(client, ports.fedbearer);
  // Sent straight from here, the password request keeps its fallback and so is tried twice.
  if (!client.fallback_uri.empty())
    return webservice_request_security_token_with_password(client, client.fallback_uri);
  // Reached too when ports are offered but none fits, for instance a certificate port alone while
  // the credentials hold no certificate and no fallback is set.
  client.continuation(client, kServerError, kNoUsablePort);
}

}  // namespace

void webservice_ticket_request(WebServiceClient& client, std::string uri) {
  auto& ticket = client.service->credentials->ticket;
  if (!ticket) ticket.emplace();
  // A ticket is reused if it is whole, came from this address and has not expired; one that
  // expires in this very second is fetched anew. The continuation then runs before this function
  // returns, without a request.
  if (!ticket->assertion.empty() && ticket->ticket_uri == uri && Now() < ticket->expires)
    return client.continuation(client, kQhttpOk, "");
  // The address belongs to the ticket only once the ticket has come from it: after a failed request the old
  // ticket must not pass for the new address's.
  client.ticket_uri = std::move(uri);
  // Reads the address from the client, as uri has just been moved from.
  webservice_get_metadata(client, client.ticket_uri, webservice_webticket_metadata);
}

// Empty without a ticket. Expiry is not checked here, so webservice_ticket_request has to run
// first.
std::string webservice_security_header(const WebServiceCredentials& credentials, bool sign) {
  if (!credentials.ticket) return {};
  const WebServiceTicket& ticket = *credentials.ticket;
  const seconds now = Now();
  // Declares its namespaces itself and in canonical order, since its digest is taken from this
  // text as it stands and not from the parsed message.
  const std::string timestamp =
      Format(R"(<wsu:Timestamp xmlns:wsu="%s" wsu:Id="timestamp"><Created xmlns="%s">%s</Created>)", kUtility,
             kUtility, XmlTime(now).c_str()) +
      Format(R"(<Expires xmlns="%s">%s</Expires></wsu:Timestamp>)", kUtility,
             XmlTime(now + kMessageLifetime).c_str());
  std::string header = timestamp + ticket.assertion;
  if (!sign) return header;
  // Only the timestamp is referenced. The HMAC over this text shows that the sender holds the
  // proof key and not merely the assertion.
  const std::string signed_info = SignedInfo(kHmacSha1, {{"#timestamp", Sha1Base64(timestamp)}});
  header += Format(R"(<Signature xmlns="%s">)", kDsig) + signed_info;
  header += "<SignatureValue>" + HmacSha1Base64(ticket.proof_key, signed_info) + "</SignatureValue>";
  header +=
      Format(R"(<KeyInfo><wsse:SecurityTokenReference xmlns:wsse="%s"><wsse:TokenType>%s</wsse:TokenType>)",
             kSecext, kSaml11TokenType);
  // Names the assertion above by its AssertionID, from which the service learns which ticket's key
  // to check with.
  header += Format(R"(<wsse:KeyIdentifier ValueType="%s">%s</wsse:KeyIdentifier>)", kSamlAssertionIdType,
                   XmlText(ticket.assertion_id).c_str());
  return header + "</wsse:SecurityTokenReference></KeyInfo></Signature>";
}

}  // namespace ws

// Stretches the two entropies to a key with the P_SHA1 function of TLS 1.0. The client's part is
// the HMAC secret and the server's the seed; swapped, they would give another key than the
// service's.
ProofKeyBytes webservice_proof_key(const ProofKeyBytes& client_entropy, const ProofKeyBytes& server_entropy) {
  // A(0) is the seed, A(i) = HMAC(secret, A(i-1)); each block is HMAC(secret, A(i) + seed).
  constexpr size_t kHash = 20;
  ProofKeyBytes key{};
  // A vector, because it starts with the seed's length and holds 20 bytes after the first round.
  std::vector<uint8_t> a(server_entropy.begin(), server_entropy.end());
  for (size_t filled = 0; filled < key.size();) {
    uint8_t next[kHash];
    gnutls_hmac_fast(GNUTLS_MAC_SHA1, client_entropy.data(), client_entropy.size(), a.data(), a.size(), next);
    a.assign(next, next + kHash);
    // A copy, so that the next round continues from A(i) alone, without the seed behind it.
    std::vector<uint8_t> input = a;
    input.insert(input.end(), server_entropy.begin(), server_entropy.end());
    uint8_t block[kHash];
    gnutls_hmac_fast(GNUTLS_MAC_SHA1, client_entropy.data(), client_entropy.size(), input.data(),
                     input.size(), block);
    // The last block is cut to what is still missing: a key of 32 bytes would take 20 from the
    // first block and 12 from the second.
    const size_t take = std::min(kHash, key.size() - filled);
    std::copy_n(block, take, key.begin() + static_cast<long>(filled));
    filled += take;
  }
  return key;
}

}  // namespace sip
