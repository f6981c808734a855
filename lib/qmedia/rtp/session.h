// The record of an RTP session, for the files of this folder.
#pragma once

#include <bitset>
#include <utility>

#include "lib/qmedia/rtp/jitter_queue.h"
#include "lib/qmedia/rtp/quality.h"
#include "lib/qmedia/rtp/rtp.h"
#include "lib/qsf/log.h"
#include "lib/qsf/rtlog.h"

namespace rtp {

enum TraceLevel { kTraceErrors = 0, kTraceGaps = 1, kTracePackets = 2 };

struct Sender {
  uint8_t payload_type = 0;
  uint16_t next_sequence = 0;
  uint32_t ssrc = 0;
  bool marker = true;
};

// The incoming stream as RTCP counts it, since it was last synced.
struct Source {
  uint16_t base_sequence = 0;
  uint16_t highest_sequence = 0;
  uint32_t cycles = 0;  // in multiples of 65536
  uint32_t received = 0;
  uint32_t expected_at_report = 0;
  uint32_t received_at_report = 0;

  uint32_t expected() const { return cycles + 1 + highest_sequence - base_sequence; }
};

// The tie between the peer's timestamps and the local media clock. Losing sync starts it afresh.
struct Playout {
  bool synced = false;
  uint32_t offset = 0;   // of the timestamps from the clock when sync was found
  double estimate = 0;   // how far they have drifted since
  double deviation = 0;  // and how much they scatter around that
  uint32_t packets_since_delivery = 0;
  uint32_t late_in_a_row = 0;  // with no newer packet of the source among them
  uint32_t fresh_time = 0;     // when the last packet that was not late came
  std::optional<Header> last_examined;
  std::optional<Header> last_played;
  ReceivedPacket current;  // being played, if it has a buffer
  size_t current_offset = 0;
};

struct Security {
  struct FormerSource {
    uint32_t ssrc;
    srtp_position position;
  };

  // What a context was made from, so that a re-key that leaves a direction alone keeps its context.
  struct Keying {
    SrtpMasterKey master_key;
    Bytes mki;
    bool authenticate;
    qcrypt::CipherType cipher;
    bool scalable;
    bool operator==(const Keying&) const = default;
  };

  bool enabled = false;
  std::unique_ptr<srtp_context> send;
  std::unique_ptr<srtp_context> receive;
  std::optional<Keying> send_keying;
  std::optional<Keying> receive_keying;
  bool allow_reset = false;
  std::optional<FormerSource> former;
};

struct LastSenderReport {
  uint32_t sent;     // the middle 32 bits of the peer's NTP time
  uint32_t arrived;  // and of ours
};

}  // namespace rtp

struct rtp_session {
  rtp_session_params params;
  std::chrono::milliseconds created{};
  int trace_level = rtp::kTracePackets + 1;
  std::optional<std::string> cname;
  rtp::Sender sender;
  rtp::Security srtp;

  std::bitset<rtp::Header::kPayloadTypeMask + 1> accepted_types;
  std::optional<uint8_t> dtmf_payload_type;
  rtp_dtmf_callback on_dtmf;
  size_t frame_size = 80;

  rtp::JitterQueue queue;
  rtp::Header last_received{};
  rtp::Source source;
  rtp::Playout playout;
  uint32_t packet_step = 0;  // samples in each packet
  uint32_t last_recv_time = 0;
  std::optional<uint8_t> announced_payload_type;

  rtp_statistics stats;
  rtcp_statistics rtcp_stats;
  uint32_t expected_of_earlier_sources = 0;
  std::optional<rtp::LastSenderReport> last_sender_report;
  rtp::JitterMeter jitter_meter;
  rtp::LossRuns loss_runs;
};

namespace rtp {

bool IsTracing(const rtp_session& session, TraceLevel level);

inline bool IsTelephoneEvent(const rtp_session& session, const Header& header) {
  return session.dtmf_payload_type == header.payload_type();
}

// The timestamp that is due at `now`, after the delay that the jitter calls for.
uint32_t DueTimestamp(const rtp_session& session, uint32_t now);

void ReceiveRtp(rtp_session& session, uint32_t now, PacketPtr pkt, uint32_t arrival_tag);
void ReceiveRtcp(rtp_session& session, MutableBytes compound);

}  // namespace rtp

#define RTP_TRACE(session, level, ...) \
  (rtp::IsTracing(session, level) ? _rtlog(kLogDebug, "rtp", __VA_ARGS__) : void())
