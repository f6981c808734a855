// fuzz options: -max_len=2048
// Compound RTCP packets from a peer, as a media session reads them, and the reports it then builds from
// what it learnt. The input is a byte of settings and then packets, each after its length (2 bytes,
// big-endian); the settings choose whether the session reads SRTCP, unauthenticated so that every packet is
// decrypted and read.
#include "fuzz/support/rtp_session.h"
#include "lib/wire/reader.h"

namespace {

constexpr size_t kMaxPackets = 16;
constexpr uint8_t kSrtp = 0x01;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  wire::Reader in{ByteView{data, size}};
  const uint8_t settings = in.u8();
  if (!in.ok()) return 0;

  const RtpSessionPtr session = fuzz::NewRtpSession({}, settings & kSrtp, 5, 3);
  rtp_session_set_payloadtype(*session, 0);
  rtp_session_set_ssrc(*session, 0x1A2B3C4D);

  for (size_t count = 0; count < kMaxPackets && !in.empty(); ++count) {
    const uint16_t length = in.be16();
    const ByteView bytes = in.bytes(std::min<size_t>(length, in.remaining()));
    if (!in.ok()) break;
    rtp_session_handle_packet(*session, kRtcpComponent, 160 * static_cast<uint32_t>(count),
                              fuzz::PacketOf(bytes));
  }
  (void)rtp_session_get_rtcp_stats(*session);
  (void)rtp_session_get_cname(*session);
  rtp_session_send_rtcp(*session, 8000, false);
  rtp_session_send_rtcp(*session, 16000, true);
  return 0;
}
