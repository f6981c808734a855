#include "lib/wire/writer.h"

#include <algorithm>

namespace wire {

Writer& Writer::bytes(ByteView bytes) {
  CopyBytes(bytes, Claim(bytes.size()));
  return *this;
}

Writer& Writer::fill(size_t count, uint8_t value) {
  const MutableBytes field = Claim(count);
  std::fill(field.begin(), field.end(), value);
  return *this;
}

Writer& Writer::fixed_text(std::string_view text, size_t size) {
  const std::string_view kept = text.substr(0, size);
  return chars(kept).fill(size - kept.size());
}

Writer Writer::at(size_t position) {
  return Writer{storage().first(size_).subspan(std::min(position, size_))};
}

ByteView Writer::view() const { return fixed_ ? ByteView{fixed_->first(size_)} : ByteView{grown_}; }

MutableBytes Writer::Claim(size_t count) {
  if (!fixed_) grown_.resize(size_ + count);
  if (count > storage().size() - size_) ok_ = false;
  if (!ok_) return {};
  size_ += count;
  return storage().subspan(size_ - count, count);
}

Writer& Writer::BigEndian(uint64_t value, size_t size) {
  for (uint8_t& byte : Claim(size)) byte = static_cast<uint8_t>(value >> 8 * --size);
  return *this;
}

Writer& Writer::LittleEndian(uint64_t value, size_t size) {
  for (uint8_t& byte : Claim(size)) {
    byte = static_cast<uint8_t>(value);
    value >>= 8;
  }
  return *this;
}

}  // namespace wire
