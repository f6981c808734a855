#include "server/sip/auth/auth.h"

#include <array>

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

constexpr std::pair<std::string_view, AuthScheme> kSchemes[] = {
    {"digest", AuthScheme::kDigest}, {"tls-dsk", AuthScheme::kTlsDsk}, {"ntlm", AuthScheme::kNtlm}};

// By AuthScheme.
using OfferedChallenges =
    std::array<std::optional<std::string_view>, static_cast<size_t>(AuthScheme::kTlsDsk) + 1>;

// The last challenge of each scheme, as the headers give them; only the one that is chosen is parsed.
OfferedChallenges FindChallenges(const osip_message_t& response, AuthDirection direction) {
  OfferedChallenges offered;
  const std::string_view name =
      direction == AuthDirection::kServer ? "www-authenticate" : "proxy-authenticate";
  for (const auto* header : Elements<osip_header_t>(response.headers)) {
    if (!EqualsIgnoreCase(Text(header->hname), name)) continue;
    const std::string_view text = Text(header->hvalue);
    const auto scheme = ChallengeScheme(text);
    if (!scheme) {
      SipLogMessage(&response, kLogNotice, "Failed decoding authentication response");
      continue;
    }
    for (const auto& [known, id] : kSchemes) {
      if (EqualsIgnoreCase(*scheme, known)) offered[static_cast<size_t>(id)] = text;
    }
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

  const OfferedChallenges offered = FindChallenges(response, direction);
  const auto choose = [&](AuthScheme scheme) {
    const auto text = offered[static_cast<size_t>(scheme)];
    if (!text) return false;
    AuthChallenge challenge = *ParseChallenge(*text);
    if (!challenge.raw("realm")) challenge.Add("realm", "\"\"");
    if (scheme == AuthScheme::kDigest && !AuthDigestAcceptable(challenge, response)) return false;
    side.scheme = scheme;
    side.challenge = std::move(challenge);
    return true;
  };
  if (choose(AuthScheme::kDigest)) return AuthResult::kResend;
  if (choose(AuthScheme::kTlsDsk)) {
    side.tls_dsk.sequence_number = 1;
    return AuthTlsDskSetup(endpoint, direction, transaction, response);
  }
  if (!choose(AuthScheme::kNtlm)) return AuthResult::kFailed;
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
