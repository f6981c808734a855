// What it costs to protect one packet of 20 ms of G.711, against the two primitives alone, and against
// libsrtp2 as Debian builds it, on NSS.
#include "lib/qmedia/rtp/srtp.h"

#include <openssl/aes.h>
#include <openssl/evp.h>
#include <openssl/sha.h>

#include "bench/srtp/libsrtp.h"
#include "bench/support/bench.h"
#include "lib/qmedia/rtp/format.h"

namespace {

constexpr uint8_t kCipherLabel = 0, kAuthenticationLabel = 1;  // those of the packets, not of their reports
constexpr size_t kHashBlock = 64;
const srtp_params kParams{.master_key = {1, 2, 3}};
static_assert(kPayloadSize % AES_BLOCK_SIZE == 0);

// The packet lies in one buffer, header and payload, as that of the bare primitives does.
struct Packet {
  rtp::Header header{.flags = rtp::kVersion2};
  Octets<kPayloadSize> payload{};
};
static_assert(sizeof(Packet) == sizeof(rtp::Header) + kPayloadSize);

void Protect(benchmark::State& state) {
  const auto context = srtp_init(kParams);
  Packet packet;
  SrtpTrailer trailer;
  for (auto _ : state) {
    ++packet.header.sequence;
    benchmark::DoNotOptimize(srtp_protect(*context, wire::BytesOf(packet.header), packet.payload, trailer));
  }
}

SHA_CTX KeyedHash(const Octets<SHA_DIGEST_LENGTH>& key, uint8_t pad) {
  Octets<kHashBlock> block{};
  std::ranges::copy(key, block.begin());
  for (uint8_t& byte : block) byte ^= pad;
  SHA_CTX context;
  SHA1_Init(&context);
  SHA1_Update(&context, block.data(), block.size());
  return context;
}

// AES-128 in counter mode over the payload and HMAC-SHA1 over the packet and its roll-over counter, cut to
// 80 bits, with the session's keys, from libcrypto as the engine uses it, and nothing around them. A payload
// is a whole number of blocks, so the key stream of one packet starts where that of the last one ended, as
// at a new counter, and the hash starts from its keyed states.
void BareCrypto(benchmark::State& state) {
  Octets<kSrtpKeySize> cipher_key;
  Octets<SHA_DIGEST_LENGTH> hmac_key;
  if (!srtp_derive_key(kParams, kCipherLabel, cipher_key) ||
      !srtp_derive_key(kParams, kAuthenticationLabel, hmac_key)) {
    return state.SkipWithError("no session keys");
  }
  const std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)> aes{EVP_CIPHER_CTX_new(),
                                                                            EVP_CIPHER_CTX_free};
  const Octets<EVP_MAX_IV_LENGTH> counter{};
  EVP_EncryptInit_ex(aes.get(), EVP_aes_128_ctr(), nullptr, cipher_key.data(), counter.data());
  const SHA_CTX inner = KeyedHash(hmac_key, 0x36), outer = KeyedHash(hmac_key, 0x5c);
  Octets<sizeof(rtp::Header) + kPayloadSize + sizeof(be32)> packet{};
  uint8_t* const payload = packet.data() + sizeof(rtp::Header);
  Octets<SHA_DIGEST_LENGTH> digest;
  for (auto _ : state) {
    int written = 0;
    EVP_EncryptUpdate(aes.get(), payload, &written, payload, kPayloadSize);
    SHA_CTX hash = inner;
    SHA1_Update(&hash, packet.data(), packet.size());
    SHA1_Final(digest.data(), &hash);
    hash = outer;
    SHA1_Update(&hash, digest.data(), digest.size());
    SHA1_Final(digest.data(), &hash);
    benchmark::DoNotOptimize(digest.data()[kSrtpTagSize - 1]);
  }
}

TEST(Srtp, ProtectsAPacketAtLittleMoreThanTheCostOfItsCrypto) {
  const bench::Measure ours = bench::TurnTime("srtp_protect", Protect);
  bench::ExpectRatioAtMost(1.15, ours, bench::TurnTime("AES-128-CTR and HMAC-SHA1-80, bare", BareCrypto));
  // Debian's libsrtp2 makes a context of NSS for each packet, so it is shown for comparison only.
  bench::Rounds against_libsrtp{"srtp_protect", "Debian's libsrtp2, built on NSS", "ns"};
  const bench::Measure libsrtp = bench::TurnTime("Debian's libsrtp2, built on NSS", ProtectWithLibsrtp);
  const bench::OnCores here{bench::ThisCore()};
  for (int round = 0; round < bench::kRounds; ++round) {
    const double figure = ours.take();
    against_libsrtp.Add(figure, libsrtp.take());
  }
  against_libsrtp.Print();
}

}  // namespace
