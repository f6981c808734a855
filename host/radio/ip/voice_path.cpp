/*
 * Carries the voice of one connection between a handset's callbacks and an RTP peer. The
 * constructor binds a UDP port, and Connect then sets the peer and the keys and starts the timer.
 * From there on the timer paces the outgoing packets, while the socket's handler unpacks the
 * incoming ones as they arrive.
 */
#include "host/radio/ip/voice_path.h"

#include <cerrno>

#include "lib/qmedia/rtp/format.h"
#include "lib/qsockaddr/socket.h"
#include "lib/wire/writer.h"

namespace radio {
namespace {

constexpr uint8_t kG726PayloadType = 2;
constexpr auto kPacketTime = 20ms;
constexpr size_t kCodesPerMillisecond = 8;
// 20 ms at 8 codes each make 160 codes, which fill 80 octets of payload.
constexpr size_t kCodesPerPacket = kPacketTime.count() * kCodesPerMillisecond;

// After a longer pause of the program, or a jump of the clock, the packets that are due are not made up for.
constexpr auto kMaxLag = 200ms;

// The RFP path of SRTP has neither a tag nor an MKI.
std::unique_ptr<srtp_context> NewSrtp(const ProtobufCBinaryData& key, uint32_t roc) {
  srtp_params params{.authenticate = false};
  // An empty key means plain RTP in this direction, which the callers see as a null context.
  if (wire::CopyBytes(pb::BytesOf(key), params.master_key) == 0) return nullptr;
  std::unique_ptr<srtp_context> context = srtp_init(params);
  srtp_set_roc(*context, roc);
  return context;
}

}  // namespace

VoicePath::VoicePath(const SockAddr& lowest, Handset handset)
    : handset_(std::move(handset)), ssrc_(static_cast<uint32_t>(random())) {
  // The port is counted in 32 bits, so that the step past 65534 ends the loop instead of wrapping
  // round. An error other than a port in use ends it too, as it would not go away with the next
  // port; the path then stays closed.
  for (uint32_t port = lowest.port(); port < UINT16_MAX; port += 2) {
    address_ = lowest.WithPort(port);
    socket_ = BindUdp(address_);
    if (socket_ || errno != EADDRINUSE) break;
  }
  if (socket_)
    readable_ = RegisterIOHandler(
        socket_.get(), EPOLLIN, [this](uint32_t) { OnReadable(); }, "RTP");
}

void VoicePath::Connect(const Rfp__UplaneCon& message) {
  peer_ = rfp_link::RfpPbToSockAddr(message.address);
  ts_offset_ = message.ts_offset;
  send_srtp_ = NewSrtp(message.send_key, message.send_roc);
  receive_srtp_ = NewSrtp(message.recv_key, message.recv_roc);
  next_packet_ = GetClock() + kPacketTime;
  // The timer also marks the path as connected: OnReadable drops what comes in before it exists.
  tick_ = NewTimeout([this] { OnTick(); }, kPacketTime);
}

void VoicePath::Describe(Rfp__UplaneRTPDataCfm& cfm) const {
  PB_SET(cfm, ts_offset, ts_offset_);
  if (send_srtp_) PB_SET(cfm, send_roc, srtp_get_roc(*send_srtp_));
  if (receive_srtp_) PB_SET(cfm, recv_roc, srtp_get_roc(*receive_srtp_));
}

void VoicePath::OnTick() {
  const auto now = GetClock();
  // With a packet due at 1000 ms, a tick at 1045 sends those of 1000, 1020 and 1040 and waits 15
  // ms for 1060. A tick at 1300 is 300 ms late, so it sends one packet and counts on from 1300.
  if (now - next_packet_ > kMaxLag) next_packet_ = now;
  for (; next_packet_ <= now; next_packet_ += kPacketTime) SendPacket();
  StartTimer(tick_, next_packet_ - now);
}

// The first of two codes is in the high half of their octet.
void VoicePath::SendPacket() {
  Octets<kCodesPerPacket> codes;
  handset_.record(codes);
  Octets<kCodesPerPacket / 2> payload;
  for (size_t i = 0; i < payload.size(); ++i) payload[i] = codes[2 * i] << 4 | (codes[2 * i + 1] & 0x0F);

  // The timestamp follows the time at which the packet was due, not the time of sending, so
  // packets sent in one burst are still 160 apart.
  const rtp::Header header{
      .flags = rtp::kVersion2,
      .type = kG726PayloadType,
      .sequence = sequence_++,
      .timestamp = static_cast<uint32_t>(next_packet_.count() * kCodesPerMillisecond + ts_offset_),
      .ssrc = ssrc_};
  SrtpTrailer trailer;
  // Works on the payload in place, so it has to come before the packet is put together.
  if (send_srtp_) srtp_protect(*send_srtp_, wire::BytesOf(header), payload, trailer);
  const Bytes packet = wire::Writer{}.record(header).bytes(payload).ToBytes();
  sendto(socket_.get(), packet.data(), packet.size(), 0, peer_.native(), q_sockaddr_len(peer_));
}

void VoicePath::OnReadable() {
  Octets<1500> buffer;
  // Reads until recv fails, so one wake-up takes all the waiting packets. An empty datagram does
  // not end the loop.
  for (ssize_t size = 0; (size = recv(socket_.get(), buffer.data(), buffer.size(), 0)) >= 0;) {
    const MutableBytes packet = std::span{buffer}.first(size);
    const auto* header = wire::View<rtp::Header>(packet);
    if (!tick_ || !header || header->flags != rtp::kVersion2 || header->payload_type() != kG726PayloadType)
      continue;
    const MutableBytes payload = packet.subspan(sizeof(*header));
    // Decrypts in place; a packet that fails is dropped without a sound being played.
    if (receive_srtp_ && !srtp_unprotect(*receive_srtp_, wire::BytesOf(*header), payload)) continue;
    wire::Writer codes;
    // The reverse of the packing in SendPacket: 0x3A becomes the codes 3 and 10.
    for (const uint8_t pair : payload) codes.u8(pair >> 4).u8(pair & 0x0F);
    handset_.play(codes.view());
  }
}

}  // namespace radio
