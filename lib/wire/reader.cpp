#include "lib/wire/reader.h"

#include <algorithm>

namespace wire {

uint32_t Reader::be24() { return static_cast<uint32_t>(BigEndian(3)); }
uint64_t Reader::be64() { return BigEndian(8); }
uint16_t Reader::le16() { return static_cast<uint16_t>(LittleEndian(2)); }
uint32_t Reader::le32() { return static_cast<uint32_t>(LittleEndian(4)); }
uint64_t Reader::le64() { return LittleEndian(8); }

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

uint64_t Reader::LittleEndian(size_t size) {
  const ByteView field = bytes(size);
  uint64_t value = 0;
  for (size_t i = 0; i < field.size(); ++i) value |= uint64_t{field[i]} << 8 * i;
  return value;
}

}  // namespace wire
