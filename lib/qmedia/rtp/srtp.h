// SRTP and SRTCP (RFC 3711): a 128-bit cipher in counter mode, an 80-bit HMAC-SHA1 tag or none, an optional
// MKI, and keys that are derived once. A context serves one direction of one session.
#pragma once

#include <memory>
#include <optional>

#include "lib/qcrypt/qcrypt.h"
#include "lib/wire/fields.h"

inline constexpr size_t kSrtpKeySize = 16;
inline constexpr size_t kSrtpSaltSize = 14;
inline constexpr size_t kSrtpTagSize = 10;
inline constexpr size_t kSrtpMaxMkiSize = 4;

using SrtpMasterKey = Octets<kSrtpKeySize + kSrtpSaltSize>;
// Room for what follows a protected packet: the SRTCP index, the MKI and the tag.
using SrtpTrailer = Octets<sizeof(be32) + kSrtpMaxMkiSize + kSrtpTagSize>;

struct srtp_params {
  SrtpMasterKey master_key{};
  ByteView mki;  // cut to kSrtpMaxMkiSize
  bool authenticate = true;
  qcrypt::CipherType cipher = qcrypt::CipherType::kAes;
  bool scalable = false;  // received packets have the layout of Lync's conference servers
};

// How far the packets of one source have come.
struct srtp_position {
  uint32_t roc = 0;
  uint16_t highest_sequence = 0;
  bool first_packet = true;
  uint64_t replay_window = 0;  // bit i: the packet i behind the highest has been accepted
};

struct srtp_context {
  struct Keys {
    qcrypt::Cipher cipher;
    qcrypt::Hmac hmac;
    Octets<kSrtpSaltSize> salt;
  };

  srtp_position position;
  uint32_t srtcp_index = 0;
  Keys rtp;
  Keys rtcp;
  Bytes mki;
  size_t tag_size = 0;
  bool scalable = false;
};

// Null for an unknown cipher.
std::unique_ptr<srtp_context> srtp_init(const srtp_params& params);
void srtp_reset(srtp_context& context);
inline void srtp_set_roc(srtp_context& context, uint32_t roc) { context.position.roc = roc; }
inline uint32_t srtp_get_roc(const srtp_context& context) { return context.position.roc; }

// Fills `key` with the session key, authentication key or salt that has this label.
bool srtp_derive_key(const srtp_params& params, uint8_t label, MutableBytes key);

// These encrypt in place and return the part of `trailer` that is to be sent behind the packet.
// `header` is the whole RTP header; `compound` holds at least a header and the sender's SSRC.
ByteView srtp_protect(srtp_context& context, ByteView header, MutableBytes payload, SrtpTrailer& trailer);
ByteView srtcp_protect(srtp_context& context, MutableBytes compound, SrtpTrailer& trailer);

// These decrypt in place and return the bytes without their trailer. A rejected packet changes nothing.
std::optional<MutableBytes> srtp_unprotect(srtp_context& context, ByteView header, MutableBytes rest);
std::optional<MutableBytes> srtcp_unprotect(srtp_context& context, MutableBytes compound);
