#include "server/sip/auth/challenge.h"

#include <algorithm>

#include "lib/qsf/text.h"

namespace sip {
namespace {

constexpr std::string_view kSeparators = " \t,";

std::string_view Take(std::string_view& text, size_t length) {
  const std::string_view taken = text.substr(0, length);
  text = Trim(text.substr(taken.size()), kSeparators);
  return taken;
}

size_t ValueLength(std::string_view text) {
  if (!text.starts_with('"')) return text.find_first_of(kSeparators);
  for (size_t i = 1; i < text.size(); ++i) {
    if (text[i] == '"') return i + 1;
    if (text[i] == '\\') ++i;
  }
  return text.size();
}

}  // namespace

std::optional<std::string_view> AuthChallenge::raw(std::string_view name) const {
  for (const SipHeader& parameter : parameters) {
    if (EqualsIgnoreCase(parameter.name, name)) return parameter.value;
  }
  return std::nullopt;
}

std::optional<AuthChallenge> ParseChallenge(std::string_view text) {
  const auto scheme = ChallengeScheme(text);
  if (!scheme) return std::nullopt;
  text = Trim(Trim(text).substr(scheme->size()), kSeparators);
  AuthChallenge challenge{std::string{*scheme}};
  challenge.parameters.reserve(std::ranges::count(text, '='));
  for (size_t equals = text.find('='); equals != std::string_view::npos; equals = text.find('=')) {
    const std::string_view name = Trim(text.substr(0, equals));
    text = Trim(text.substr(equals + 1));
    challenge.parameters.push_back({std::string{name}, std::string{Take(text, ValueLength(text))}});
  }
  return challenge;
}

std::optional<std::string_view> ChallengeScheme(std::string_view text) {
  text = Trim(text);
  const std::string_view scheme = text.substr(0, text.find_first_of(kSeparators));
  if (scheme.empty() || Contains(scheme, "=") || Contains(text.substr(scheme.size()), "\r"))
    return std::nullopt;
  return scheme;
}

const char* CredentialsHeader(AuthDirection direction) {
  return direction == AuthDirection::kServer ? "Authorization" : "Proxy-Authorization";
}

}  // namespace sip
