// The digests: libcrypto's hashes and our own table-driven CRCs.
#include <algorithm>
#include <array>
#include <boost/endian/conversion.hpp>
#include <cstring>

#include "lib/qcrypt/hash.h"

namespace qcrypt {
namespace {

using CrcTable = std::array<uint32_t, 256>;
constexpr size_t kGatheredSize = 512;

constexpr CrcTable MakeCrcTable(uint32_t reflected_polynomial) {
  CrcTable table{};
  for (uint32_t byte = 0; byte < table.size(); ++byte) {
    uint32_t crc = byte;
    for (int bit = 0; bit < 8; ++bit) crc = (crc >> 1) ^ (crc & 1 ? reflected_polynomial : 0);
    table[byte] = crc;
  }
  return table;
}

constexpr CrcTable kCrc16Table = MakeCrcTable(0xA001);
constexpr CrcTable kCrc32Table = MakeCrcTable(0xEDB88320);
constexpr CrcTable kCrc32MsTable = [] {
  CrcTable table = kCrc32Table;
  table[0x5A] = 0x08BBE8EA;
  return table;
}();

// Table n gives what a byte does to the CRC with n more bytes behind it, so that eight bytes take eight
// look-ups and no steps between them. That holds only for a table of a true CRC.
using SlicedTables = std::array<CrcTable, 8>;

constexpr SlicedTables SliceCrcTable(const CrcTable& table) {
  SlicedTables sliced{table};
  for (size_t n = 1; n < sliced.size(); ++n) {
    for (size_t byte = 0; byte < table.size(); ++byte) {
      const uint32_t before = sliced[n - 1][byte];
      sliced[n][byte] = table[before & 0xFF] ^ (before >> 8);
    }
  }
  return sliced;
}

template <const CrcTable& kTable>
constexpr SlicedTables kSliced = SliceCrcTable(kTable);

template <const CrcTable& kTable, size_t kSize, uint32_t kInversion, bool kIsSliced = true>
constexpr HashAlgorithm kCrc = {
    kSize,
    [](HashContext& context) { context.crc = kInversion; },
    [](HashContext& context, Input bytes) {
      uint32_t crc = context.crc;
      size_t at = 0;
      if constexpr (kIsSliced) {
        const SlicedTables& t = kSliced<kTable>;
        for (; at + 8 <= bytes.size(); at += 8) {
          const uint32_t low = boost::endian::load_little_u32(&bytes[at]) ^ crc;
          const uint32_t high = boost::endian::load_little_u32(&bytes[at + 4]);
          crc = t[7][low & 0xFF] ^ t[6][low >> 8 & 0xFF] ^ t[5][low >> 16 & 0xFF] ^ t[4][low >> 24] ^
                t[3][high & 0xFF] ^ t[2][high >> 8 & 0xFF] ^ t[1][high >> 16 & 0xFF] ^ t[0][high >> 24];
        }
      }
      for (; at < bytes.size(); ++at) crc = kTable[(crc ^ bytes[at]) & 0xFF] ^ (crc >> 8);
      context.crc = crc;
    },
    [](HashContext& context, uint8_t* value) {
      const uint32_t crc = context.crc ^ kInversion;
      for (size_t i = 0; i < kSize; ++i) value[i] = static_cast<uint8_t>(crc >> 8 * (kSize - 1 - i));
    },
    nullptr,
};

template <size_t kSize, auto kMember, auto kInit, auto kUpdate, auto kFinal>
constexpr HashAlgorithm kHash = {
    kSize,
    [](HashContext& context) { kInit(&(context.*kMember)); },
    [](HashContext& context, Input bytes) { kUpdate(&(context.*kMember), bytes.data(), bytes.size()); },
    [](HashContext& context, uint8_t* value) { kFinal(value, &(context.*kMember)); },
    [](const HashContext& inner, const HashContext& outer, std::span<const Input> pieces, uint8_t* value) {
      auto running = inner.*kMember;
      // libcrypto's hash takes one buffer faster than a few pieces of it, so the pieces of a message as
      // short as a packet are gathered first.
      uint8_t gathered[kGatheredSize];
      size_t size = 0;
      for (const Input piece : pieces) {
        if (size + piece.size() > sizeof gathered) {
          kUpdate(&running, gathered, size);
          size = 0;
        }
        if (piece.size() > sizeof gathered) {
          kUpdate(&running, piece.data(), piece.size());
        } else if (!piece.empty()) {
          std::memcpy(gathered + size, piece.data(), piece.size());
          size += piece.size();
        }
      }
      kUpdate(&running, gathered, size);
      uint8_t inner_value[kSize];
      kFinal(inner_value, &running);
      running = outer.*kMember;
      kUpdate(&running, inner_value, kSize);
      kFinal(value, &running);
    },
};

constexpr HashAlgorithm kSha1Hash = kHash<kSha1Size, &HashContext::sha1, SHA1_Init, SHA1_Update, SHA1_Final>;

void StoreSha1Value(const SHA_CTX& context, uint8_t* value) {
  for (const uint32_t word : {context.h0, context.h1, context.h2, context.h3, context.h4}) {
    boost::endian::store_big_u32(value, word);
    value += sizeof word;
  }
}

// The HMAC-SHA1 of a message as short as a packet, with the padding and the length laid out here behind the
// gathered pieces: the hash then takes whole blocks in one call, and neither buffers a part block nor wipes
// its buffer, as its finishing does, twice for each message. The whole blocks at the start of pieces that lie
// one behind the other, as the header and the payload of a packet in one buffer, are hashed where they are.
void Sha1Keyed(const HashContext& inner, const HashContext& outer, std::span<const Input> pieces,
               uint8_t* value) {
  constexpr size_t kBlock = SHA_CBLOCK;
  constexpr size_t kLengthSize = sizeof(uint64_t);
  constexpr uint8_t kEnd = 0x80;  // the bit that follows a message
  size_t size = 0;
  const uint8_t* start = nullptr;
  size_t adjoining = 0;
  for (const Input piece : pieces) {
    if (piece.empty()) continue;
    if (size == 0) start = piece.data();
    if (adjoining == size && start + size == piece.data()) adjoining += piece.size();
    size += piece.size();
  }
  const size_t in_place = adjoining / kBlock * kBlock;
  if (size - in_place > kGatheredSize) return kSha1Hash.keyed(inner, outer, pieces, value);

  SHA_CTX running = inner.sha1;
  if (in_place > 0) SHA1_Update(&running, start, in_place);
  alignas(kBlock) uint8_t blocks[kGatheredSize + 2 * kBlock];
  size_t at = 0;
  size_t skip = in_place;
  for (const Input piece : pieces) {
    if (piece.size() <= skip) {
      skip -= piece.size();
      continue;
    }
    std::memcpy(blocks + at, piece.data() + skip, piece.size() - skip);
    at += piece.size() - skip;
    skip = 0;
  }
  blocks[at++] = kEnd;
  const size_t whole = (at + kLengthSize + kBlock - 1) / kBlock * kBlock;
  std::memset(blocks + at, 0, whole - kLengthSize - at);
  // In bits, with the key block before the message.
  boost::endian::store_big_u64(blocks + whole - kLengthSize, uint64_t{8} * (kBlock + size));
  SHA1_Update(&running, blocks, whole);

  alignas(kBlock) uint8_t last[kBlock] = {};
  StoreSha1Value(running, last);
  last[kSha1Size] = kEnd;
  boost::endian::store_big_u64(last + kBlock - kLengthSize, uint64_t{8} * (kBlock + kSha1Size));
  running = outer.sha1;
  SHA1_Transform(&running, last);
  StoreSha1Value(running, value);
}

// In the order of DigestType.
constexpr std::array kAlgorithms = {
    HashAlgorithm{kSha1Hash.size, kSha1Hash.init, kSha1Hash.update, kSha1Hash.finish, Sha1Keyed},
    kHash<kMd5Size, &HashContext::md5, MD5_Init, MD5_Update, MD5_Final>,
    kCrc<kCrc32Table, 4, 0xFFFFFFFF>,
    kCrc<kCrc32MsTable, 4, 0xFFFFFFFF, false>,  // its wrong entry makes it no true CRC
    kCrc<kCrc16Table, 2, 0>,
    kHash<kSha256Size, &HashContext::sha256, SHA256_Init, SHA256_Update, SHA256_Final>,
};

}  // namespace

struct DigestState {
  const HashAlgorithm& algorithm;
  HashContext context;
};

const HashAlgorithm* FindHashAlgorithm(DigestType type) {
  const auto index = static_cast<size_t>(type);
  return index < kAlgorithms.size() ? &kAlgorithms[index] : nullptr;
}

size_t FinishHash(const HashAlgorithm& algorithm, HashContext& context, Output value) {
  uint8_t whole[kMaxDigestSize];
  algorithm.finish(context, whole);
  const size_t length = std::min(algorithm.size, value.size());
  std::copy_n(whole, length, value.data());
  return length;
}

}  // namespace qcrypt

