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

void Xor(uint8_t* data, const uint8_t* stream, size_t size) {
  size_t at = 0;
  for (; at + sizeof(uint64_t) <= size; at += sizeof(uint64_t)) {
    uint64_t word;
    uint64_t key;
    std::memcpy(&word, data + at, sizeof word);
    std::memcpy(&key, stream + at, sizeof key);
    word ^= key;
    std::memcpy(data + at, &word, sizeof word);
  }
  for (; at < size; ++at) data[at] ^= stream[at];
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
  uint8_t stream[kStreamSize];
  while (!data.empty()) {
    const size_t size = std::min(data.size(), kStreamSize);
    size_t filled = 0;
    do {
      boost::endian::store_big_u64(stream + filled, high);
      boost::endian::store_big_u64(stream + filled + kHalf, low);
      if (++low == 0) ++high;
      filled += kBlockSize;
    } while (filled < size);
    EncryptBlocks(*cipher, stream, stream, filled);
    Xor(data.data(), stream, size);
    data = data.subspan(size);
  }
}
