#include "server/sip/auth/digest.h"

#include <algorithm>
#include <array>
#include <charconv>

#include "lib/qcrypt/qcrypt.h"
#include "lib/qsf/immortal.h"
#include "lib/qsf/log.h"
#include "lib/qsf/text.h"
#include "server/core/text.h"
#include "server/sip/config.h"
#include "server/sipcall/endpoint/endpoint.h"

namespace sip {
namespace {

constexpr std::string_view kNonceCount = "00000001";
constexpr size_t kUsualLength = 512;  // of credentials, which are then built without growing

// An MD5 value in lower-case hexadecimal, as the digest takes it in and gives it out.
using Md5Hex = std::array<char, 2 * qcrypt::kMd5Size>;

std::string_view View(const Md5Hex& hex) { return {hex.data(), hex.size()}; }

// The hash of the fields joined by colons.
template <size_t kFields>
Md5Hex Md5Joined(const std::string_view (&fields)[kFields]) {
  std::array<qcrypt::Input, 2 * kFields - 1> pieces;
  for (size_t i = 0; i < kFields; ++i) {
    if (i > 0) pieces[2 * i - 1] = wire::AsBytes(":");
    pieces[2 * i] = wire::AsBytes(fields[i]);
  }
  Octets<qcrypt::kMd5Size> value;
  qcrypt_digest_message(qcrypt::DigestType::kMd5, pieces, value);
  constexpr std::string_view kDigits = "0123456789abcdef";
  Md5Hex hex;
  for (size_t i = 0; i < value.size(); ++i) {
    hex[2 * i] = kDigits[value[i] >> 4];
    hex[2 * i + 1] = kDigits[value[i] & 0x0F];
  }
  return hex;
}

// The second half of the digest is the same for every REGISTER to one domain, so the last one is kept.
struct LastHa2 {
  std::string method;
  std::string uri;
  Md5Hex ha2{};
};

Md5Hex Ha2Of(std::string_view method, std::string_view uri) {
  LastHa2& last = qsf::Immortal<LastHa2>();
  if (method != last.method || uri != last.uri || last.method.empty()) {
    last.method = method;
    last.uri = uri;
    last.ha2 = Md5Joined({method, uri});
  }
  return last.ha2;
}

Md5Hex ResponseOf(std::string_view ha1, std::string_view nonce, std::string_view cnonce,
                  std::string_view method, std::string_view uri) {
  const Md5Hex ha2 = Ha2Of(method, uri);
  return cnonce.empty() ? Md5Joined({ha1, nonce, View(ha2)})
                        : Md5Joined({ha1, nonce, kNonceCount, cnonce, "auth", View(ha2)});
}

// With a fixed realm the database can hold the hash in the place of the password that was typed on the
// handset. That hash is taken as it is stored, in either case of hexadecimal.
Md5Hex Ha1Of(const SipEndpoint& endpoint, std::string_view user, std::string_view realm) {
  const std::string& fixed_realm = Config().auth_realm;
  const std::string password = SipEndpointGetAuthPassword(endpoint);
  Md5Hex ha1;
  if (!fixed_realm.empty() && password.size() == ha1.size() && IsHexString(password)) {
    std::ranges::copy(password, ha1.begin());
    return ha1;
  }
  ha1 = Md5Joined({user, realm, password});
  if (!fixed_realm.empty() && realm == fixed_realm && endpoint.held_create_req)
    SipEndpointSaveAuthHash(endpoint, View(ha1));
  return ha1;
}

// A random number in hexadecimal, as printf's "%lx" writes it.
std::string NewCnonce() {
  std::array<char, 2 * sizeof(long)> digits;
  const auto end = std::to_chars(digits.begin(), digits.end(), random(), 16).ptr;
  return {digits.begin(), end};
}

}  // namespace

bool AuthDigestAcceptable(const AuthChallenge& challenge, const osip_message_t& response) {
  const std::string_view algorithm = challenge.value("algorithm");
  if (!algorithm.empty() && !EqualsIgnoreCase(algorithm, "MD5")) {
    SipLogMessage(&response, kLogNotice, "Unknown Digest algorithm: %s", std::string{algorithm}.c_str());
    return false;
  }
  const std::string_view realm = challenge.value("realm");
  if (Config().auth_realm.empty() || realm == Config().auth_realm) return true;
  SipLogMessage(&response, kLogNotice, "Received realm (%s) does not match configured realm (%s)",
                std::string{realm}.c_str(), Config().auth_realm.c_str());
  return false;
}

std::string AuthDigestCredentials(const osip_message_t& request, SipEndpoint& endpoint,
                                  AuthDirection direction) {
  const AuthChallenge& challenge = endpoint.auth.side(direction).challenge;
  const std::string user = AuthUserName(endpoint);
  const std::string uri = ToString(request.req_uri);
  const std::string cnonce = challenge.raw("qop") ? NewCnonce() : "";
  const Md5Hex ha1 = Ha1Of(endpoint, user, challenge.value("realm"));
  const Md5Hex response = ResponseOf(View(ha1), challenge.value("nonce"), cnonce, MethodOf(request), uri);

  std::string text;
  text.reserve(kUsualLength);
  text.append("Digest username=");
  AppendQuoted(text, user);
  for (const char* echoed : {"realm", "nonce", "opaque"}) {
    if (const auto value = challenge.raw(echoed)) text.append(", ").append(echoed).append("=").append(*value);
  }
  text.append(", uri=");
  AppendQuoted(text, uri);
  // Hexadecimal digits need no escapes.
  text.append(", response=\"").append(View(response)).append("\", algorithm=MD5");
  if (!cnonce.empty())
    text.append(", cnonce=\"").append(cnonce).append("\", qop=auth, nc=").append(kNonceCount);
  return text;
}

std::string DigestHa1(std::string_view user, std::string_view realm, std::string_view password) {
  return std::string{View(Md5Joined({user, realm, password}))};
}

std::string DigestResponse(std::string_view ha1, std::string_view nonce, std::string_view cnonce,
                           std::string_view method, std::string_view uri) {
  return std::string{View(ResponseOf(ha1, nonce, cnonce, method, uri))};
}

}  // namespace sip
