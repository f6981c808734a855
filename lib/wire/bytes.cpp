#include "lib/wire/bytes.h"

#include <algorithm>
#include <charconv>
#include <cstring>

namespace wire {

ByteView AsBytes(std::string_view text) {
  return {reinterpret_cast<const uint8_t*>(text.data()), text.size()};
}

std::string_view AsText(ByteView bytes) {
  return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

Bytes ToBytes(ByteView bytes) { return {bytes.begin(), bytes.end()}; }

std::string_view TextUpToNul(ByteView bytes) {
  const std::string_view text = AsText(bytes);
  return text.substr(0, text.find('\0'));
}

size_t CopyBytes(ByteView from, MutableBytes to) {
  const size_t count = std::min(from.size(), to.size());
  if (count > 0) std::memmove(to.data(), from.data(), count);
  return count;
}

std::string ToHex(ByteView bytes, std::string_view separator) {
  constexpr std::string_view kDigits = "0123456789abcdef";
  if (bytes.empty()) return {};
  std::string text(bytes.size() * (2 + separator.size()) - separator.size(), '\0');
  char* at = text.data();
  for (size_t i = 0; i < bytes.size(); ++i) {
    if (i > 0 && !separator.empty()) at = std::copy(separator.begin(), separator.end(), at);
    *at++ = kDigits[bytes[i] >> 4];
    *at++ = kDigits[bytes[i] & 0x0F];
  }
  return text;
}

std::optional<Bytes> FromHex(std::string_view text) {
  Bytes bytes;
  while (!text.empty()) {
    if (text.front() == ' ') {
      text.remove_prefix(1);
      continue;
    }
    if (text.size() < 2) return std::nullopt;
    uint8_t byte = 0;
    const char* const end = text.data() + 2;
    if (std::from_chars(text.data(), end, byte, 16).ptr != end) return std::nullopt;
    bytes.push_back(byte);
    text.remove_prefix(2);
  }
  return bytes;
}

}  // namespace wire
