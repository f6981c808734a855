#include "server/sip/auth/signature.h"

#include "lib/qcrypt/qcrypt.h"
#include "lib/qsf/text.h"
#include "lib/wire/fields.h"
#include "lib/wire/reader.h"

namespace sip {
namespace {

// oSIP may have split an identity header at its commas; the tel URI can be in any of the pieces.
std::string Joined(const osip_message_t& message, std::string_view name) {
  std::string joined;
  for (const std::string_view value : HeaderValues(message, name)) {
    if (!joined.empty()) joined += ", ";
    joined += value;
  }
  return joined;
}

std::string IdentityUri(std::string_view identity) {
  const Address address = ParseAddress(identity.substr(0, identity.find(", ")));
  return address ? ToString(address->url) : "";
}

std::string_view TelUri(std::string_view identity) {
  const size_t start = identity.find("<tel:");
  if (start == std::string_view::npos) return {};
  const std::string_view rest = identity.substr(start + 1);
  return rest.substr(0, rest.find('>'));
}

}  // namespace

std::string AuthSignatureString(std::string_view scheme, const osip_message_t& message,
                                const AuthChallenge& challenge, uint32_t crand, uint32_t cnum) {
  std::string identity = Joined(message, "p-asserted-identity");
  if (identity.empty()) identity = Joined(message, "p-preferred-identity");
  const osip_cseq_t* cseq = message.cseq;
  std::string text = Format(
      "<%.*s><%08x><%u><%s><%s><%s><%s><%s><%s><%.*s><%s><%.*s><%s><%.*s><%s>",
      static_cast<int>(scheme.size()), scheme.data(), crand, cnum,
      std::string{challenge.value("realm")}.c_str(), std::string{challenge.value("targetname")}.c_str(),
      CallIdOf(message).c_str(), cseq ? Text(cseq->number) : "", cseq ? Text(cseq->method) : "",
      message.from ? ToString(message.from->url).c_str() : "", static_cast<int>(TagOf(message.from).size()),
      TagOf(message.from).data(), message.to ? ToString(message.to->url).c_str() : "",
      static_cast<int>(TagOf(message.to).size()), TagOf(message.to).data(), IdentityUri(identity).c_str(),
      static_cast<int>(TelUri(identity).size()), TelUri(identity).data(),
      std::string{Header(message, "expires").value_or("")}.c_str());
  if (!IsRequest(message)) text += Format("<%d>", message.status_code);
  return text;
}

uint32_t AuthRandomCrand() {
  Octets<4> bytes{};
  qcrypt_random_bytes(bytes);
  return wire::Reader{bytes}.be32();
}

}  // namespace sip
