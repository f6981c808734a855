// fuzz options: -max_len=4096
// A stream of RTP packets from a peer, received by a media session and played out as its jitter buffer plays.
//
// The input is a byte of settings and then packets, each after the samples that passed since the one before
// (2 bytes) and its length (2 bytes), both big-endian. The settings choose the frame size and whether the
// session decrypts SRTP without authentication, so that every packet reaches the cipher and the jitter
// buffer.
#include <algorithm>

#include "lib/qmedia/rtp/rtp.h"
#include "lib/wire/reader.h"

namespace {

constexpr size_t kMaxPackets = 32;
constexpr uint8_t kSrtp = 0x01;
constexpr uint8_t kWholePayloads = 0x02;
constexpr uint8_t kDtmfPayloadType = 101;
constexpr uint32_t kFrameSamples = 80;  // 10 ms

void EnableSrtp(rtp_session& session) {
  srtp_params params;
  for (size_t i = 0; i < params.master_key.size(); ++i)
    params.master_key[i] = static_cast<uint8_t>(i * 7 + 1);
  params.authenticate = false;
  rtp_session_srtp_enable(session, params, params);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  wire::Reader in{ByteView{data, size}};
  const uint8_t settings = in.u8();
  if (!in.ok()) return 0;

  rtp_session_params params;
  params.send = [](uint32_t, const packet&) { return true; };
  params.payload_type_changed = [](uint8_t) {};
  params.ssrc_changed = [](uint32_t) {};
  const RtpSessionPtr session = rtp_session_new(std::move(params));
  rtp_session_set_payloadtype(*session, 8);
  rtp_session_enable_payloadtype(*session, 0);
  rtp_session_enable_payloadtype(*session, 18);
  rtp_session_set_dtmf_payloadtype(
      *session, [](const rtp_dtmf_event&) {}, kDtmfPayloadType);
  rtp_session_set_framesize(*session, settings & kWholePayloads ? 0 : kFrameSamples);
  if (settings & kSrtp) EnableSrtp(*session);

  uint32_t now = 0;
  for (size_t count = 0; count < kMaxPackets && !in.empty(); ++count) {
    now += in.be16();
    const uint16_t length = in.be16();
    const ByteView bytes = in.bytes(std::min<size_t>(length, in.remaining()));
    if (!in.ok()) break;
    PacketPtr pkt = packet_new(static_cast<uint32_t>(bytes.size()));
    std::copy(bytes.begin(), bytes.end(), packet_buffer(*pkt).begin());
    packet_set_data_len(*pkt, bytes.size());
    rtp_session_handle_packet(*session, kRtpComponent, now, std::move(pkt), static_cast<uint32_t>(count));
    for (int frame = 0; frame < 4; ++frame) (void)rtp_session_recv(*session, now + frame * kFrameSamples);
  }
  (void)rtp_session_get_stats(*session);
  (void)rtp_session_data(*session);
  return 0;
}
