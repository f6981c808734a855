// What it costs to protect one packet of 20 ms of G.711.
#include "lib/qmedia/rtp/srtp.h"

#include <nettle/aes.h>
#include <nettle/ctr.h>
#include <nettle/hmac.h>

#include "bench/srtp/libsrtp.h"
#include "bench/support/bench.h"
#include "lib/qmedia/rtp/format.h"

namespace {

void Protect(benchmark::State& state) {
  const auto context = srtp_init({.master_key = {1, 2, 3}});
  rtp::Header header{.flags = rtp::kVersion2};
  Octets<kPayloadSize> payload{};
  SrtpTrailer trailer;
  for (auto _ : state) {
    ++header.sequence;
    benchmark::DoNotOptimize(srtp_protect(*context, wire::BytesOf(header), payload, trailer));
  }
}

// The two primitives over as many bytes, from Nettle, with nothing around them.
void BareCrypto(benchmark::State& state) {
  const Octets<SHA1_DIGEST_SIZE> key{1, 2, 3};
  aes128_ctx aes;
  aes128_set_encrypt_key(&aes, key.data());
  hmac_sha1_ctx hmac;
  hmac_sha1_set_key(&hmac, key.size(), key.data());
  Octets<AES_BLOCK_SIZE> counter{};
  Octets<sizeof(rtp::Header) + kPayloadSize + sizeof(be32)> packet{};
  uint8_t* const payload = packet.data() + sizeof(rtp::Header);
  Octets<kSrtpTagSize> tag;
  for (auto _ : state) {
    ctr_crypt(&aes, reinterpret_cast<nettle_cipher_func*>(aes128_encrypt), AES_BLOCK_SIZE, counter.data(),
              kPayloadSize, payload, payload);
    hmac_sha1_update(&hmac, packet.size(), packet.data());
    hmac_sha1_digest(&hmac, tag.size(), tag.data());
    benchmark::DoNotOptimize(tag);
  }
}

TEST(Srtp, ProtectsAPacketAtLittleMoreThanTheCostOfItsCrypto) {
  const bench::Figure ours = bench::TimeOfOneTurn("srtp_protect", Protect);
  bench::ExpectRatioAtMost(1.0 / 3, ours, bench::TimeOfOneTurn("libsrtp2", ProtectWithLibsrtp));
  bench::ExpectRatioAtMost(2.5, ours, bench::TimeOfOneTurn("AES-CTR and HMAC-SHA1", BareCrypto));
}

}  // namespace