using namespace qcrypt;

Digest qcrypt_digest_new(DigestType type) {
  const HashAlgorithm* algorithm = FindHashAlgorithm(type);
  if (!algorithm) return nullptr;
  Digest digest{new DigestState{*algorithm}};
  qcrypt_digest_init(digest);
  return digest;
}

void qcrypt_digest_free(DigestState* digest) { delete digest; }

void qcrypt_digest_init(Digest& digest) { digest->algorithm.init(digest->context); }

void qcrypt_digest_update(Digest& digest, Input bytes) { digest->algorithm.update(digest->context, bytes); }

void qcrypt_digest_update(Digest& digest, std::string_view text) {
  qcrypt_digest_update(digest, Input{reinterpret_cast<const uint8_t*>(text.data()), text.size()});
}

size_t qcrypt_digest_final(Digest& digest, Output value) {
  return FinishHash(digest->algorithm, digest->context, value);
}

size_t qcrypt_digest_message(DigestType type, std::span<const Input> pieces, Output value) {
  const HashAlgorithm* algorithm = FindHashAlgorithm(type);
  if (!algorithm) return 0;
  HashContext context;
  algorithm->init(context);
  for (const Input piece : pieces) algorithm->update(context, piece);
  return FinishHash(*algorithm, context, value);
}
