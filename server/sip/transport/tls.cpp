/*
 * Runs GnuTLS as a client over memory instead of a socket. Receive lends incoming records to
 * input_, from which Pull feeds the library, and Push hands outgoing records to sender_. Start
 * sends the first handshake message, and later calls of Receive carry the handshake on until the
 * names in the server's certificate are stored. VerifyCertificate judges the certificate chain
 * during the handshake; whether the names fit a host is a separate question, which
 * SipTlsVerifyTarget answers afterwards. The sessions share one set of credentials, so TlsInit
 * comes before the first Start, and TlsCleanup after the last session is gone.
 */
#include "server/sip/transport/tls.h"

#include <gnutls/x509.h>
#include <unistd.h>

#include <algorithm>

#include "lib/qsf/config.h"
#include "lib/qsf/file.h"
#include "lib/qsf/qsf.h"
#include "lib/qsf/text.h"
#include "server/sip/config.h"
#include "server/sip/transport/targets.h"

namespace sip {
namespace {

constexpr char kHostCertificatePath[] = "/etc/pki/tls/certs/host.crt";
constexpr char kHostKeyPath[] = "/etc/pki/tls/private/host.key";
constexpr char kHostPkcs12Path[] = "/etc/pki/tls/private/host.p12";
constexpr char kHostPasswordPath[] = "/etc/pki/tls/private/host.password";
// SipTlsVerifyTarget compares this letter for letter, asterisk included; it is not expanded as a
// pattern.
constexpr char kLyncOnlineName[] = "*.online.lync.com";

constexpr size_t kMaxNameLength = 63;
constexpr size_t kMaxLoggedNames = 499;
// The most text that one TLS record can carry, so a single read takes a whole record.
constexpr size_t kRecordSize = 16384;

gnutls_certificate_credentials_t credentials = nullptr;
bool has_host_certificate = false;
bool has_trusted_authorities = false;  // read for the first session: parsing them is most of TLS's start

using Certificate = std::unique_ptr<gnutls_x509_crt_int, decltype(&gnutls_x509_crt_deinit)>;

// Not a failure: GnuTLS needs more records, or wants to be called again.
bool MustWait(ssize_t result) { return result == GNUTLS_E_AGAIN || result == GNUTLS_E_INTERRUPTED; }

// The PEM pair wins over the PKCS#12 file. Once both of its files are readable its result is
// final: if they fail to load, the PKCS#12 file is not tried.
bool LoadHostCertificate() {
  std::string password = ReadFile(kHostPasswordPath).value_or("");
  // Only the first line counts, so "abc\r\n" gives "abc". A file that is absent or starts with a
  // line break gives no password, which GnuTLS takes as a null pointer.
  password = password.substr(0, password.find_first_of("\r\n"));
  const char* const secret = password.empty() ? nullptr : password.c_str();

  if (access(kHostKeyPath, R_OK) == 0 && access(kHostCertificatePath, R_OK) == 0) {
    const int result = gnutls_certificate_set_x509_key_file2(credentials, kHostCertificatePath, kHostKeyPath,
                                                             GNUTLS_X509_FMT_PEM, secret, 0);
    if (result >= 0) LogMessage(kLogInfo, "Loaded X.509 certificate and private key");
    if (result < 0) LogMessage(kLogError, "X.509 certificate/key: %s", gnutls_strerror(result));
    return result >= 0;
  }
  if (access(kHostPkcs12Path, R_OK) != 0) return false;
  const int result = gnutls_certificate_set_x509_simple_pkcs12_file(credentials, kHostPkcs12Path,
                                                                    GNUTLS_X509_FMT_DER, secret);
  if (result >= 0) LogMessage(kLogInfo, "Loaded PKCS#12 certificate");
  if (result < 0) LogMessage(kLogError, "X.509: %s", gnutls_strerror(result));
  return result >= 0;
}

std::vector<std::string> AlternativeNames(gnutls_x509_crt_t certificate, int wanted_type) {
  std::vector<std::string> names;
  for (unsigned i = 0;; ++i) {
    char name[256];
    size_t size = sizeof(name);
    const int type = gnutls_x509_crt_get_subject_alt_name(certificate, i, name, &size, nullptr);
    if (type == wanted_type) names.emplace_back(name, size);
    // A name of more than 256 bytes gives a negative result too, but it is only skipped; the other
    // negative results, such as the one for an index past the last name, end the walk.
    if (type < 0 && type != GNUTLS_E_SHORT_MEMORY_BUFFER) return names;
  }
}

// RFC 5922: SIP URIs come before DNS names, and those before the common name.
std::vector<std::string> NamesOf(gnutls_x509_crt_t certificate) {
  std::vector<std::string> names;
  // The NUL test keeps out names that would read as shorter ones in a C string: "a.com", a NUL and
  // ".b.org" would pass for "a.com".
  const auto add = [&](std::string_view name) {
    if (!name.empty() && name.size() <= kMaxNameLength && name.find('\0') == std::string_view::npos)
      names.emplace_back(name);
  };
  for (const std::string& text : AlternativeNames(certificate, GNUTLS_SAN_URI)) {
    const bool is_sip = StartsWithIgnoreCase(text, "sip:") || StartsWithIgnoreCase(text, "sips:");
    const Uri uri = is_sip && text.find('\0') == std::string::npos ? ParseUri(text) : nullptr;
    if (uri && !uri->username) add(Text(uri->host));
  }
  // The kinds are not mixed. One usable SIP URI is enough for the DNS names and the common name to
  // be ignored, but URIs that were all rejected above do not count.
  if (!names.empty()) return names;
  for (const std::string& name : AlternativeNames(certificate, GNUTLS_SAN_DNSNAME)) add(name);
  if (!names.empty()) return names;

  // The extra byte is for the NUL that GnuTLS appends. A longer common name makes the call fail,
  // and the list stays empty.
  char name[kMaxNameLength + 1];
  size_t size = sizeof(name);
  if (gnutls_x509_crt_get_dn_by_oid(certificate, GNUTLS_OID_X520_COMMON_NAME, 0, 0, name, &size) == 0)
    add({name, size});
  return names;
}

}  // namespace

void TlsInit() {
  gnutls_global_init();
  gnutls_global_set_log_function(
      [](int level, const char* text) { LogMessage(kLogDebug, "TLS%02d: %s", level, text); });
  gnutls_global_set_log_level(ConfigGetInt("sip.gnutls_log_level", 0));
  gnutls_certificate_allocate_credentials(&credentials);
  // Comes last because the certificate is loaded into the credentials allocated above. In
  // lync_mode without lync_trusted the files are not even looked at.
  has_host_certificate = (!Config().lync_mode || Config().lync_trusted) && LoadHostCertificate();
}

void TlsLoadTrustedAuthorities() {
  if (has_trusted_authorities || !credentials) return;
  // Set before the attempt, so a missing or broken bundle is not parsed again for each session.
  has_trusted_authorities = true;
  const int count = gnutls_certificate_set_x509_trust_file(credentials, kCaBundlePath, GNUTLS_X509_FMT_PEM);
  LogMessage(kLogInfo, "Loaded %d CA certificates", std::max(count, 0));
}

// Sessions refer to the credentials without a copy of their own, which is why SipTransportCleanup
// closes the connections first. Clearing the flag lets a later TlsInit and Start fill new
// credentials with the authorities again.
void TlsCleanup() {
  gnutls_certificate_free_credentials(std::exchange(credentials, nullptr));
  has_trusted_authorities = false;
  gnutls_global_deinit();
}

bool TlsHasHostCertificate() { return has_host_certificate; }

TlsSession::TlsSession(std::string peer, std::string host, Sender sender)
    : peer_(std::move(peer)), host_(std::move(host)), sender_(std::move(sender)) {}

// The farewell goes out through Push, so the sender must still be callable here. GNUTLS_SHUT_WR
// does not wait for the peer's answer.
TlsSession::~TlsSession() {
  if (established_) gnutls_bye(session_, GNUTLS_SHUT_WR);
  if (session_) gnutls_deinit(session_);
}

// True means that the handshake is under way, not that it is finished: input_ is still empty, so
// Handshake sends the first message and then has to wait. Ask established() before sending text.
bool TlsSession::Start() {
  if (const int error = gnutls_init(&session_, GNUTLS_CLIENT | GNUTLS_NONBLOCK | GNUTLS_NO_SIGNAL)) {
    // Keeps the destructor from releasing a session that was never set up.
    session_ = nullptr;
    LogMessage(kLogError, "Error initializing TLS session: %s", gnutls_strerror(error));
    return false;
  }
  // Not every system has a policy of that name.
  const char* position = "";
  if (gnutls_priority_set_direct(session_, "@SYSTEM", &position) < 0 &&
      gnutls_set_default_priority(session_) < 0) {
    LogMessage(kLogError, "Error setting TLS session parameters: %s", Text(position));
    return false;
  }
  TlsLoadTrustedAuthorities();
  if (const int error = gnutls_credentials_set(session_, GNUTLS_CRD_CERTIFICATE, credentials)) {
    LogMessage(kLogError, "Error setting TLS session credentials: %s", gnutls_strerror(error));
    return false;
  }
  // A server with a certificate for each of its names picks one by this.
  if (!IsIpAddress(host_) && !host_.empty())
    gnutls_server_name_set(session_, GNUTLS_NAME_DNS, host_.data(), host_.size());
  // VerifyCertificate finds this object through the session pointer, Pull and Push through the
  // transport pointer. Both hold its address, so it must not move.
  gnutls_session_set_ptr(session_, this);
  gnutls_session_set_verify_function(session_, VerifyCertificate);
  gnutls_transport_set_ptr(session_, this);
  gnutls_transport_set_pull_function(session_, Pull);
  gnutls_transport_set_push_function(session_, Push);
  gnutls_handshake_set_timeout(session_, 0);  // the connection watches over that
  return Handshake();
}

// The records are only borrowed for the length of the call. False stands for an orderly close by
// the peer as well as for an error, and text decrypted before it stays in `clear_text`.
bool TlsSession::Receive(ByteView records, std::string& clear_text) {
  input_ = records;
  // The last handshake record and the first text may arrive together; what the handshake leaves in
  // input_ is read by the loop below.
  while (!established_ && !input_.empty()) {
    if (!Handshake()) return false;
  }
  while (established_) {
    char text[kRecordSize];
    const ssize_t size = gnutls_record_recv(session_, text, sizeof(text));
    if (size > 0) {
      clear_text.append(text, size);
    } else if (size == 0) {
      LogMessage(kLogDebug, "TCP/TLS connection to %s closed", peer_.c_str());
      return false;
    } else if (!MustWait(size)) {
      LogMessage(kLogError, "TLS receive error from %s: %s", peer_.c_str(),
                 gnutls_strerror(static_cast<int>(size)));
      return false;
    } else if (input_.empty()) {
      break;
    }
  }
  return true;
}

// One call takes at most a record's worth, so 40000 bytes go out as 16384, 16384 and 7232 where
// the full record size is allowed. Push never asks for a retry, so a result of zero or less ends
// the sending.
bool TlsSession::Send(std::string_view text) {
  while (!text.empty()) {
    const int sent = static_cast<int>(gnutls_record_send(session_, text.data(), text.size()));
    if (sent <= 0) {
      LogMessage(kLogError, "SIP TLS send to %s error(%d): %s", peer_.c_str(), sent, gnutls_strerror(sent));
      return false;
    }
    text.remove_prefix(sent);
  }
  return true;
}

bool TlsSession::SipTlsVerifyTarget(const std::string& host) const {
  if (IsIpAddress(host)) return true;
  std::string all;
  for (const std::string& name : names_) {
    if (EqualsIgnoreCase(name, host)) return true;
    if (Config().lync_mode &&
        (EqualsIgnoreCase(name, "sip." + host) || EqualsIgnoreCase(name, kLyncOnlineName)))
      return true;
    all += (all.empty() ? "" : " ") + name;
  }
  LogMessage(kLogError, "TLS could not verify remote endpoint '%s' for connection to %s with certificate %s",
             host.c_str(), peer_.c_str(), all.substr(0, kMaxLoggedNames).c_str());
  return false;
}

ssize_t TlsSession::Pull(gnutls_transport_ptr_t self, void* buffer, size_t size) {
  auto& tls = *static_cast<TlsSession*>(self);
  // Returning 0 would tell GnuTLS that the connection has ended; EAGAIN makes it keep its state
  // until Receive brings more.
  if (tls.input_.empty()) {
    gnutls_transport_set_errno(tls.session_, EAGAIN);
    return -1;
  }
  const size_t count = wire::CopyBytes(tls.input_, {static_cast<uint8_t*>(buffer), size});
  tls.input_ = tls.input_.subspan(count);
  return static_cast<ssize_t>(count);
}

ssize_t TlsSession::Push(gnutls_transport_ptr_t self, const void* records, size_t size) {
  auto& tls = *static_cast<TlsSession*>(self);
  if (tls.sender_({static_cast<const uint8_t*>(records), size})) return static_cast<ssize_t>(size);
  // The sender takes all or nothing. EPIPE makes its refusal a lasting error instead of a wait.
  gnutls_transport_set_errno(tls.session_, EPIPE);
  return -1;
}

int TlsSession::VerifyCertificate(gnutls_session_t session) {
  const char* const host = static_cast<TlsSession*>(gnutls_session_get_ptr(session))->host_.c_str();
  unsigned status = 0;
  // This checks the chain against the loaded authorities, not the host name. An error means that
  // the check could not be made; a finding against the certificate shows as bits in `status`.
  if (const int error = gnutls_certificate_verify_peers2(session, &status)) {
    LogMessage(kLogError, "TLS handshake with %s failed: %s", host, gnutls_strerror(error));
    return GNUTLS_E_CERTIFICATE_ERROR;
  }
  gnutls_datum_t text{};
  if (gnutls_certificate_verification_status_print(status, gnutls_certificate_type_get(session), &text, 0) ==
      0) {
    LogMessage(kLogDebug, "TLS handshake with %s status: %s", host,
               std::string{wire::AsText({text.data, text.size})}.c_str());
    gnutls_free(text.data);
  }
  return status == 0 ? 0 : GNUTLS_E_CERTIFICATE_ERROR;
}

// True while more records are needed, so callers look at established_ to know whether it is done.
// A completed handshake still fails if the certificate's names cannot be read.
bool TlsSession::Handshake() {
  QSFCPUIntensiveProcess();
  const int result = gnutls_handshake(session_);
  if (MustWait(result)) return true;
  if (result < 0) {
    LogMessage(kLogError, "TLS handshake %s error(%d): %s", peer_.c_str(), result, gnutls_strerror(result));
    return false;
  }
  established_ = ReadCertificateNames();
  return established_;
}

bool TlsSession::ReadCertificateNames() {
  if (gnutls_certificate_type_get(session_) != GNUTLS_CRT_X509) {
    LogMessage(kLogNotice, "TLS: Peer is not using a X.509 certificate");
    return false;
  }
  unsigned count = 0;
  const gnutls_datum_t* chain = gnutls_certificate_get_peers(session_, &count);
  if (!chain || count == 0) {
    LogMessage(kLogNotice, "TLS: Peer has no certificate");
    return false;
  }
  gnutls_x509_crt_t created = nullptr;
  gnutls_x509_crt_init(&created);
  const Certificate certificate{created, gnutls_x509_crt_deinit};
  if (const int error = gnutls_x509_crt_import(created, chain, GNUTLS_X509_FMT_DER)) {
    LogMessage(kLogNotice, "TLS: Invalid peer certificate: %s", gnutls_strerror(error));
    return false;
  }
  // The first entry of the chain is the server's own certificate. The list may stay empty without
  // an error; SipTlsVerifyTarget then accepts nothing but IP addresses.
  names_ = NamesOf(created);
  return true;
}

}  // namespace sip
