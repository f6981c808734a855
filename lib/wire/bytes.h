// Runs of bytes, and the only conversions between them, texts and layouts.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

using Bytes = std::vector<uint8_t>;
using ByteView = std::span<const uint8_t>;
using MutableBytes = std::span<uint8_t>;

namespace wire {

// A struct of bytes and explicit-endian fields: it has no padding and looks the same on every processor.
template <typename T>
concept Layout = std::is_trivially_copyable_v<T> && alignof(T) == 1;

template <Layout T>
ByteView BytesOf(const T& layout) {
  return {reinterpret_cast<const uint8_t*>(&layout), sizeof(T)};
}

template <Layout T>
MutableBytes MutableBytesOf(T& layout) {
  return {reinterpret_cast<uint8_t*>(&layout), sizeof(T)};
}

// The layout at the start of `bytes`, or null when they are too few.
template <Layout T>
const T* View(ByteView bytes) {
  return bytes.size() >= sizeof(T) ? reinterpret_cast<const T*>(bytes.data()) : nullptr;
}

template <Layout T>
T* MutableView(MutableBytes bytes) {
  return bytes.size() >= sizeof(T) ? reinterpret_cast<T*>(bytes.data()) : nullptr;
}

ByteView AsBytes(std::string_view text);
std::string_view AsText(ByteView bytes);
Bytes ToBytes(ByteView bytes);

// The text before the first NUL, or all of `bytes` when there is none.
std::string_view TextUpToNul(ByteView bytes);

// Copies as much of `from` as fits and returns how much that was.
size_t CopyBytes(ByteView from, MutableBytes to);

// Two lower-case digits for each byte.
std::string ToHex(ByteView bytes, std::string_view separator = "");

// Pairs of digits in either case; blanks between pairs are skipped.
std::optional<Bytes> FromHex(std::string_view text);

}  // namespace wire
