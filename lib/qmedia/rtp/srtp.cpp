// Key derivation, encryption, authentication and replay protection. Section numbers are those of RFC 3711.
#include "lib/qmedia/rtp/srtp.h"

#include <algorithm>
#include <boost/endian/conversion.hpp>
#include <initializer_list>

#include "lib/qmedia/rtp/format.h"

namespace {

using wire::BytesOf;
using Keys = srtp_context::Keys;
using Tag = Octets<kSrtpTagSize>;

// Encrypts, seals, checks and decrypts RTP and RTCP packets in place, using separate key sets that
// srtp_init derives from one master key. Sending encrypts first and then computes the tag over the
// ciphertext. Receiving goes the other way: it checks the trailer before it decrypts. For RTP, the
// packet index is not sent in full but worked out from the sequence number and the context's
// position, which moves on only when a packet is accepted. SRTCP carries its index in the packet
// and counts it separately.
constexpr uint8_t kRtpLabel = 0;  // each is followed by the labels of its authentication key and its salt
constexpr uint8_t kRtcpLabel = 3;
// The label sits just above a 48-bit index that is right-aligned in the 14-byte salt: 14 - 6 - 1 =
// 7.
constexpr size_t kLabelPosition = 7;
// Equals the number of bits in srtp_position::replay_window, so the two must change together.
constexpr int kReplayWindow = 64;
// The top bit of the SRTCP index word; the 31 bits below it hold the index.
constexpr uint32_t kEncryptedFlag = 0x80000000;

// In the scalable layout one encrypted payload serves many listeners, so this takes the place of the SSRC and
// the index in the key stream, and the header is hashed last.
using ScalableIndex = boost::endian::big_uint48_t;
constexpr Octets<64> kHashBlockOfZeros{};

// The first counter block (4.1.1) is the salt, shifted left by 16 bits, XORed with the SSRC in bytes 4 to 7
// and the index in bytes 8 to 13. It is made in two words, as the counter mode reads it.
void Crypt(Keys& keys, uint32_t ssrc, uint64_t index, MutableBytes data) {
  namespace endian = boost::endian;
  constexpr size_t kHalf = qcrypt::kBlockSize / 2;
  const uint64_t salt_high = endian::load_big_u64(keys.salt.data());
  const uint64_t salt_low = endian::load_big_u48(keys.salt.data() + kHalf);
  alignas(uint64_t) Octets<qcrypt::kBlockSize> iv;
  // The SSRC falls on the low half of this big-endian word, which is bytes 4 to 7.
  endian::store_big_u64(iv.data(), salt_high ^ ssrc);
  // The shift leaves bytes 14 and 15 zero for the block counter. Index 0x10005 changes bytes 11
  // and 13 only.
  endian::store_big_u64(iv.data() + kHalf, (salt_low ^ (index & 0xFFFF'FFFF'FFFF)) << 16);
  qcrypt_cipher_ctr(keys.cipher, iv, data);
}

Tag Authenticate(Keys& keys, std::initializer_list<ByteView> pieces) {
  Tag tag;
  qcrypt_hmac_message(keys.hmac, pieces, tag);
  return tag;
}

Tag AuthenticateScalable(Keys& keys, ByteView header, ByteView body, const be32& roc) {
  const ByteView sources = header.subspan(sizeof(rtp::Header));
  // Pads to a whole hash block: 100 bytes get 64 - 36 = 28 zeros. An exact multiple of 64 gets a
  // full block of zeros, not none.
  const ByteView zeros =
      ByteView{kHashBlockOfZeros}.subspan((sources.size() + body.size()) % kHashBlockOfZeros.size());
  return Authenticate(keys, {sources, body, zeros, header.first(sizeof(rtp::Header)), BytesOf(roc)});
}

size_t TrailerSize(const srtp_context& context) { return context.mki.size() + context.tag_size; }

// Writes MKI and tag to `trailer` from position `at` on.
ByteView Seal(const srtp_context& context, Keys& keys, std::initializer_list<ByteView> covered,
              SrtpTrailer& trailer, size_t at) {
  // The MKI is not covered by the tag. The bytes before `at` are already filled in by the caller
  // and are part of the returned view.
  const auto tag_position = std::ranges::copy(context.mki, trailer.begin() + at).out;
  if (context.tag_size > 0) {
    qcrypt_hmac_message(keys.hmac, covered, {tag_position, context.tag_size});
  }
  return ByteView{trailer}.first(at + TrailerSize(context));
}

// Checks the MKI and the tag at the end of `bytes`.
template <class MakeTag>
bool IsSealed(const srtp_context& context, ByteView bytes, MakeTag make_tag) {
  // `bytes` must be at least TrailerSize long, which callers check first. The tag is computed only
  // if the MKI matches and the context uses tags.
  if (!std::ranges::equal(bytes.last(TrailerSize(context)).first(context.mki.size()), context.mki))
    return false;
  return context.tag_size == 0 || qcrypt_equal(make_tag(), bytes.last(context.tag_size));
}

bool DeriveKeys(const srtp_params& params, uint8_t label, Keys& keys) {
  Octets<kSrtpKeySize> cipher_key;
  Octets<qcrypt::kSha1Size> hmac_key;
  // Uses three labels in a row: 0, 1, 2 for RTP and 3, 4, 5 for RTCP.
  if (!srtp_derive_key(params, label, cipher_key) || !srtp_derive_key(params, label + 1, hmac_key) ||
      !srtp_derive_key(params, label + 2, keys.salt)) {
    return false;
  }
  keys.hmac = qcrypt_hmac_new(qcrypt::DigestType::kSha1, hmac_key);
  keys.cipher = qcrypt_cipher_new(params.cipher);
  return keys.cipher && qcrypt_cipher_set_encrypt_key(keys.cipher, cipher_key);
}

// Roll-over count 1 and sequence 5 give 65541. The result is signed so that srtp_unprotect can see
// an index that falls below zero.
int64_t IndexOf(uint32_t roc, uint16_t sequence) { return int64_t{roc} << 16 | sequence; }

// By how many packets this one is ahead of the highest; the nearer reading of the sequence number wins (A).
int Lead(const srtp_position& position, uint16_t sequence) {
  if (position.first_packet) return 0;
  // After 65534, sequence 3 gives -65531, which becomes 5 ahead. After 2, sequence 65535 gives
  // 65533, which becomes 3 behind.
  const int lead = sequence - position.highest_sequence;
  if (lead > 0x8000) return lead - 0x10000;
  return lead < -0x8000 ? lead + 0x10000 : lead;
}

bool IsReplay(const srtp_position& position, int lead) {
  // A packet ahead of the highest cannot be a replay. One 64 or more behind is refused unseen, and
  // testing that first also keeps the shift below the width of the window.
  return lead <= 0 && (-lead >= kReplayWindow || (position.replay_window >> -lead & 1) != 0);
}

void Accept(srtp_position& position, int64_t index, int lead) {
  position.first_packet = false;
  if (lead < 0) {
    position.replay_window |= uint64_t{1} << -lead;
    return;
  }
  // Bit 0 stands for the new highest packet: a window of 0b1 with a lead of 3 becomes 0b1001.
  // Shifting by 64 or more would be undefined, so the window is emptied instead.
  position.replay_window = (lead < kReplayWindow ? position.replay_window << lead : 0) | 1;
  position.roc = static_cast<uint32_t>(index >> 16);
  position.highest_sequence = static_cast<uint16_t>(index);
}

}  // namespace

