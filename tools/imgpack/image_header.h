// The header that imgpack puts in front of a firmware file. Its reader is outside the system; only the values
// are fixed.
#pragma once

#include "lib/wire/fields.h"

namespace imgpack {

inline constexpr char kMagic[] = "QVTA";
inline constexpr size_t kDigestedHeader = 28;  // the digest covers these bytes, then the payload

struct ImageHeader {
  Octets<4> magic;
  be32 word1;         // 1
  be32 word2;         // 1
  be32 word3;         // 5
  Octets<4> min_pcs;  // a PCS code, '-' for each '_'; zeros when none is given
  Octets<4> max_pcs;  // 'T' and the BCD year, month and day; FF FF FF FF when none is given
  be32 payload_size;
  Octets<16> digest;  // MD5 of bytes 0..27 and the payload
};
static_assert(sizeof(ImageHeader) == 44);
static_assert(offsetof(ImageHeader, digest) == kDigestedHeader);

}  // namespace imgpack
