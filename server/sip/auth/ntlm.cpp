// The NTLM credentials of MS-SIPAE: an empty gssapi-data first, then the AUTHENTICATE message, and from then
// on a signature in every message.
#include "lib/qcrypt/qcrypt.h"
#include "lib/qsf/text.h"
#include "server/core/text.h"
#include "server/sip/auth/auth.h"
#include "server/sip/auth/signature.h"
#include "server/sipcall/endpoint/endpoint.h"

namespace sip {
namespace {

constexpr char kScheme[] = "NTLM";
constexpr auto kSecurityAssociationLife = 28500000ms;  // 7 h 55 min
constexpr size_t kNtHashDigits = 32;

struct NtlmUser {
  std::string domain;
  std::string user;
};

// "DOMAIN\user", or a user of no domain.
NtlmUser SplitUserName(const std::string& name) {
  const size_t backslash = name.find('\\');
  if (backslash == std::string::npos) return {"", name};
  return {name.substr(0, backslash), name.substr(backslash + 1)};
}

std::string Parameter(std::string_view name, std::string_view value) {
  return Format(", %.*s=%.*s", static_cast<int>(name.size()), name.data(), static_cast<int>(value.size()),
                value.data());
}

std::string CommonFields(const AuthChallenge& challenge) {
  std::string text = std::string{kScheme} + " realm=" + std::string{challenge.raw("realm").value_or("\"\"")};
  text += Parameter("qop", challenge.raw("qop").value_or("\"auth\""));
  for (const char* echoed : {"targetname", "version"}) {
    if (const auto value = challenge.raw(echoed)) text += Parameter(echoed, *value);
  }
  return text;
}

std::string NtHash(const SipEndpoint& endpoint, const std::string& password, const NtlmUser& user) {
  if (password.size() == kNtHashDigits && IsHexString(password)) return password;
  std::string hash = NtlmOwfV2(password, user.user, user.domain);
  if (endpoint.held_create_req) SipEndpointSaveAuthHash(endpoint, hash);
  return hash;
}

// The AUTHENTICATE message for the server's CHALLENGE, or nothing.
std::optional<std::string> Authenticate(SipEndpoint& endpoint, const AuthChallenge& challenge,
                                        NtlmContext& context) {
  const auto data = challenge.raw("gssapi-data");
  if (!data) return std::nullopt;
  const Bytes message = qcrypt_base64_decode(Unquoted(*data));
  const NtlmUser user = SplitUserName(AuthUserName(endpoint));
  const std::string hash = NtHash(endpoint, SipEndpointGetAuthPassword(endpoint), user);
  const auto authenticate = NtlmBuildAuthenticate(context, user.user, hash, "", user.domain, message);
  if (!authenticate) return std::nullopt;
  return '"' + qcrypt_base64_encode(*authenticate) + '"';
}

void StartSecurityAssociation(SipEndpoint& endpoint) {
  Timer& timer = endpoint.auth.sa_timer;
  if (!timer) timer = NewSipTimer(kSecurityAssociationTimer, endpoint.user_id);
  StartTimer(timer, kSecurityAssociationLife);
}

std::string SignatureFields(const osip_message_t& message, const AuthChallenge& challenge,
                            NtlmContext& context) {
  const uint32_t crand = AuthRandomCrand();
  const std::string text = AuthSignatureString(kScheme, message, challenge, crand, context.sequence_number);
  std::string fields = Parameter("response", '"' + BytesToHexString(NtlmSign(context, text)) + '"');
  fields += Parameter("crand", Format("\"%08x\"", crand));
  fields += Parameter("cnum", Format("\"%u\"", context.sequence_number++));
  if (const auto opaque = challenge.raw("opaque")) fields += Parameter("opaque", *opaque);
  return fields;
}

}  // namespace

std::string AuthNtlmCredentials(const osip_message_t& message, SipEndpoint& endpoint,
                                AuthDirection direction) {
  SipAuthSide& side = endpoint.auth.side(direction);
  NtlmContext& context = side.ntlm;
  std::string text = CommonFields(side.challenge);
  switch (context.state) {
    case NtlmContext::kInitial:
      context.state = NtlmContext::kNegotiateSent;
      context.awaiting_challenge = true;
      return text + Parameter("gssapi-data", "\"\"");
    case NtlmContext::kNegotiateSent: {
      // oSIP sends a datagram again as it stands: before the CHALLENGE it is still the negotiate step.
      if (context.awaiting_challenge) {
        if (const auto sent = Header(message, CredentialsHeader(direction))) return std::string{*sent};
      }
      const auto authenticate = Authenticate(endpoint, side.challenge, context);
      if (!authenticate) {
        context.state = NtlmContext::kInitial;
        return {};
      }
      text += Parameter("gssapi-data", *authenticate);
      StartSecurityAssociation(endpoint);
      context.state = NtlmContext::kEstablished;
      break;
    }
    case NtlmContext::kEstablished: break;
  }
  return text + SignatureFields(message, side.challenge, context);
}

}  // namespace sip
