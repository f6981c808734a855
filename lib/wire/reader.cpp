#include "lib/wire/reader.h"

#include <algorithm>

namespace wire {

uint8_t Reader::u8() { return static_cast<uint8_t>(BigEndian(1)); }
uint16_t Reader::be16() { return static_cast<uint16_t>(BigEndian(2)); }
uint32_t Reader::be24() { return static_cast<uint32_t>(BigEndian(3)); }
uint32_t Reader::be32() { return static_cast<uint32_t>(BigEndian(4)); }
uint64_t Reader::be64() { return BigEndian(8); }
uint16_t Reader::le16() { return static_cast<uint16_t>(LittleEndian(2)); }
uint32_t Reader::le32() { return static_cast<uint32_t>(LittleEndian(4)); }
uint64_t Reader::le64() { return LittleEndian(8); }

ByteView Reader::bytes(size_t count) {
  if (count > rest_.size()) {
    Fail();
    return {};
  }
  const ByteView taken = rest_.first(count);
  rest_ = rest_.subspan(count);
  return taken;
}

std::string_view Reader::text() {
  if (empty()) Fail();
  const std::string_view text = TextUpToNul(rest_);
  skip(std::min(text.size() + 1, remaining()));
  return text;
}

void Reader::Fail() {
  ok_ = false;
  rest_ = {};
}

uint64_t Reader::BigEndian(size_t size) {
  uint64_t value = 0;
  for (const uint8_t byte : bytes(size)) value = value << 8 | byte;
  return value;
}

uint64_t Reader::LittleEndian(size_t size) {
  const ByteView field = bytes(size);
  uint64_t value = 0;
  for (size_t i = 0; i < field.size(); ++i) value |= uint64_t{field[i]} << 8 * i;
  return value;
}

}  // namespace wire
