// A set of bits as it travels in signals: bit n is bit n mod 32 of big-endian word n / 32.
#pragma once

#include "lib/wire/fields.h"

// Bytes taken by a set of that many bits.
constexpr size_t bitmap_size(size_t bits) { return (bits + 31) / 32 * sizeof(be32); }

template <size_t Bits>
struct Bitmap {
  be32 words[bitmap_size(Bits) / sizeof(be32)];
};

template <size_t Bits>
void bitmap_zero(Bitmap<Bits>& set) {
  set = {};
}

// A bit outside the set reads as clear, and setting it does nothing.
template <size_t Bits>
bool bitmap_get(const Bitmap<Bits>& set, size_t bit) {
  return bit < Bits && (set.words[bit / 32] >> bit % 32 & 1) != 0;
}

template <size_t Bits>
void bitmap_set(Bitmap<Bits>& set, size_t bit, bool value) {
  if (bit >= Bits) return;
  const uint32_t mask = uint32_t{1} << bit % 32;
  be32& word = set.words[bit / 32];
  word = value ? word | mask : word & ~mask;
}

// The lowest set bit at or after `from`, or Bits when there is none.
template <size_t Bits>
size_t bitmap_next_set(const Bitmap<Bits>& set, size_t from) {
  for (size_t bit = from; bit < Bits; ++bit) {
    if (bitmap_get(set, bit)) return bit;
  }
  return Bits;
}

template <size_t Bits>
size_t bitmap_first_set(const Bitmap<Bits>& set) {
  return bitmap_next_set(set, 0);
}
