// The builder of variable payloads. Calls chain: `out.le16(rfp).u8(antenna).text(description)`.
#pragma once

#include "lib/wire/bytes.h"

namespace wire {

class Writer {
 public:
  // Grows as needed.
  Writer() = default;

  // Fills the caller's buffer and never allocates. A write that does not fit marks the writer, and
  // it and all later writes are left out.
  explicit Writer(MutableBytes buffer) : fixed_(buffer) {}

  Writer& u8(uint8_t value) { return BigEndian(value, 1); }
  Writer& be16(uint16_t value) { return BigEndian(value, 2); }
  Writer& be24(uint32_t value) { return BigEndian(value, 3); }
  Writer& be32(uint32_t value) { return BigEndian(value, 4); }
  Writer& be64(uint64_t value) { return BigEndian(value, 8); }
  Writer& le16(uint16_t value) { return LittleEndian(value, 2); }
  Writer& le32(uint32_t value) { return LittleEndian(value, 4); }
  Writer& le64(uint64_t value) { return LittleEndian(value, 8); }

  Writer& bytes(ByteView bytes);
  Writer& fill(size_t count, uint8_t value = 0);

  // The characters alone.
  Writer& chars(std::string_view text) { return bytes(AsBytes(text)); }

  // The characters and a NUL.
  Writer& text(std::string_view text) { return chars(text).u8(0); }

  // Exactly `size` bytes: the text, cut or padded with NULs.
  Writer& fixed_text(std::string_view text, size_t size);

  template <Layout T>
  Writer& record(const T& layout) {
    return bytes(BytesOf(layout));
  }

  // A writer over bytes already written, for a length or a count that is known only later.
  Writer at(size_t position);

  // What has been written; valid until the next write.
  ByteView view() const;
  Bytes ToBytes() const { return wire::ToBytes(view()); }
  size_t size() const { return size_; }
  bool ok() const { return ok_; }

 private:
  MutableBytes storage() { return fixed_ ? *fixed_ : MutableBytes{grown_}; }
  MutableBytes Claim(size_t count);
  Writer& BigEndian(uint64_t value, size_t size);
  Writer& LittleEndian(uint64_t value, size_t size);

  std::optional<MutableBytes> fixed_;
  Bytes grown_;
  size_t size_ = 0;
  bool ok_ = true;
};

}  // namespace wire
