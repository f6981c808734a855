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

// A WWW-Authenticate or Proxy-Authenticate header. Credentials have the same form. An endpoint keeps the
// last one that it answered, so its parameters are places in one copy of the header's text.
class AuthChallenge {
 public:
  std::string scheme;

  AuthChallenge() = default;
  AuthChallenge(std::string_view scheme, std::string_view parameters);

  // The value as it came, with its quotes.
  std::optional<std::string_view> raw(std::string_view name) const;
  std::string_view value(std::string_view name) const { return Unquoted(raw(name).value_or("")); }
  // One more after those of the header.
  void Add(std::string_view name, std::string_view value);

 private:
  struct Place {
    uint32_t at = 0;
    uint32_t size = 0;
  };
  struct Parameter {
    Place name;
    Place value;
  };

  std::string_view At(Place place) const { return std::string_view{text_}.substr(place.at, place.size); }
  Place PlaceOf(std::string_view piece) const;

  std::string text_;
  std::vector<Parameter> parameters_;
};

// Nothing when the text has no scheme.
std::optional<AuthChallenge> ParseChallenge(std::string_view text);
std::optional<std::string_view> ChallengeScheme(std::string_view text);

// The header that carries our credentials: Authorization or Proxy-Authorization. They are kept as plain
// texts, so Header() finds them in a message that has been sent.
const char* CredentialsHeader(AuthDirection direction);

}  // namespace sip
