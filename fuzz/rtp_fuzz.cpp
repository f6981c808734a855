// fuzz options: -max_len=4096
// A stream of RTP packets from a peer, received by a media session and played out as its jitter buffer plays.
//
// The input is a byte of settings and then packets, each after the samples that passed since the one before
// (2 bytes) and its length (2 bytes), both big-endian. The settings choose the frame size and whether the
// session decrypts SRTP without authentication, so that every packet reaches the cipher and the jitter
// buffer.
#include "fuzz/support/rtp_session.h"
#include "lib/wire/reader.h"

namespace {

constexpr size_t kMaxPackets = 32;
constexpr uint8_t kSrtp = 0x01;
constexpr uint8_t kWholePayloads = 0x02;
constexpr uint8_t kDtmfPayloadType = 101;
constexpr uint32_t kFrameSamples = 80;  // 10 ms

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  wire::Reader in{ByteView{data, size}};
  const uint8_t settings = in.u8();
  if (!in.ok()) return 0;

  rtp_session_params params;
  params.payload_type_changed = [](uint8_t) {};
  params.ssrc_changed = [](uint32_t) {};
  const RtpSessionPtr session = fuzz::NewRtpSession(std::move(params), settings & kSrtp, 7, 1);
  rtp_session_set_payloadtype(*session, 8);
  rtp_session_enable_payloadtype(*session, 0);
  rtp_session_enable_payloadtype(*session, 18);
  rtp_session_set_dtmf_payloadtype(
      *session, [](const rtp_dtmf_event&) {}, kDtmfPayloadType);
  rtp_session_set_framesize(*session, settings & kWholePayloads ? 0 : kFrameSamples);

  uint32_t now = 0;
  for (size_t count = 0; count < kMaxPackets && !in.empty(); ++count) {
    now += in.be16();
    const uint16_t length = in.be16();
    const ByteView bytes = in.bytes(std::min<size_t>(length, in.remaining()));
    if (!in.ok()) break;
    rtp_session_handle_packet(*session, kRtpComponent, now, fuzz::PacketOf(bytes),
                              static_cast<uint32_t>(count));
    for (int frame = 0; frame < 4; ++frame) (void)rtp_session_recv(*session, now + frame * kFrameSamples);
  }
  (void)rtp_session_get_stats(*session);
  (void)rtp_session_data(*session);
  return 0;
}
