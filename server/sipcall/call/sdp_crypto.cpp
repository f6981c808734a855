// The "crypto" attribute, and Lync's "cryptoscale", which has a role after its tag.
#include "lib/qcrypt/qcrypt.h"
#include "lib/qsf/log.h"
#include "lib/qsf/text.h"
#include "server/sip/config.h"
#include "server/sipcall/call/sdp_syntax.h"

namespace sip {
namespace {

constexpr char kSuite[] = "AES_CM_128_HMAC_SHA1_80";
// The key of 16 octets and the salt of 14 make 30, which base64 writes as 40 characters without
// padding.
constexpr size_t kKeyTextLength = 40;

// The parsers return what is wrong, or null.
using Fault = const char*;

// The base may be left out: "2^31" and "^31" both store 31, the exponent alone. A bare "31" is
// malformed, and "2^20" is too short.
Fault ParseLifetime(SdpCrypto& crypto, std::string_view text) {
  if (text.starts_with('2')) text.remove_prefix(1);
  const auto exponent = text.starts_with('^') ? ParseNumber<uint32_t>(text.substr(1)) : std::nullopt;
  if (!exponent) return "Malformed SRTP lifetime";
  if (*exponent < kShortestKeyLifetime) return "SRTP lifetime must be at least 2^31";
  crypto.lifetime = *exponent;
  return nullptr;
}

Fault ParseMki(SdpCrypto& crypto, std::string_view text) {
  const std::vector<std::string_view> parts = Split(text, ':');
  if (parts.size() < 2 || parts[1].empty()) return "Invalid SRTP MKI field";
  // The length is checked first, since the value is then read as a single octet.
  if (LeadingNumber(parts[1]) != 1) return "Only SRTP MKI length of 1 is supported";
  // With a length of one octet, a larger value would be cut to another MKI.
  const auto value = ParseNumber<uint8_t>(parts[0]);
  if (!value) return "Invalid SRTP MKI field";
  crypto.mki_value = *value;
  crypto.mki_length = 1;
  return nullptr;
}

// "inline:key|lifetime|value:length", of which the last two may each be missing.
Fault ParseKeyParameters(SdpCrypto& crypto, std::string_view text) {
  constexpr std::string_view kMethod = "inline:";
  // A semicolon would separate several keys.
  if (Contains(text, ";")) return "Only one SRTP key is supported";
  if (!text.starts_with(kMethod)) return "Only the inline SRTP key method is supported";
  const std::vector<std::string_view> fields = Split(text.substr(kMethod.size()), '|');
  if (fields.empty() || fields[0].size() != kKeyTextLength)
    return "Only SRTP key and salt of length 40 is supported";

  // A field without a colon is a lifetime and one with a colon is an MKI. For "|1:1" `next` stays
  // at 1 and the field is read as the MKI; for "|2^31|1:1" it moves on to 2.
  size_t next = 1;
  if (next < fields.size() && !Contains(fields[next], ":"))
    if (const Fault fault = ParseLifetime(crypto, fields[next++])) return fault;
  if (next < fields.size())
    if (const Fault fault = ParseMki(crypto, fields[next])) return fault;

  const Bytes key = qcrypt_base64_decode(fields[0]);
  // Forty characters need not decode to a full key, for instance with padding among them, so the
  // decoded size is checked before copying.
  if (key.size() != crypto.key.size()) return "Invalid SRTP key";
  wire::CopyBytes(key, crypto.key);
  return nullptr;
}

Fault ParseCrypto(SdpCrypto& result, std::string_view value, bool cryptoscale) {
  const std::vector<std::string_view> fields = SdpFields(value);
  // The role shifts the suite and the key by one field: "crypto" needs at least three fields,
  // "cryptoscale" four.
  const size_t suite = cryptoscale ? 2 : 1;
  if (fields.size() < suite + 2) return "Malformed SDP SRTP crypto attribute";
  // A line for another role is no fault; it is passed over and `result` keeps what it had.
  if (cryptoscale && fields[1] != "server") return nullptr;
  if (fields[suite] != kSuite) return "Unsupported SRTP crypto suite";

  // Everything is collected in a copy and assigned at the end, so a faulty line does not disturb a
  // key accepted from an earlier one.
  SdpCrypto crypto{.valid = true,
                   .cryptoscale = cryptoscale,
                   .tag = static_cast<uint32_t>(LeadingNumber(fields[0])),
                   .lifetime = kDefaultKeyLifetime};
  if (const Fault fault = ParseKeyParameters(crypto, fields[suite + 1])) return fault;
  // A leading hyphen marks a parameter that may be ignored, and WSH is just a hint about the
  // window. Others would change how packets are protected, so the line is refused.
  for (const std::string_view parameter : std::span{fields}.subspan(suite + 2))
    if (!parameter.starts_with("WSH") && !parameter.starts_with('-'))
      return "Unsupported SRTP session parameter";
  result = crypto;
  return nullptr;
}

enum class Form { kCrypto, kCryptoWithoutMki, kCryptoscale };

void AddKey(std::string& sdp, const SdpCrypto& crypto, uint32_t tag, Form form) {
  const bool cryptoscale = form == Form::kCryptoscale;
  std::string value =
      Format("%u %s%s inline:", tag, cryptoscale ? "client " : "", kSuite) + qcrypt_base64_encode(crypto.key);
  // With a lifetime of 31 and an MKI of 1, "|2^31|1:1" follows the key, in the form that
  // ParseKeyParameters reads.
  if (crypto.lifetime != 0) value += Format("|2^%u", crypto.lifetime);
  if (crypto.mki_length != 0 && form != Form::kCryptoWithoutMki)
    value += Format("|%d:%u", crypto.mki_value, crypto.mki_length);
  SdpAddAttribute(sdp, cryptoscale ? "cryptoscale" : "crypto", value);
}

}  // namespace

// A fault costs only this line: it is logged with its key masked, and `crypto` stays unchanged.
void SdpParseCrypto(SdpCrypto& crypto, const char* value, bool cryptoscale) {
  if (!value) return LogMessage(kLogNotice, "Malformed SDP SRTP crypto attribute");
  if (const Fault fault = ParseCrypto(crypto, value, cryptoscale))
    LogMessage(kLogNotice, "%s: %s", fault, MaskSecrets(value).c_str());
}

// A first offer has every form that a peer may want; a later one repeats the one that it took.
void SdpAddOfferedCrypto(std::string& sdp, const SdpCrypto& crypto) {
  const bool first = crypto.tag == 0;
  // In Lync mode a first offer with an MKI has tag 1 for "cryptoscale", 2 for "crypto" and 3 for
  // "crypto" without the MKI. Outside that mode the last two have 1 and 2.
  uint32_t tag = first ? 1 : crypto.tag;
  if (crypto.cryptoscale || (first && Config().lync_mode)) AddKey(sdp, crypto, tag++, Form::kCryptoscale);
  // The peer has settled on Lync's form, so the standard one is not offered beside it.
  if (crypto.cryptoscale) return;
  AddKey(sdp, crypto, tag, Form::kCrypto);
  if (first && crypto.mki_length != 0) AddKey(sdp, crypto, tag + 1, Form::kCryptoWithoutMki);
}

void SdpAddAnsweredCrypto(std::string& sdp, const SdpCrypto& crypto) {
  // An answer has a single line, and its tag tells the peer which of the offered ones was taken.
  AddKey(sdp, crypto, crypto.tag, crypto.cryptoscale ? Form::kCryptoscale : Form::kCrypto);
}

}  // namespace sip