// 4.3, with a key derivation rate of 0.
bool srtp_derive_key(const srtp_params& params, uint8_t label, MutableBytes key) {
  const ByteView master{params.master_key};
  qcrypt::Cipher cipher = qcrypt_cipher_new(params.cipher);
  if (!cipher || !qcrypt_cipher_set_encrypt_key(cipher, master.first(kSrtpKeySize))) return false;
  // The salt fills the first 14 bytes; the last two stay zero as the block counter.
  Octets<qcrypt::kBlockSize> iv{};
  wire::CopyBytes(master.last(kSrtpSaltSize), iv);
  iv[kLabelPosition] ^= label;
  // Counter mode XORs its key stream into the data, so zeroed input yields the bare key stream,
  // which is the derived key.
  std::ranges::fill(key, 0);
  qcrypt_cipher_ctr(cipher, iv, key);
  return true;
}

std::unique_ptr<srtp_context> srtp_init(const srtp_params& params) {
  auto context = std::make_unique<srtp_context>();
  if (!DeriveKeys(params, kRtpLabel, context->rtp) || !DeriveKeys(params, kRtcpLabel, context->rtcp)) {
    return nullptr;
  }
  // A longer MKI would overrun the SrtpTrailer that Seal writes to.
  context->mki = wire::ToBytes(params.mki.first(std::min(params.mki.size(), kSrtpMaxMkiSize)));
  context->tag_size = params.authenticate ? kSrtpTagSize : 0;
  context->scalable = params.scalable;
  return context;
}

void srtp_reset(srtp_context& context) {
  // The keys stay while the counters restart, so sending the same sequence numbers again would
  // repeat key stream.
  context.position = {};
  context.srtcp_index = 0;
}

