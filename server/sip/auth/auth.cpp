#include "server/sip/auth/auth.h"

#include <map>

#include "lib/qsf/log.h"
#include "lib/qsf/text.h"
#include "server/sip/auth/digest.h"
#include "server/sip/config.h"
#include "server/sipcall/endpoint/endpoint.h"
#include "server/sipcall/endpoint/registration.h"

namespace sip {
namespace {

constexpr int kMaxCredentialCount = 16;

void Forget(SipAuthSide& side) {
  side.scheme = AuthScheme::kNone;
  side.challenge = {};
}

// The last of each scheme, by its name in lower case.
std::map<std::string, AuthChallenge> OfferedChallenges(const osip_message_t& response,
                                                       AuthDirection direction) {
  std::map<std::string, AuthChallenge> offered;
  const char* const name = direction == AuthDirection::kServer ? "www-authenticate" : "proxy-authenticate";
  for (const std::string_view header : HeaderValues(response, name)) {
    auto challenge = ParseChallenge(header);
    if (!challenge) {
      SipLogMessage(&response, kLogNotice, "Failed decoding authentication response");
      continue;
    }
    if (!challenge->raw("realm")) challenge->parameters.push_back({"realm", "\"\""});
    offered[ToLower(challenge->scheme)] = std::move(*challenge);
  }
  return offered;
}

std::string Credentials(const osip_message_t& message, SipEndpoint& endpoint, AuthDirection direction) {
  switch (endpoint.auth.side(direction).scheme) {
    case AuthScheme::kDigest:
      return IsRequest(message) ? AuthDigestCredentials(message, endpoint, direction) : "";
    case AuthScheme::kNtlm: return AuthNtlmCredentials(message, endpoint, direction);
    case AuthScheme::kTlsDsk: return AuthTlsDskCredentials(message, endpoint, direction);
    default: return {};
  }
}

void EndAssociations(SipAuthState& auth) {
  auth.server.tls_dsk.established = auth.proxy.tls_dsk.established = false;
}

}  // namespace

AuthResult AuthHandleChallenge(SipEndpoint& endpoint, const Transaction& transaction,
                               const osip_message_t& response) {
  SipAuthState& auth = endpoint.auth;
  const auto direction =
      response.status_code == SIP_UNAUTHORIZED ? AuthDirection::kServer : AuthDirection::kProxy;
  SipAuthSide& side = auth.side(direction);
  Forget(auth.server);
  Forget(side);
  if (auth.credential_count >= kMaxCredentialCount) {
    EndAssociations(auth);
    return AuthResult::kFailed;
  }

  auto offered = OfferedChallenges(response, direction);
  const auto choose = [&](const char* name, AuthScheme scheme) {
    const auto entry = offered.find(name);
    if (entry == offered.end()) return false;
    if (scheme == AuthScheme::kDigest && !AuthDigestAcceptable(entry->second, response)) return false;
    side.scheme = scheme;
    side.challenge = std::move(entry->second);
    return true;
  };
  if (choose("digest", AuthScheme::kDigest)) return AuthResult::kResend;
  if (choose("tls-dsk", AuthScheme::kTlsDsk)) {
    side.tls_dsk.sequence_number = 1;
    return AuthTlsDskSetup(endpoint, direction, transaction, response);
  }
  if (!choose("ntlm", AuthScheme::kNtlm)) return AuthResult::kFailed;
  side.ntlm.sequence_number = 1;
  side.ntlm.awaiting_challenge = false;
  if (side.ntlm.state != NtlmContext::kNegotiateSent) side.ntlm.state = NtlmContext::kInitial;
  return AuthResult::kResend;
}

void AuthAddCredentials(SipEndpoint& endpoint, osip_message_t& message) {
  constexpr AuthDirection kDirections[] = {AuthDirection::kServer, AuthDirection::kProxy};
  bool had_credentials = false;
  for (const AuthDirection direction : kDirections) {
    const std::string credentials = Credentials(message, endpoint, direction);
    had_credentials |= RemoveHeaders(message, CredentialsHeader(direction));
    if (!credentials.empty()) AddHeader(message, CredentialsHeader(direction), credentials);
  }
  // The ACK for each challenge would start the count anew, and a refused INVITE would be sent for ever.
  if (MethodOf(message) == "ACK") return;
  endpoint.auth.credential_count = had_credentials ? endpoint.auth.credential_count + 1 : 0;
}

void AuthEndpointCleanup(SipEndpoint& endpoint) {
  endpoint.auth = {};
  SipEndpointStopAwaitingCredentials(endpoint);
}

void SipEndpointNtlmSaTimeout(SipEndpoint& endpoint) {
  endpoint.auth.server.scheme = endpoint.auth.proxy.scheme = AuthScheme::kNone;
  EndAssociations(endpoint.auth);
}

std::string AuthUserName(const SipEndpoint& endpoint) {
  std::string name = SipEndpointGetAuthUserName(endpoint);
  if (name.empty()) name = Config().auth_username;
  return name.empty() ? SipEndpointGetUserName(endpoint) : name;
}

void SipEndpointSaveAuthHash(const SipEndpoint& endpoint, std::string_view hash) {
  auto write = NewUserDataWrite(endpoint, kUserAuthPassword);
  write->auth_password.Fill(hash);
  SendSignal(std::move(write), DIST_PROCESS_ID);
}

}  // namespace sip
