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

AuthChallenge::AuthChallenge(std::string_view scheme, std::string_view parameters)
    : scheme(scheme), text_(parameters) {
  std::string_view text = text_;
  parameters_.reserve(std::ranges::count(text, '='));
  for (size_t equals = text.find('='); equals != std::string_view::npos; equals = text.find('=')) {
    const std::string_view name = Trim(text.substr(0, equals));
    text = Trim(text.substr(equals + 1));
    parameters_.push_back({PlaceOf(name), PlaceOf(Take(text, ValueLength(text)))});
  }
}

AuthChallenge::Place AuthChallenge::PlaceOf(std::string_view piece) const {
  return {static_cast<uint32_t>(piece.data() - text_.data()), static_cast<uint32_t>(piece.size())};
}

void AuthChallenge::Add(std::string_view name, std::string_view value) {
  const auto at = static_cast<uint32_t>(text_.size());
  text_.append(name).append(value);
  parameters_.push_back({{at, static_cast<uint32_t>(name.size())},
                         {static_cast<uint32_t>(at + name.size()), static_cast<uint32_t>(value.size())}});
}

std::optional<std::string_view> AuthChallenge::raw(std::string_view name) const {
  for (const Parameter& parameter : parameters_) {
    if (EqualsIgnoreCase(At(parameter.name), name)) return At(parameter.value);
  }
  return std::nullopt;
}

std::optional<AuthChallenge> ParseChallenge(std::string_view text) {
  const auto scheme = ChallengeScheme(text);
  if (!scheme) return std::nullopt;
  return AuthChallenge{*scheme, Trim(Trim(text).substr(scheme->size()), kSeparators)};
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
