// Base64 (RFC 4648).
#include <openssl/evp.h>

#include <cctype>

#include "lib/qcrypt/qcrypt.h"

std::string qcrypt_base64_encode(qcrypt::Input bytes) {
  std::string text((bytes.size() + 2) / 3 * 4, '\0');
  EVP_EncodeBlock(reinterpret_cast<uint8_t*>(text.data()), bytes.data(), static_cast<int>(bytes.size()));
  return text;
}

// libcrypto's decoders either refuse inner white space or take a "-" for the end of a good text.
std::vector<uint8_t> qcrypt_base64_decode(std::string_view text) {
  constexpr std::string_view kAlphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  constexpr int kDigitBits = 6;
  std::vector<uint8_t> bytes;
  uint32_t pending = 0;
  int pending_bits = 0;
  bool padded = false;
  for (const char character : text) {
    if (std::isspace(static_cast<unsigned char>(character))) continue;
    if (character == '=') {
      padded = true;
      continue;
    }
    const size_t digit = kAlphabet.find(character);
    if (padded || digit == std::string_view::npos) return {};
    pending = pending << kDigitBits | static_cast<uint32_t>(digit);
    pending_bits += kDigitBits;
    if (pending_bits >= 8) {
      pending_bits -= 8;
      bytes.push_back(static_cast<uint8_t>(pending >> pending_bits));
    }
  }
  if (pending_bits == kDigitBits) return {};  // a lone digit is no byte
  return bytes;
}
