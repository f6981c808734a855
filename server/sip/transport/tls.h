// The TLS client of a SIP connection. It never touches the socket: records are handed in and out.
#pragma once

#include <gnutls/gnutls.h>

#include <functional>
#include <memory>

#include "lib/wire/bytes.h"

namespace sip {

inline constexpr char kCaBundlePath[] = "/etc/pki/tls/certs/ca-bundle.crt";

// Loads the host's own certificate.
void TlsInit();
void TlsCleanup();

// Once, before the first session: the authorities that a server's certificate must come from.
void TlsLoadTrustedAuthorities();
bool TlsHasHostCertificate();

// Every failure is logged, and ends the session.
class TlsSession {
 public:
  using Sender = std::function<bool(ByteView records)>;

  // The names are for the log.
  TlsSession(std::string peer, std::string host, Sender sender);
  TlsSession(const TlsSession&) = delete;
  ~TlsSession();

  bool Start();
  bool established() const { return established_; }

  // Takes records: they drive the handshake, and after it their text is added to `clear_text`.
  bool Receive(ByteView records, std::string& clear_text);
  bool Send(std::string_view text);

  // Whether the server's certificate is good for that host. Any is for an IP address.
  bool SipTlsVerifyTarget(const std::string& host) const;

 private:
  static ssize_t Pull(gnutls_transport_ptr_t self, void* buffer, size_t size);
  static ssize_t Push(gnutls_transport_ptr_t self, const void* records, size_t size);
  static int VerifyCertificate(gnutls_session_t session);

  bool Handshake();
  bool ReadCertificateNames();

  const std::string peer_;
  const std::string host_;
  const Sender sender_;
  gnutls_session_t session_ = nullptr;
  ByteView input_;
  bool established_ = false;
  std::vector<std::string> names_;
};

}  // namespace sip
