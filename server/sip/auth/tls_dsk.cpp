// TLS-DSK: the client side of a TLS handshake whose records travel in gssapi-data, with the user's
// certificate; the session's key material then signs every message (MS-SIPAE 3.2.5).
#include "server/sip/auth/tls_dsk.h"

#include <gnutls/crypto.h>

#include "lib/qcrypt/qcrypt.h"
#include "lib/qsf/log.h"
#include "lib/qsf/process.h"
#include "lib/qsf/text.h"
#include "server/core/text.h"
#include "server/sip/auth/auth.h"
#include "server/sip/auth/signature.h"
#include "server/sip/transaction/transaction.h"
#include "server/sipcall/endpoint/endpoint.h"
#include "server/sipcall/endpoint/registration.h"
#include "server/sipcall/lync/lync.h"
#include "server/sipcall/lync/webservice.h"

namespace sip {
namespace {

// The name goes into the signed text as well as to the head of the credentials header, so both
// places must keep using this one constant.
constexpr char kScheme[] = "TLS-DSK";
constexpr char kSource[] = "auth";
constexpr char kTrustFile[] = "/etc/pki/tls/certs/ca-bundle.crt";
// Only the room reserved when a handshake starts; both record buffers grow past it when a flight
// of records is longer.
constexpr size_t kBufferSize = 1024;
// Part of the input from which both ends derive the key material, so a change of a single
// character would give keys that the server does not share.
constexpr std::string_view kKeyLabel = "client EAP encryption";
// Of the 128 bytes derived, 64 to 95 become the signing key and 96 to 127 the second key; the
// first 64 are not kept.
constexpr size_t kKeyMaterialSize = 128;
constexpr size_t kSigningKeyOffset = 64;
constexpr size_t kSecondKeyOffset = 96;
constexpr auto kCertificateGrace = 60000ms;  // a certificate this little past its end is still presented

// The association lasts 28740 s, less one registration; a longer registration outlives it anyway.
constexpr std::chrono::seconds kAssociationLife{28740};
constexpr std::chrono::seconds kLongestRegistration{25200};

// The session's signature is an HMAC of the signing key; an AEAD suite has no MAC, and TLS 1.3 no such key
// material, so the handshake offers TLS 1.2 with CBC and HMAC suites only.
constexpr char kPriorities[] =
    "NORMAL:-VERS-ALL:+VERS-TLS1.2:-CIPHER-ALL:+AES-256-CBC:+AES-128-CBC:-MAC-ALL:+SHA256:+SHA1";

// Shared by the sessions of all endpoints. A session keeps only a reference to it, so it has to
// outlive them.
gnutls_certificate_credentials_t credentials = nullptr;

TlsDskContext* ContextOf(gnutls_session_t session) {
  return static_cast<TlsDskContext*>(gnutls_session_get_ptr(session));
}

// GnuTLS asks for the client certificate when the server requests it: the session's own, whatever CA the
// server names.
int TlsDskRetrieveCert(gnutls_session_t session, const gnutls_datum_t*, int, const gnutls_pk_algorithm_t*,
                       int, gnutls_pcert_st** certificate, unsigned int* count, gnutls_privkey_t* key) {
  TlsDskContext* context = ContextOf(session);
  // A count of zero with a successful return lets the handshake go on with an empty certificate
  // list; an error return would end it on our side.
  if (!context || !context->certificate || !context->private_key) {
    *count = 0;
    return 0;
  }
  *certificate = context->certificate.get();
  *count = 1;
  *key = context->private_key.get();
  // GnuTLS borrows the certificate and the key and does not free them; they must stay in the
  // context until the session is gone.
  return 0;
}

// Made for the first handshake: parsing the trusted certificates is a start-up cost that a system whose
// registrars never ask for TLS-DSK need not pay.
gnutls_certificate_credentials_t Credentials() {
  // The pointer itself tells whether the credentials exist; AuthRelease sets it back to null,
  // after which the next handshake would build them anew.
  if (credentials) return credentials;
  gnutls_certificate_allocate_credentials(&credentials);
  if (gnutls_certificate_set_x509_trust_file(credentials, kTrustFile, GNUTLS_X509_FMT_PEM) < 0)
    LogMessage(kLogDebug, "No trusted certificates in %s", kTrustFile);
  // The callback is set once for the shared credentials, which is why it has to find the user's
  // own certificate through the session pointer.
  gnutls_certificate_set_retrieve_function2(credentials, TlsDskRetrieveCert);
  return credentials;
}

// Stands in for reading from a socket: GnuTLS gets the bytes that Handshake decoded from the
// challenge.
ssize_t TlsDskPull(gnutls_transport_ptr_t pointer, void* data, size_t size) {
  auto* context = static_cast<TlsDskContext*>(pointer);
  // Running dry is the normal end of a round. EAGAIN makes gnutls_handshake return a non-fatal
  // error, and the handshake resumes with the next challenge; a return of 0 would mean that the
  // peer had closed the connection.
  if (context->input.empty()) {
    gnutls_transport_set_errno(context->session.get(), EAGAIN);
    return -1;
  }
  // GnuTLS may ask for less than there is, such as the 5 bytes of a record header. With 100 bytes
  // waiting, 5 are handed over and 95 stay for the next call.
  const size_t taken = std::min(size, context->input.size());
  std::copy_n(context->input.begin(), taken, static_cast<uint8_t*>(data));
  context->input.erase(context->input.begin(), context->input.begin() + static_cast<ptrdiff_t>(taken));
  return static_cast<ssize_t>(taken);
}

// Takes everything at once and so never blocks the handshake. The records of one round gather here
// until AuthTlsDskCredentials puts them into a single gssapi-data parameter.
ssize_t TlsDskPush(gnutls_transport_ptr_t pointer, const void* data, size_t size) {
  auto* context = static_cast<TlsDskContext*>(pointer);
  const auto* bytes = static_cast<const uint8_t*>(data);
  context->output.insert(context->output.end(), bytes, bytes + size);
  return static_cast<ssize_t>(size);
}

// Borrows the text without copying it, so the string must live as long as the datum is used. The
// cast is there because the GnuTLS type has no const form; the imports only read.
gnutls_datum_t Datum(const std::string& text) {
  return {reinterpret_cast<unsigned char*>(const_cast<char*>(text.data())),
          static_cast<unsigned>(text.size())};
}

// Tells whether the challenged request already carried handshake records, in which case the
// challenge is the server's next step and not a new start. No request, no credentials header or
// one that cannot be parsed counts as no.
bool CarriedGssapiData(const Transaction& transaction, AuthDirection direction) {
  const osip_message_t* request = transaction.request();
  const auto credentials = request ? Header(*request, CredentialsHeader(direction)) : std::nullopt;
  if (!credentials) return false;
  const auto parsed = ParseChallenge(*credentials);
  return parsed && parsed->raw("gssapi-data");
}

// The difference is negative while the certificate still runs. One that ended 30 s ago passes, as
// 30000 ms is within the grace; one that ended 61 s ago does not, and a new one is requested.
bool CertificateUsable(const SipEndpoint& endpoint) {
  return !endpoint.certificate.empty() && !endpoint.private_key.empty() &&
         GetTime() - endpoint.cert_expiry <= kCertificateGrace;
}

// The certificate service is called with the user's password, or with the certificate while it lasts.
void SetWebServiceCredentials(SipEndpoint& endpoint) {
  // Made once for each endpoint and then kept; later challenges only refresh what it holds.
  if (!endpoint.ws_credentials) endpoint.ws_credentials = webservice_credentials_new();
  WebServiceCredentials& credentials = *endpoint.ws_credentials;
  webservice_credentials_set_password(credentials, SipEndpointGetAuthUserName(endpoint),
                                      SipEndpointGetAuthPassword(endpoint));
  if (!endpoint.certificate.empty() && !endpoint.private_key.empty())
    webservice_credentials_set_cert(credentials, endpoint.certificate, endpoint.private_key);
  if (endpoint.aor.empty()) endpoint.aor = SipEndpointGetAor(endpoint);
  webservice_credentials_set_aor(credentials, endpoint.aor);
}

// Copies the request, the response and the targets, because the answer comes long after this call.
// The serial tells this endpoint from a later one with the same user id. The transaction must have
// a request.
AuthResult HoldForCertificate(SipEndpoint& endpoint, const Transaction& transaction,
                              const osip_message_t& response) {
  auto pending = std::make_unique<AuthPendingRequest>();
  pending->user = endpoint.user_id;
  pending->serial = endpoint.serial;
  pending->request = Clone(*transaction.request());
  pending->response = Clone(response);
  pending->targets = transaction.targets;
  // With a private key at hand this can fail the waiting request before it returns, and such a
  // failure may end the endpoint, so the endpoint is not touched afterwards.
  AuthRequestCertificate(endpoint, std::move(pending));
  return AuthResult::kPending;
}

void StartSecurityAssociation(SipEndpoint& endpoint) {
  Timer& timer = endpoint.auth.sa_timer;
  if (!timer) timer = NewSipTimer(kSecurityAssociationTimer, endpoint.user_id);
  const std::chrono::seconds expires = SipEndpointRegisterExpires(endpoint, false);
  // A registration of 3600 s gives a timer of 28740 - 3600 = 25140 s. From 25200 s upwards no
  // timer is started.
  if (expires < kLongestRegistration) StartTimer(timer, kAssociationLife - expires);
}

// Runs the handshake on what has come; false after a fatal error.
bool Handshake(SipEndpoint& endpoint, TlsDskContext& context, const AuthChallenge& challenge) {
  // The credentials may be asked for more than once under the same challenge, but its records must
  // enter the TLS stream once only. AuthTlsDskSetup clears the flag for each new challenge.
  if (!std::exchange(context.records_taken, true)) {
    std::string_view data = challenge.raw("gssapi-data").value_or("");
    // The raw value still has its quotes: of the six characters "abcd" the middle four remain, and
    // a lone quote becomes empty. A first challenge without gssapi-data gives no input, and the
    // handshake begins with our own hello.
    if (data.starts_with('"')) data = data.substr(1, data.size() >= 2 ? data.size() - 2 : 0);
    const Bytes records = qcrypt_base64_decode(data);
    context.input.insert(context.input.end(), records.begin(), records.end());
  }

  QSFCPUIntensiveProcess();
  const int result = gnutls_handshake(context.session.get());
  if (result < 0 && gnutls_error_is_fatal(result)) {
    LogMessage(kLogError, "TLS-DSK handshake error: %s", gnutls_strerror(result));
    // With the session gone, later calls of AuthTlsDskCredentials return no header until a new
    // session is started.
    TlsDskSessionFree(context);
    return false;
  }
  // The input has run out before the end: true with `established` still false tells the caller to
  // send the records gathered so far.
  if (result != GNUTLS_E_SUCCESS) return true;

  Octets<kKeyMaterialSize> material{};
  // The material derives from the session's master secret and both randoms, the client's first, so
  // this has to run before the session is freed.
  gnutls_prf(context.session.get(), kKeyLabel.size(), kKeyLabel.data(), 0, 0, nullptr, material.size(),
             reinterpret_cast<char*>(material.data()));
  std::copy_n(material.begin() + kSigningKeyOffset, context.signing_key.size(), context.signing_key.begin());
  std::copy_n(material.begin() + kSecondKeyOffset, context.second_key.size(), context.second_key.begin());
  context.mac_algorithm = gnutls_mac_get(context.session.get());
  context.established = true;
  // Only the keys and the MAC algorithm are needed from here on. In a full TLS 1.2 handshake the
  // server's Finished comes last, so no unsent records are lost with the buffers.
  TlsDskSessionFree(context);
  StartSecurityAssociation(endpoint);
  return true;
}

// The value is written as it stands, so a caller that wants quotes passes them along. The leading
// comma means that the result can only follow another parameter.
std::string Parameter(std::string_view name, std::string_view value) {
  return Format(", %.*s=%.*s", static_cast<int>(name.size()), name.data(), static_cast<int>(value.size()),
                value.data());
}

std::string SignatureFields(const osip_message_t& message, const AuthChallenge& challenge,
                            TlsDskContext& context) {
  const uint32_t crand = AuthRandomCrand();
  const std::string text = AuthSignatureString(kScheme, message, challenge, crand, context.sequence_number);
  // Room to spare: the offered suites give a digest of 32 bytes with SHA256 or 20 with SHA1, and
  // only that many are written out as hex.
  Octets<64> mac{};
  gnutls_hmac_fast(context.mac_algorithm, context.signing_key.data(), context.signing_key.size(), text.data(),
                   text.size(), mac.data());
  const ByteView digest = ByteView{mac}.first(gnutls_hmac_get_len(context.mac_algorithm));
  std::string fields = Parameter("response", '"' + BytesToHexString(digest) + '"');
  fields += Parameter("crand", Format("\"%08x\"", crand));
  // Incremented after use, so the header shows the very number that was signed above and the next
  // message gets the following one.
  fields += Parameter("cnum", Format("\"%u\"", context.sequence_number++));
  return fields;
}

}  // namespace

// The deinit releases only what the structure holds; the structure itself came from `new` in
// StartTLSDSKAuth and is deleted here.
void TlsDskSessionDeleter::operator()(gnutls_pcert_st* certificate) const {
  gnutls_pcert_deinit(certificate);
  delete certificate;
}

void AuthInit() { gnutls_global_init(); }

void AuthRelease() {
  if (credentials) gnutls_certificate_free_credentials(credentials);
  credentials = nullptr;
}

AuthResult AuthTlsDskSetup(SipEndpoint& endpoint, AuthDirection direction, const Transaction& transaction,
                           const osip_message_t& response) {
  SipAuthSide& side = endpoint.auth.side(direction);
  TlsDskContext& context = side.tls_dsk;
  context.sequence_number = 1;
  // Without this the next call of Handshake would pass over the records that this challenge
  // brings.
  context.records_taken = false;
  if (CarriedGssapiData(transaction, direction)) return AuthResult::kResend;  // the handshake goes on

  LogTrace({kSource, "InitializeTLSDSKAuth"}, "realm=%s targetname=%s",
           std::string{side.challenge.value("realm")}.c_str(),
           std::string{side.challenge.value("targetname")}.c_str());
  const std::string targetname{side.challenge.value("targetname")};
  const std::string realm{side.challenge.value("realm")};
  if (context.established && context.targetname == targetname && context.realm == realm)
    return AuthResult::kResend;  // the security association is reused
  // From here until a handshake completes, messages carry handshake records and no signature. The
  // new names are kept now so that a later challenge can be compared with them.
  context.established = false;
  context.targetname = targetname;
  context.realm = realm;

  // A certificate is on its way: the request waits for it too, and the key that it is made for stays.
  if (!endpoint.auth.pending.empty()) return HoldForCertificate(endpoint, transaction, response);
  if (endpoint.certificate.empty()) SipEndpointLoadCert(endpoint);
  if (endpoint.certificate.empty() &&
      (SipEndpointGetAuthUserName(endpoint).empty() || SipEndpointGetAuthPassword(endpoint).empty()))
    return AuthResult::kFailed;
  SetWebServiceCredentials(endpoint);

  // oSIP's parser drops sts-uri; our own keeps it.
  const auto sts_uri = side.challenge.raw("sts-uri");
  if (!sts_uri) return AuthResult::kFailed;
  // Drops the opening quote and cuts at the last one, so "a/b" in quotes becomes a/b. Without
  // quotes rfind finds nothing and the whole value stays.
  std::string_view uri = sts_uri->starts_with('"') ? sts_uri->substr(1) : *sts_uri;
  endpoint.sts_uri = std::string{uri.substr(0, uri.rfind('"'))};
  // Checked only now because the certificate request uses the service address and the web service
  // credentials set above.
  if (!CertificateUsable(endpoint)) return HoldForCertificate(endpoint, transaction, response);
  return StartTLSDSKAuth(endpoint, context) ? AuthResult::kResend : AuthResult::kFailed;
}

// Only prepares the session; the first records are produced when AuthTlsDskCredentials runs the
// handshake.
bool StartTLSDSKAuth(SipEndpoint& endpoint, TlsDskContext& context) {
  LogTrace({kSource, "StartTLSDSKAuth"}, "user=%s", SipEndpointGetUserName(endpoint).c_str());
  TlsDskSessionFree(context);
  auto certificate = std::unique_ptr<gnutls_pcert_st, TlsDskSessionDeleter>(new gnutls_pcert_st{});
  const gnutls_datum_t certificate_pem = Datum(endpoint.certificate);
  if (const int error =
          gnutls_pcert_import_x509_raw(certificate.get(), &certificate_pem, GNUTLS_X509_FMT_PEM, 0);
      error < 0) {
    delete certificate.release();  // nothing was imported that needs a deinit
    LogMessage(kLogError, "Import of TLS certificate for user failed: %s", gnutls_strerror(error));
    return false;
  }
  gnutls_privkey_t key = nullptr;
  gnutls_privkey_init(&key);
  // Owned before the import, so that the early return below releases it; unlike the certificate
  // structure it has been initialised and can be deinitialised after a failed import.
  std::unique_ptr<gnutls_privkey_st, TlsDskSessionDeleter> private_key{key};
  const gnutls_datum_t key_pem = Datum(endpoint.private_key);
  if (const int error = gnutls_privkey_import_x509_raw(key, &key_pem, GNUTLS_X509_FMT_PEM, nullptr, 0);
      error < 0) {
    LogMessage(kLogError, "Import of TLS private key for user failed: %s", gnutls_strerror(error));
    return false;
  }

  gnutls_session_t session = nullptr;
  gnutls_init(&session, GNUTLS_CLIENT);
  context.session.reset(session);
  context.certificate = std::move(certificate);
  context.private_key = std::move(private_key);
  // The certificate callback finds the context through this pointer, the pull and push functions
  // through the transport pointer. The context must therefore not move while the session lives.
  gnutls_session_set_ptr(session, &context);
  gnutls_priority_set_direct(session, kPriorities, nullptr);
  gnutls_credentials_set(session, GNUTLS_CRD_CERTIFICATE, Credentials());
  gnutls_transport_set_ptr(session, &context);
  gnutls_transport_set_push_function(session, TlsDskPush);
  gnutls_transport_set_pull_function(session, TlsDskPull);
  context.input.clear();
  context.output.clear();
  context.input.reserve(kBufferSize);
  context.output.reserve(kBufferSize);
  context.established = false;
  return true;
}

// The session goes first because it refers to the key and certificate. The derived keys, the names
// and `established` stay, so a finished association goes on signing after this.
void TlsDskSessionFree(TlsDskContext& context) {
  context.session.reset();
  context.private_key.reset();
  context.certificate.reset();
  context.input = {};
  context.output = {};
}

std::string AuthTlsDskCredentials(const osip_message_t& message, SipEndpoint& endpoint,
                                  AuthDirection direction) {
  SipAuthSide& side = endpoint.auth.side(direction);
  TlsDskContext& context = side.tls_dsk;
  // oSIP sends a datagram again as it stands; its records must stay in it, or the answer to it would be
  // taken for the start of a new handshake.
  if (!context.established && context.records_taken) {
    if (const auto sent = Header(message, CredentialsHeader(direction))) return std::string{*sent};
  }
  // A handshake that completes in this very call sets `established`, and the same message then
  // goes out signed.
  if (!context.established && (!context.session || !Handshake(endpoint, context, side.challenge))) return {};

  // Raw values keep their quotes, hence the quoted defaults.
  std::string text =
      std::string{kScheme} + " realm=" + std::string{side.challenge.raw("realm").value_or("\"\"")};
  text += Parameter("qop", side.challenge.raw("qop").value_or("\"auth\""));
  if (const auto targetname = side.challenge.raw("targetname")) text += Parameter("targetname", *targetname);
  text += Parameter("version", "4");
  if (const auto opaque = side.challenge.raw("opaque")) text += Parameter("opaque", *opaque);
  if (!context.established) {
    // Empty when another message goes out while the server's next records are still awaited; its
    // header then has no gssapi-data.
    if (!context.output.empty())
      text += Parameter("gssapi-data", '"' + qcrypt_base64_encode(context.output) + '"');
    // Each flight is sent in one header only; what stayed here would be repeated in front of the
    // next one.
    context.output.clear();
    return text;
  }
  return text + SignatureFields(message, side.challenge, context);
}

}  // namespace sip
