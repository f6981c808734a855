// A challenge as the authentication schemes see it.
#pragma once

#include "server/sip/basics.h"
#include "server/sip/message.h"

namespace sip {

struct Transaction;

enum class AuthDirection : uint8_t { kServer, kProxy };

enum class AuthResult : uint8_t {
  kFailed,
  kPending,  // a certificate is being fetched; the request is sent or failed later
  kResend,
};

// A WWW-Authenticate or Proxy-Authenticate header. Credentials have the same form.
struct AuthChallenge {
  std::string scheme;
  SipHeaders parameters;  // the values as they came, with their quotes

  std::optional<std::string_view> raw(std::string_view name) const;
  std::string_view value(std::string_view name) const { return Unquoted(raw(name).value_or("")); }
};

// Nothing when the text has no scheme.
std::optional<AuthChallenge> ParseChallenge(std::string_view text);
std::optional<std::string_view> ChallengeScheme(std::string_view text);

// The header that carries our credentials: Authorization or Proxy-Authorization. They are kept as plain
// texts, so Header() finds them in a message that has been sent.
const char* CredentialsHeader(AuthDirection direction);

}  // namespace sip
