#include "server/sip/auth/digest.h"

#include "lib/qcrypt/qcrypt.h"
#include "lib/qsf/log.h"
#include "lib/qsf/text.h"
#include "server/core/text.h"
#include "server/sip/config.h"
#include "server/sipcall/endpoint/endpoint.h"

namespace sip {
namespace {

constexpr char kNonceCount[] = "00000001";

std::string Md5Joined(std::initializer_list<std::string_view> fields) {
  qcrypt::Digest digest = qcrypt_digest_new(qcrypt::DigestType::kMd5);
  std::string_view separator;
  for (const std::string_view field : fields) {
    qcrypt_digest_update(digest, std::exchange(separator, ":"));
    qcrypt_digest_update(digest, field);
  }
  Octets<qcrypt::kMd5Size> value;
  qcrypt_digest_final(digest, value);
  return BytesToHexString(value);
}

// With a fixed realm the database can hold the hash in the place of the password that was typed on the
// handset.
std::string Ha1Of(const SipEndpoint& endpoint, std::string_view realm) {
  const std::string& fixed_realm = Config().auth_realm;
  std::string password = SipEndpointGetAuthPassword(endpoint);
  if (!fixed_realm.empty() && password.size() == 2 * qcrypt::kMd5Size && IsHexString(password))
    return password;
  std::string ha1 = DigestHa1(AuthUserName(endpoint), realm, password);
  if (!fixed_realm.empty() && realm == fixed_realm && endpoint.held_create_req)
    SipEndpointSaveAuthHash(endpoint, ha1);
  return ha1;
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
  const std::string uri = ToString(request.req_uri);
  const std::string cnonce = challenge.raw("qop") ? Format("%lx", random()) : "";
  const std::string response = DigestResponse(Ha1Of(endpoint, challenge.value("realm")),
                                              challenge.value("nonce"), cnonce, MethodOf(request), uri);

  std::string text = "Digest username=" + Quoted(AuthUserName(endpoint));
  for (const char* echoed : {"realm", "nonce", "opaque"}) {
    if (const auto value = challenge.raw(echoed)) text.append(", ").append(echoed).append("=").append(*value);
  }
  text += ", uri=" + Quoted(uri) + ", response=" + Quoted(response) + ", algorithm=MD5";
  if (!cnonce.empty()) text += ", cnonce=" + Quoted(cnonce) + ", qop=auth, nc=" + kNonceCount;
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
