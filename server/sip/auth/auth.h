// Answers the challenges of servers (401) and proxies (407) with Digest, TLS-DSK or NTLM.
#pragma once

#include <vector>

#include "server/sip/auth/ntlm.h"
#include "server/sip/auth/tls_dsk.h"

namespace sip {

enum class AuthScheme : uint8_t { kNone, kDigest, kNtlm, kTlsDsk };

struct SipAuthSide {
  AuthScheme scheme = AuthScheme::kNone;
  AuthChallenge challenge;
  NtlmContext ntlm;
  TlsDskContext tls_dsk;
};

struct SipAuthState {
  SipAuthSide server;
  SipAuthSide proxy;
  int credential_count = 0;  // messages in a row that already carried credentials
  Timer sa_timer;            // kSecurityAssociationTimer, made on first need
  // Challenged requests that wait, oldest first, for the one certificate that is being obtained. Mostly
  // empty, and then it takes no memory of its own, where a deque would have a block for each endpoint.
  std::vector<std::unique_ptr<AuthPendingRequest>> pending;

  SipAuthSide& side(AuthDirection direction) { return direction == AuthDirection::kServer ? server : proxy; }
};

AuthResult AuthHandleChallenge(SipEndpoint& endpoint, const Transaction& transaction,
                               const osip_message_t& response);

// For every message of the endpoint, just before it leaves.
void AuthAddCredentials(SipEndpoint& endpoint, osip_message_t& message);

void AuthEndpointCleanup(SipEndpoint& endpoint);
void SipEndpointNtlmSaTimeout(SipEndpoint& endpoint);

// The user's own, else sip.auth.username, else the SIP user name.
std::string AuthUserName(const SipEndpoint& endpoint);

// Replaces the user's password in the database; an empty hash erases it.
void SipEndpointSaveAuthHash(const SipEndpoint& endpoint, std::string_view hash);

}  // namespace sip
