// fuzz options: -max_len=2048
// SRTP and SRTCP packets from a peer, unprotected by the receiving context of a stream.
//
// The input is a byte of settings and then packets, each after a byte that says what it is and its length
// (2 bytes, big-endian). The settings choose authentication, an MKI, the cipher and Lync's scalable layout.
// A packet whose first byte asks for it is protected first by a sender with the same keys, so that it passes
// the tag and the replay and rollover logic see sequences that a peer could send.
#include <algorithm>

#include "lib/qmedia/rtp/srtp.h"
#include "lib/wire/reader.h"

namespace {

constexpr size_t kMaxPackets = 16;
constexpr size_t kRtpHeaderSize = 12;
constexpr size_t kRtcpStartSize = 8;  // header and sender's SSRC
constexpr uint8_t kNoAuthentication = 0x01;
constexpr uint8_t kWithMki = 0x02;
constexpr uint8_t kCamellia = 0x04;
constexpr uint8_t kScalable = 0x08;
constexpr uint8_t kRtcp = 0x01;     // of a packet's first byte
constexpr uint8_t kProtect = 0x02;  // the same

srtp_params Params(uint8_t settings) {
  static constexpr uint8_t kMki[] = {0x00, 0x00, 0x00, 0x01};
  srtp_params params;
  for (size_t i = 0; i < params.master_key.size(); ++i)
    params.master_key[i] = static_cast<uint8_t>(i * 11 + 5);
  if (settings & kWithMki) params.mki = kMki;
  params.authenticate = !(settings & kNoAuthentication);
  params.cipher = settings & kCamellia ? qcrypt::CipherType::kCamellia : qcrypt::CipherType::kAes;
  params.scalable = settings & kScalable;
  return params;
}

// The packet as the sender would send it: its trailer behind it.
Bytes Protect(srtp_context& sender, bool rtcp, Bytes bytes) {
  SrtpTrailer trailer;
  ByteView added;
  if (rtcp) {
    if (bytes.size() < kRtcpStartSize) return bytes;
    added = srtcp_protect(sender, bytes, trailer);
  } else {
    if (bytes.size() < kRtpHeaderSize) return bytes;
    const ByteView header{bytes.data(), kRtpHeaderSize};
    added = srtp_protect(sender, header, MutableBytes{bytes}.subspan(kRtpHeaderSize), trailer);
  }
  bytes.insert(bytes.end(), added.begin(), added.end());
  return bytes;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  wire::Reader in{ByteView{data, size}};
  const uint8_t settings = in.u8();
  if (!in.ok()) return 0;
  const srtp_params params = Params(settings);
  const auto sender = srtp_init(params);
  const auto receiver = srtp_init(params);
  if (!sender || !receiver) return 0;

  for (size_t count = 0; count < kMaxPackets && !in.empty(); ++count) {
    const uint8_t kind = in.u8();
    const uint16_t length = in.be16();
    const ByteView given = in.bytes(std::min<size_t>(length, in.remaining()));
    if (!in.ok()) break;
    Bytes bytes{given.begin(), given.end()};
    if (kind & kProtect) bytes = Protect(*sender, kind & kRtcp, std::move(bytes));
    if (kind & kRtcp) {
      (void)srtcp_unprotect(*receiver, bytes);
    } else if (bytes.size() >= kRtpHeaderSize) {
      // The header as the session reads it: its CSRCs and its extension belong to it.
      wire::Reader header{bytes};
      const uint8_t first = header.u8();
      header.skip(kRtpHeaderSize - 1 + 4 * (first & 0x0F));
      if (first & 0x10) {
        header.skip(2);
        header.skip(4 * size_t{header.be16()});
      }
      const size_t header_size = header.ok() ? header.position() : kRtpHeaderSize;
      const MutableBytes whole{bytes};
      (void)srtp_unprotect(*receiver, whole.first(header_size), whole.subspan(header_size));
    }
  }
  return 0;
}
