// TLS-DSK authentication (MS-SIPAE): a TLS handshake carried in SIP headers yields the key that signs
// messages.
#pragma once

#include <gnutls/abstract.h>
#include <gnutls/gnutls.h>

#include "lib/wire/bytes.h"
#include "lib/wire/fields.h"
#include "server/sip/auth/challenge.h"
#include "server/sip/transport/targets.h"

namespace sip {

struct TlsDskSessionDeleter {
  void operator()(gnutls_session_int* session) const { gnutls_deinit(session); }
  void operator()(gnutls_privkey_st* key) const { gnutls_privkey_deinit(key); }
  void operator()(gnutls_pcert_st* certificate) const;
};

struct TlsDskContext {
  uint32_t sequence_number = 0;                                       // the cnum of the next signed message
  std::unique_ptr<gnutls_session_int, TlsDskSessionDeleter> session;  // while a handshake runs
  bool established = false;                                           // the keys below are valid
  std::string targetname;  // that the keys belong to, without quotes
  std::string realm;
  Bytes input;                 // records received in gssapi-data
  bool records_taken = false;  // those of the current challenge are in `input`
  Bytes output;                // records to be sent
  Octets<32> second_key{};
  Octets<32> signing_key{};  // of what we send
  gnutls_mac_algorithm_t mac_algorithm = GNUTLS_MAC_UNKNOWN;
  std::unique_ptr<gnutls_pcert_st, TlsDskSessionDeleter> certificate;
  std::unique_ptr<gnutls_privkey_st, TlsDskSessionDeleter> private_key;
};

// A challenged request that waits for the certificate that TLS-DSK needs.
struct AuthPendingRequest {
  UserId user = 0;
  uint32_t serial = 0;  // of the endpoint that asked
  Message request;
  Message response;
  SipTargetList targets;  // where the request is sent again
};

void AuthInit();
void AuthRelease();

// Takes over once the challenge has been stored and the sequence number set.
AuthResult AuthTlsDskSetup(SipEndpoint& endpoint, AuthDirection direction, const Transaction& transaction,
                           const osip_message_t& response);

// The value of the credentials header, or empty for none.
std::string AuthTlsDskCredentials(const osip_message_t& message, SipEndpoint& endpoint,
                                  AuthDirection direction);

// Whether a client session with the endpoint's certificate and key is ready to start.
bool StartTLSDSKAuth(SipEndpoint& endpoint, TlsDskContext& context);

// The certificate steps of a challenge: a key when there is none, then a certificate from the service that
// the challenge named. The request is sent again or fails once they end.
void AuthRequestCertificate(SipEndpoint& endpoint, std::unique_ptr<AuthPendingRequest> pending);
void AuthGenerateKeyCallback(SipEndpoint& endpoint, std::string key);
void AuthGetAndPublishCertCallback(SipEndpoint& endpoint, int status, std::string_view error,
                                   std::string certificate);
void TlsDskSessionFree(TlsDskContext& context);

}  // namespace sip
