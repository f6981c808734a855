// AES and Camellia: single blocks and counter mode.
#include <openssl/evp.h>

#include <algorithm>
#include <boost/endian/conversion.hpp>
#include <cstring>

#include "lib/qcrypt/qcrypt.h"

namespace qcrypt {

struct CipherState {
  CipherType type;
  std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)> context;
};

namespace {

// Key stream made by one call of libcrypto: enough for any audio packet.
constexpr size_t kStreamSize = 32 * kBlockSize;

const EVP_CIPHER* FindCipher(CipherType type, size_t key_size) {
  const bool aes = type == CipherType::kAes;
  switch (key_size) {
    case 16: return aes ? EVP_aes_128_ecb() : EVP_camellia_128_ecb();
    case 24: return aes ? EVP_aes_192_ecb() : EVP_camellia_192_ecb();
    case 32: return aes ? EVP_aes_256_ecb() : EVP_camellia_256_ecb();
    default: return nullptr;
  }
}

void EncryptBlocks(CipherState& cipher, const uint8_t* input, uint8_t* output, size_t size) {
  int written = 0;
  EVP_EncryptUpdate(cipher.context.get(), output, &written, input, static_cast<int>(size));
}

// Sixteen bytes at a time: one vector register where the processor has one, two words where it has not.
using Block = uint64_t __attribute__((vector_size(kBlockSize)));

void Xor(uint8_t* data, const uint8_t* stream, size_t size) {
  size_t at = 0;
  for (; at + kBlockSize <= size; at += kBlockSize) {
    Block word;
    Block key;
    std::memcpy(&word, data + at, sizeof word);
    std::memcpy(&key, stream + at, sizeof key);
    word ^= key;
    std::memcpy(data + at, &word, sizeof word);
  }
  for (; at < size; ++at) data[at] ^= stream[at];
}

// Each block is one store, which the cipher then reads whole without waiting on two halves.
void LayOutCounters(uint8_t* stream, uint64_t high, uint64_t low, size_t blocks) {
  Block block = {boost::endian::native_to_big(high), boost::endian::native_to_big(low)};
  if ((low & 0xFF) + blocks <= 0x100) {
    // Only the last byte counts, as it does for every packet that starts at a block counter of zero.
    const Block step = {0, boost::endian::native_to_big(uint64_t{1})};
    for (size_t i = 0; i < blocks; ++i, block += step)
      std::memcpy(stream + i * kBlockSize, &block, sizeof block);
    return;
  }
  for (size_t i = 0; i < blocks; ++i) {
    block = Block{boost::endian::native_to_big(high), boost::endian::native_to_big(low)};
    std::memcpy(stream + i * kBlockSize, &block, sizeof block);
    if (++low == 0) ++high;
  }
}

}  // namespace
}  // namespace qcrypt

using namespace qcrypt;

Cipher qcrypt_cipher_new(CipherType type) {
  if (type != CipherType::kAes && type != CipherType::kCamellia) return nullptr;
  Cipher cipher{new CipherState{type, {EVP_CIPHER_CTX_new(), EVP_CIPHER_CTX_free}}};
  if (!cipher->context) return nullptr;
  return cipher;
}

void qcrypt_cipher_free(CipherState* cipher) { delete cipher; }

bool qcrypt_cipher_set_encrypt_key(Cipher& cipher, Input key) {
  const EVP_CIPHER* algorithm = FindCipher(cipher->type, key.size());
  return algorithm && EVP_EncryptInit_ex(cipher->context.get(), algorithm, nullptr, key.data(), nullptr) == 1;
}

void qcrypt_cipher_encrypt(Cipher& cipher, std::span<const uint8_t, kBlockSize> input,
                           std::span<uint8_t, kBlockSize> output) {
  EncryptBlocks(*cipher, input.data(), output.data(), kBlockSize);
}

// Giving libcrypto's own counter mode a new IV costs more than encrypting a packet does, so the counter
// blocks are laid out here and encrypted together.
void qcrypt_cipher_ctr(Cipher& cipher, std::span<const uint8_t, kBlockSize> iv, Output data) {
  constexpr size_t kHalf = kBlockSize / 2;
  uint64_t high = boost::endian::load_big_u64(iv.data());
  uint64_t low = boost::endian::load_big_u64(iv.data() + kHalf);
  alignas(Block) uint8_t stream[kStreamSize];
  while (!data.empty()) {
    const size_t size = std::min(data.size(), kStreamSize);
    const size_t blocks = (size + kBlockSize - 1) / kBlockSize;
    LayOutCounters(stream, high, low, blocks);
    EncryptBlocks(*cipher, stream, stream, blocks * kBlockSize);
    Xor(data.data(), stream, size);
    data = data.subspan(size);
    const uint64_t before = low;
    low += blocks;
    if (low < before) ++high;
  }
}
