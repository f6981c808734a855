#include "server/sip/auth/digest.h"

#include <array>
#include <charconv>

#include "lib/qcrypt/qcrypt.h"
#include "lib/qsf/log.h"
#include "lib/qsf/text.h"
#include "server/core/text.h"
#include "server/sip/config.h"
#include "server/sipcall/endpoint/endpoint.h"

namespace sip {
namespace {

constexpr std::string_view kNonceCount = "00000001";
constexpr size_t kUsualLength = 512;  // of credentials, which are then built without growing

// The hash of the fields joined by colons, in hexadecimal.
template <size_t kFields>
std::string Md5Joined(const std::string_view (&fields)[kFields]) {
  std::array<qcrypt::Input, 2 * kFields - 1> pieces;
  for (size_t i = 0; i < kFields; ++i) {
    if (i > 0) pieces[2 * i - 1] = wire::AsBytes(":");
    pieces[2 * i] = wire::AsBytes(fields[i]);
  }
  Octets<qcrypt::kMd5Size> value;
  qcrypt_digest_message(qcrypt::DigestType::kMd5, pieces, value);
  return BytesToHexString(value);
}

// With a fixed realm the database can hold the hash in the place of the password that was typed on the
// handset.
std::string Ha1Of(const SipEndpoint& endpoint, std::string_view user, std::string_view realm) {
  const std::string& fixed_realm = Config().auth_realm;
  std::string password = SipEndpointGetAuthPassword(endpoint);
  if (!fixed_realm.empty() && password.size() == 2 * qcrypt::kMd5Size && IsHexString(password))
    return password;
  std::string ha1 = DigestHa1(user, realm, password);
  if (!fixed_realm.empty() && realm == fixed_realm && endpoint.held_create_req)
    SipEndpointSaveAuthHash(endpoint, ha1);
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
  const std::string algorithm{challenge.value("algorithm")};
  if (!algorithm.empty() && !EqualsIgnoreCase(algorithm, "MD5")) {
    SipLogMessage(&response, kLogNotice, "Unknown Digest algorithm: %s", algorithm.c_str());
    return false;
  }
  const std::string realm{challenge.value("realm")};
  if (Config().auth_realm.empty() || realm == Config().auth_realm) return true;
  SipLogMessage(&response, kLogNotice, "Received realm (%s) does not match configured realm (%s)",
                realm.c_str(), Config().auth_realm.c_str());
  return false;
}

std::string AuthDigestCredentials(const osip_message_t& request, SipEndpoint& endpoint,
                                  AuthDirection direction) {
  const AuthChallenge& challenge = endpoint.auth.side(direction).challenge;
  const std::string user = AuthUserName(endpoint);
  const std::string uri = ToString(request.req_uri);
  const std::string cnonce = challenge.raw("qop") ? NewCnonce() : "";
  const std::string response = DigestResponse(Ha1Of(endpoint, user, challenge.value("realm")),
                                              challenge.value("nonce"), cnonce, MethodOf(request), uri);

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
  text.append(", response=\"").append(response).append("\", algorithm=MD5");
  if (!cnonce.empty())
    text.append(", cnonce=\"").append(cnonce).append("\", qop=auth, nc=").append(kNonceCount);
  return text;
}

std::string DigestHa1(std::string_view user, std::string_view realm, std::string_view password) {
  return Md5Joined({user, realm, password});
}

std::string DigestResponse(std::string_view ha1, std::string_view nonce, std::string_view cnonce,
                           std::string_view method, std::string_view uri) {
  const std::string ha2 = Md5Joined({method, uri});
  return cnonce.empty() ? Md5Joined({ha1, nonce, ha2})
                        : Md5Joined({ha1, nonce, kNonceCount, cnonce, "auth", ha2});
}

}  // namespace sip
