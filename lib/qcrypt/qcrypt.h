// Digests, HMAC, block ciphers, Base64 and random bytes. Objects are held by owning handles and belong to one
// thread at a time. Feeding, finishing and encrypting never allocate.
#pragma once

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace qcrypt {

enum class DigestType {
  kSha1 = 0,
  kMd5 = 1,
  kCrc32 = 2,
  kCrc32Ms = 3,  // CRC-32 with the one wrong table entry that older MS-TURN peers have
  kCrc16 = 4,    // reflected, polynomial 0x8005, starting from 0
  kSha256 = 5,
};
enum class CipherType { kAes = 0, kCamellia = 1 };

inline constexpr size_t kMd5Size = 16;
inline constexpr size_t kSha1Size = 20;
inline constexpr size_t kSha256Size = 32;
inline constexpr size_t kBlockSize = 16;

using Input = std::span<const uint8_t>;
using Output = std::span<uint8_t>;

struct DigestState;
struct HmacState;
struct CipherState;

}  // namespace qcrypt

// The handles call these.
void qcrypt_digest_free(qcrypt::DigestState* digest);
void qcrypt_hmac_free(qcrypt::HmacState* hmac);
void qcrypt_cipher_free(qcrypt::CipherState* cipher);

namespace qcrypt {

struct Deleter {
  void operator()(DigestState* digest) const { qcrypt_digest_free(digest); }
  void operator()(HmacState* hmac) const { qcrypt_hmac_free(hmac); }
  void operator()(CipherState* cipher) const { qcrypt_cipher_free(cipher); }
};
using Digest = std::unique_ptr<DigestState, Deleter>;
using Hmac = std::unique_ptr<HmacState, Deleter>;
using Cipher = std::unique_ptr<CipherState, Deleter>;

}  // namespace qcrypt

// Ready to be fed; null for an unknown type.
qcrypt::Digest qcrypt_digest_new(qcrypt::DigestType type);
void qcrypt_digest_init(qcrypt::Digest& digest);
void qcrypt_digest_update(qcrypt::Digest& digest, qcrypt::Input bytes);
void qcrypt_digest_update(qcrypt::Digest& digest, std::string_view text);
// Writes as much of the value as fits, a CRC big-endian, and returns that length.
size_t qcrypt_digest_final(qcrypt::Digest& digest, qcrypt::Output value);
// The digest of one message in pieces, as a new digest fed with them would give it, without a handle to
// allocate; 0 for an unknown type.
size_t qcrypt_digest_message(qcrypt::DigestType type, std::span<const qcrypt::Input> pieces,
                             qcrypt::Output value);

// Keyed and started; null for an unknown type.
qcrypt::Hmac qcrypt_hmac_new(qcrypt::DigestType type, qcrypt::Input key = {});
// Keys it anew and starts a message.
void qcrypt_hmac_init(qcrypt::Hmac& hmac, qcrypt::Input key);
// Starts another message under the same key.
void qcrypt_hmac_start(qcrypt::Hmac& hmac);
void qcrypt_hmac_update(qcrypt::Hmac& hmac, qcrypt::Input bytes);
// Writes as much of the MAC as fits and returns that length.
size_t qcrypt_hmac_final(qcrypt::Hmac& hmac, qcrypt::Output mac);
// The MAC of one message in pieces under the key, as start, update and final would give it.
size_t qcrypt_hmac_message(qcrypt::Hmac& hmac, std::initializer_list<qcrypt::Input> pieces,
                           qcrypt::Output mac);
// Compares two MACs in a time that does not tell where they differ.
bool qcrypt_equal(qcrypt::Input a, qcrypt::Input b);

// Null for an unknown type. It needs a key before it encrypts.
qcrypt::Cipher qcrypt_cipher_new(qcrypt::CipherType type);
// False unless the key has 16, 24 or 32 bytes.
bool qcrypt_cipher_set_encrypt_key(qcrypt::Cipher& cipher, qcrypt::Input key);
// One block; input and output may be the same.
void qcrypt_cipher_encrypt(qcrypt::Cipher& cipher, std::span<const uint8_t, qcrypt::kBlockSize> input,
                           std::span<uint8_t, qcrypt::kBlockSize> output);
// Counter mode, in place and the same in both directions. The counter block counts up big-endian from `iv`.
void qcrypt_cipher_ctr(qcrypt::Cipher& cipher, std::span<const uint8_t, qcrypt::kBlockSize> iv,
                       qcrypt::Output data);

// Padded with "=", without line breaks.
std::string qcrypt_base64_encode(qcrypt::Input bytes);
// Skips white space and takes a text that lacks its padding; empty when the text is not Base64.
std::vector<uint8_t> qcrypt_base64_decode(std::string_view text);

// 0, or -1 with a message on standard error. Any thread may call it.
int qcrypt_random_bytes(qcrypt::Output buffer);