ByteView srtp_protect(srtp_context& context, ByteView header, MutableBytes payload, SrtpTrailer& trailer) {
  const auto& fields = *wire::View<rtp::Header>(header);
  // Copied before the count goes up: packet 65535 still belongs to the old count, and packet 0
  // after it gets the new one. This relies on the sender not skipping 65535.
  const be32 roc = context.position.roc;
  if (fields.sequence == UINT16_MAX) ++context.position.roc;
  Crypt(context.rtp, fields.ssrc, IndexOf(roc, fields.sequence), payload);
  // The roll-over count is hashed but not sent, so a receiver with a different count rejects the
  // packet.
  return Seal(context, context.rtp, {header, payload, BytesOf(roc)}, trailer, 0);
}

std::optional<MutableBytes> srtp_unprotect(srtp_context& context, ByteView header, MutableBytes rest) {
  const auto& fields = *wire::View<rtp::Header>(header);
  srtp_position& position = context.position;
  const int lead = Lead(position, fields.sequence);
  // Before the first packet there is no highest number, so the packet's own is used, with a lead
  // of 0.
  const uint16_t highest = position.first_packet ? fields.sequence.value() : position.highest_sequence;
  // Adding the lead carries into the roll-over count: count 0, highest 65534 and lead 5 give
  // 65539, which is count 1, sequence 3.
  const int64_t index = IndexOf(position.roc, highest) + lead;
  // With count 0 and highest 2, sequence 65535 gives index -1, before the start of the stream.
  if (index < 0 || IsReplay(position, lead)) return std::nullopt;

  const size_t index_size = context.scalable ? sizeof(ScalableIndex) : 0;
  if (rest.size() < index_size + TrailerSize(context)) return std::nullopt;
  // In the scalable layout the body still ends with the index, so the tag covers that too.
  const MutableBytes body = rest.first(rest.size() - TrailerSize(context));
  const be32 roc = static_cast<uint32_t>(index >> 16);
  const bool sealed = IsSealed(context, rest, [&] {
    return context.scalable ? AuthenticateScalable(context.rtp, header, body, roc)
                            : Authenticate(context.rtp, {header, body, BytesOf(roc)});
  });
  if (!sealed) return std::nullopt;

  const MutableBytes payload = body.first(body.size() - index_size);
  if (context.scalable) {
    // The key stream follows the index carried in the packet, while replay checks use the one
    // worked out above.
    const uint64_t own_index = *wire::View<ScalableIndex>(body.last(index_size));
    Crypt(context.rtp, static_cast<uint32_t>(own_index >> 16), own_index, payload);
  } else {
    Crypt(context.rtp, fields.ssrc, index, payload);
  }
  // Comes last because it marks the packet as seen; done before the seal check, a bad packet could
  // shut out the real one with its number.
  Accept(position, index, lead);
  return payload;
}

ByteView srtcp_protect(srtp_context& context, MutableBytes compound, SrtpTrailer& trailer) {
  // The mask keeps the index to 31 bits, so it wraps to 0 without touching the flag.
  const uint32_t index = context.srtcp_index++ & ~kEncryptedFlag;
  const be32 word = kEncryptedFlag | index;
  // The header and SSRC stay readable, as the receiver needs the SSRC to build the same counter
  // block.
  Crypt(context.rtcp, wire::View<rtp::RtcpStart>(compound)->ssrc, index,
        compound.subspan(sizeof(rtp::RtcpStart)));
  // The index word goes to the front of the trailer, and the MKI and tag follow it.
  return Seal(context, context.rtcp, {compound, BytesOf(word)}, trailer,
              wire::CopyBytes(BytesOf(word), trailer));
}

std::optional<MutableBytes> srtcp_unprotect(srtp_context& context, MutableBytes compound) {
  // Makes sure that the cuts below stay in range and that an SSRC is there to read.
  if (compound.size() < sizeof(rtp::RtcpStart) + sizeof(be32) + TrailerSize(context)) return std::nullopt;
  const MutableBytes covered = compound.first(compound.size() - TrailerSize(context));
  if (!IsSealed(context, compound, [&] { return Authenticate(context.rtcp, {covered}); }))
    return std::nullopt;

  const uint32_t word = *wire::View<be32>(covered.last(sizeof(be32)));
  const MutableBytes plain = covered.first(covered.size() - sizeof(be32));
  // Without the flag the packet was only authenticated, and its contents are returned as they
  // came.
  if (word & kEncryptedFlag) {
    Crypt(context.rtcp, wire::View<rtp::RtcpStart>(plain)->ssrc, word & ~kEncryptedFlag,
          plain.subspan(sizeof(rtp::RtcpStart)));
  }
  return plain;
}
