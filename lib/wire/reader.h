// The bounded reader for bytes from outside. A read past the end gives zero or nothing and marks the
// reader, so a handler parses straight through and asks ok() once.
#pragma once

#include "lib/wire/bytes.h"

namespace wire {

// What it returns points into the bytes it was given.
class Reader {
 public:
  explicit Reader(ByteView bytes) : rest_(bytes), size_(bytes.size()) {}

  // The common fields are read inline: a record of many small elements pays for every call.
  uint8_t u8() { return static_cast<uint8_t>(BigEndian(1)); }
  uint16_t be16() { return static_cast<uint16_t>(BigEndian(2)); }
  uint32_t be24();
  uint32_t be32() { return static_cast<uint32_t>(BigEndian(4)); }
  uint64_t be64();
  uint16_t le16();
  uint32_t le32();
  uint64_t le64();

  ByteView bytes(size_t count) {
    if (count > rest_.size()) {
      Fail();
      return {};
    }
    const ByteView taken = rest_.first(count);
    rest_ = rest_.subspan(count);
    return taken;
  }
  ByteView rest() { return bytes(remaining()); }
  void skip(size_t count) { bytes(count); }

  // A text and its NUL. The end of the bytes also ends a text, but there must be at least one byte left.
  std::string_view text();

  // A field of `size` bytes that holds a text padded with NULs.
  std::string_view fixed_text(size_t size) { return TextUpToNul(bytes(size)); }

  template <Layout T>
  T record() {
    T value{};
    CopyBytes(bytes(sizeof(T)), MutableBytesOf(value));
    return value;
  }

  // The next byte without taking it; 0 at the end.
  uint8_t peek() const { return rest_.empty() ? 0 : rest_.front(); }

  size_t position() const { return size_ - rest_.size(); }
  size_t remaining() const { return rest_.size(); }
  bool empty() const { return rest_.empty(); }
  bool ok() const { return ok_; }

  // Marks the reader and drops what is left, as a read past the end does.
  void Fail();

 private:
  uint64_t BigEndian(size_t size) {
    uint64_t value = 0;
    for (const uint8_t byte : bytes(size)) value = value << 8 | byte;
    return value;
  }
  uint64_t LittleEndian(size_t size);

  ByteView rest_;
  size_t size_;
  bool ok_ = true;
};

}  // namespace wire
