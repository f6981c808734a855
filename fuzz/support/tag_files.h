// For targets of files in TagFile form: records taken from the input, written as the product writes them,
// and then damaged where the input says, so that a reader meets sound and broken files alike.
#pragma once

#include <cstdio>
#include <optional>
#include <span>
#include <string>

#include "lib/wire/reader.h"
#include "server/core/tag_file.h"

namespace fuzz {

// {be16 place, u8 element count, elements {be16 tag, u8 length, data}}; the place is 1 to `places`.
inline std::optional<TagRecord> NextTagRecord(wire::Reader& in, uint16_t places, uint16_t& place) {
  place = static_cast<uint16_t>(1 + in.be16() % places);
  TagRecord record(in.u8() % 32);
  for (TagElement& element : record) {
    element.tag = in.be16();
    const ByteView data = in.bytes(in.u8());
    element.data.assign(data.begin(), data.end());
  }
  if (!in.ok()) return std::nullopt;
  return record;
}

// The rest of the input as {u8 file, be16 offset, u8 value}, each a byte that overwrites one of the file's.
inline void DamageFiles(wire::Reader& in, std::span<const std::string> paths) {
  while (!in.empty()) {
    const std::string& path = paths[in.u8() % paths.size()];
    const uint16_t offset = in.be16();
    const uint8_t value = in.u8();
    if (!in.ok()) break;
    if (FILE* stream = fopen(path.c_str(), "r+b")) {
      if (fseek(stream, offset, SEEK_SET) == 0) fputc(value, stream);
      fclose(stream);
    }
  }
}

}  // namespace fuzz
