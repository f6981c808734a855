// HMAC (RFC 2104). The states after both key blocks are kept, so a message costs only its own hashing.
#include <openssl/crypto.h>

#include <algorithm>
#include <array>
#include <cstring>

#include "lib/qcrypt/hash.h"

namespace qcrypt {
namespace {

using KeyBlock = std::array<uint8_t, 64>;
constexpr uint8_t kInnerPad = 0x36;
constexpr uint8_t kOuterPad = 0x5C;

// The key block comes by value, so the caller can derive both states from the same unpadded one.
// It has the 64 bytes of a SHA-1, MD5 or SHA-256 block, so the state returned stands just past one
// whole block with nothing buffered, which Sha1Keyed relies on when it calls SHA1_Transform on the
// outer state.
HashContext KeyedContext(const HashAlgorithm& algorithm, KeyBlock key, uint8_t pad) {
  for (uint8_t& byte : key) byte ^= pad;
  HashContext context;
  algorithm.init(context);
  algorithm.update(context, key);
  return context;
}

}  // namespace

// `inner` and `outer` change only when a key is set; `running` is the working copy that update and
// final use up.
struct HmacState {
  const HashAlgorithm& algorithm;
  HashContext inner;
  HashContext outer;
  HashContext running;
};

}  // namespace qcrypt

using namespace qcrypt;

Hmac qcrypt_hmac_new(DigestType type, Input key) {
  const HashAlgorithm* algorithm = FindHashAlgorithm(type);
  if (!algorithm) return nullptr;
  Hmac hmac{new HmacState{*algorithm}};
  qcrypt_hmac_init(hmac, key);
  return hmac;
}

void qcrypt_hmac_free(HmacState* hmac) { delete hmac; }

void qcrypt_hmac_init(Hmac& hmac, Input key) {
  const HashAlgorithm& algorithm = hmac->algorithm;
  KeyBlock block{};
  // With SHA-1, a key of 65 bytes becomes its 20-byte hash and 44 zeros, while one of 64 bytes is
  // taken as it is.
  if (key.size() > block.size()) {
    algorithm.init(hmac->running);
    algorithm.update(hmac->running, key);
    algorithm.finish(hmac->running, block.data());
  } else {
    std::copy(key.begin(), key.end(), block.begin());
  }
  hmac->inner = KeyedContext(algorithm, block, kInnerPad);
  hmac->outer = KeyedContext(algorithm, block, kOuterPad);
  qcrypt_hmac_start(hmac);
}

void qcrypt_hmac_start(Hmac& hmac) { hmac->running = hmac->inner; }

void qcrypt_hmac_update(Hmac& hmac, Input bytes) { hmac->algorithm.update(hmac->running, bytes); }

size_t qcrypt_hmac_final(Hmac& hmac, Output mac) {
  const HashAlgorithm& algorithm = hmac->algorithm;
  uint8_t inner_value[kMaxDigestSize];
  algorithm.finish(hmac->running, inner_value);
  // The running state is reused for the outer hash, so another message needs qcrypt_hmac_start
  // first.
  hmac->running = hmac->outer;
  algorithm.update(hmac->running, {inner_value, algorithm.size});
  return FinishHash(algorithm, hmac->running, mac);
}

size_t qcrypt_hmac_message(Hmac& hmac, std::initializer_list<Input> pieces, Output mac) {
  const HashAlgorithm& algorithm = hmac->algorithm;
  if (!algorithm.keyed) {
    qcrypt_hmac_start(hmac);
    for (const Input piece : pieces) qcrypt_hmac_update(hmac, piece);
    return qcrypt_hmac_final(hmac, mac);
  }
  alignas(uint32_t) uint8_t whole[kMaxDigestSize];
  algorithm.keyed(hmac->inner, hmac->outer, pieces, whole);
  const size_t length = std::min(algorithm.size, mac.size());
  // In the words that the hash wrote, each of which is then read back at once, where a wider read of two
  // would wait for both to be written.
  size_t at = 0;
  // A SHA-1 MAC cut to 10 bytes takes the words at 0 and 4 here, then bytes 8 and 9 below.
  for (; at + sizeof(uint32_t) <= length; at += sizeof(uint32_t)) {
    uint32_t word;
    std::memcpy(&word, whole + at, sizeof word);
    std::memcpy(mac.data() + at, &word, sizeof word);
  }
  for (; at < length; ++at) mac[at] = whole[at];
  return length;
}

// The sizes are compared first, because the comparison reads a.size() bytes of both.
bool qcrypt_equal(Input a, Input b) {
  return a.size() == b.size() && CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}
