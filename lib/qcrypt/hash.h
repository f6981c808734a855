// A running hash of any type as a plain record, so that a saved state is restored by assignment.
#pragma once

#include <openssl/md5.h>
#include <openssl/sha.h>

#include "lib/qcrypt/qcrypt.h"

namespace qcrypt {

inline constexpr size_t kMaxDigestSize = kSha256Size;

union HashContext {
  SHA_CTX sha1;
  MD5_CTX md5;
  SHA256_CTX sha256;
  uint32_t crc;
};

struct HashAlgorithm {
  size_t size;
  void (*init)(HashContext&);
  void (*update)(HashContext&, Input);
  void (*finish)(HashContext&, uint8_t* value);
  // The HMAC of a message in pieces, from the states after the inner and the outer key block, with the
  // hash's own functions called directly, so that a short message costs little beyond its hashing. Null
  // for the CRCs.
  void (*keyed)(const HashContext& inner, const HashContext& outer, std::span<const Input> pieces,
                uint8_t* value);
};

// Null for an unknown type.
const HashAlgorithm* FindHashAlgorithm(DigestType type);

// Writes as much of the value as fits and returns that length.
size_t FinishHash(const HashAlgorithm& algorithm, HashContext& context, Output value);

}  // namespace qcrypt
