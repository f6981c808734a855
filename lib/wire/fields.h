// The field types that layouts are made of. None needs alignment, so a struct of them has no padding.
#pragma once

#include <array>
#include <boost/endian/arithmetic.hpp>

#include "lib/wire/bytes.h"

// These convert to and from plain integers. For a printf format, write `field.value()`.
using be16 = boost::endian::big_uint16_t;
using be24 = boost::endian::big_uint24_t;
using be32 = boost::endian::big_uint32_t;
using be64 = boost::endian::big_uint64_t;
using le16 = boost::endian::little_uint16_t;
using le32 = boost::endian::little_uint32_t;
using le64 = boost::endian::little_uint64_t;
using signed_be16 = boost::endian::big_int16_t;
using signed_be32 = boost::endian::big_int32_t;
using signed_le16 = boost::endian::little_int16_t;
using signed_le32 = boost::endian::little_int32_t;
using be_float = boost::endian::big_float32_t;

template <size_t N>
using Octets = std::array<uint8_t, N>;

// Bytes that nobody reads.
template <size_t N>
struct Spare {
  uint8_t bytes[N];
};

// A text in a field of N bytes, padded with NULs. Reading never passes the end of the field.
template <size_t N>
struct FixedText {
  uint8_t bytes[N];

  std::string_view view() const { return wire::TextUpToNul(bytes); }
  std::string str() const { return std::string{view()}; }
  bool empty() const { return bytes[0] == 0; }

  // Keeps at most N - 1 characters, so that a NUL always follows.
  FixedText& operator=(std::string_view text) {
    Fill(text.substr(0, N - 1));
    return *this;
  }

  // Keeps at most N characters, for a field that may be full to its last byte.
  void Fill(std::string_view text) {
    for (size_t i = wire::CopyBytes(wire::AsBytes(text), bytes); i < N; ++i) bytes[i] = 0;
  }
};
