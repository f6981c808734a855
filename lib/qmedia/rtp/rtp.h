// One RTP stream in each direction with its RTCP: sending, the jitter buffer, SRTP and statistics.
//
// A session knows nothing of sockets or clocks. Packets leave through a callback, and `now` is the user's
// media clock in samples. It belongs to one thread at a time, and nothing that is done per packet allocates.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "lib/qice/packet.h"
#include "lib/qmedia/rtp/srtp.h"
#include "lib/qmedia/rtp/statistics.h"

inline constexpr uint32_t kRtpComponent = 1;
inline constexpr uint32_t kRtcpComponent = 2;

struct rtp_jitter_params {
  double alpha = 0.9999;  // smoothing of the playout estimate
  double beta0 = 0.0;     // smoothing of its deviation while that grows
  double beta1 = 0.99;    // and while it shrinks
  double delta = 1.2;     // the delay aimed at, in deviations
  uint32_t min = 80;      // and its bounds, in samples
  uint32_t max = 8000;
};

struct rtp_dtmf_event {
  uint8_t event;
  uint16_t duration;
  bool marker = false;  // the first packet of the event
  bool end = false;
};

struct rtp_session_params {
  std::function<bool(uint32_t component, const packet& pkt)> send;
  // Optional. They are called when a packet that differs from the one before is about to be played.
  std::function<void(uint8_t payload_type)> payload_type_changed;
  std::function<void(uint32_t ssrc)> ssrc_changed;
  uint32_t receive_offset = 0;  // of the peer's timestamps from `now`; 0: learn it
  rtp_jitter_params jitter;
  bool ssrc_change_keeps_sync = false;
};

using rtp_dtmf_callback = std::function<void(const rtp_dtmf_event&)>;

struct rtp_session;
void rtp_session_destroy(rtp_session* session);
struct RtpSessionDeleter {
  void operator()(rtp_session* session) const { rtp_session_destroy(session); }
};
using RtpSessionPtr = std::unique_ptr<rtp_session, RtpSessionDeleter>;

RtpSessionPtr rtp_session_new(rtp_session_params params);

// Forgets the incoming stream.
void rtp_session_reset(rtp_session& session, uint32_t receive_offset, uint32_t send_roc,
                       uint32_t receive_roc);

// With SRTP the payload is encrypted where it lies.
void rtp_session_send(rtp_session& session, uint32_t timestamp, MutableBytes payload);
void rtp_session_send_dtmf(rtp_session& session, uint32_t timestamp, uint8_t payload_type,
                           const rtp_dtmf_event& event);
bool rtp_session_send_rtcp(rtp_session& session, uint32_t timestamp, bool bye);

// Of two copies of a packet, the one with the larger tag is kept.
void rtp_session_handle_packet(rtp_session& session, uint32_t component, uint32_t now, PacketPtr pkt,
                               uint32_t arrival_tag = 0);

// The frame to play now, or nothing. It is valid until the session is used again.
ByteView rtp_session_recv(rtp_session& session, uint32_t now);

// Every payload type that is set is also accepted from then on, unless it is above 127.
void rtp_session_set_payloadtype(rtp_session& session, uint8_t payload_type);
void rtp_session_enable_payloadtype(rtp_session& session, uint8_t payload_type);
// None: every packet is audio.
void rtp_session_set_dtmf_payloadtype(rtp_session& session, rtp_dtmf_callback callback,
                                      std::optional<uint8_t> payload_type);

// Bytes for each rtp_session_recv; 0 gives whole payloads.
void rtp_session_set_framesize(rtp_session& session, size_t bytes);
void rtp_session_set_jitter_control(rtp_session& session, uint32_t min, uint32_t max);
void rtp_session_set_ssrc(rtp_session& session, uint32_t ssrc);
void rtp_session_set_seqno(rtp_session& session, uint16_t sequence);
// Sets the marker bit of the next audio packet.
void rtp_session_mark(rtp_session& session);
void rtp_session_set_cname(rtp_session& session, std::optional<std::string> cname);
const std::optional<std::string>& rtp_session_get_cname(const rtp_session& session);

// When this fails the session neither sends nor plays, rather than doing so in clear.
bool rtp_session_srtp_enable(rtp_session& session, const srtp_params& send, const srtp_params& receive);
void rtp_session_srtp_disable(rtp_session& session);
// Lets the next new source start counting its packets afresh.
void rtp_session_allow_srtp_reset(rtp_session& session);

// How long the session has existed.
std::chrono::milliseconds rtp_session_time(const rtp_session& session);
rtp_transfer_state rtp_session_data(const rtp_session& session);
// Samples in each received packet.
uint32_t rtp_session_get_packet_ts(const rtp_session& session);
rtp_statistics rtp_session_get_stats(rtp_session& session);
rtcp_statistics rtp_session_get_rtcp_stats(const rtp_session& session);

// A trace line is written when both levels exceed its own: 0 invalid packets and sync, 1 gaps, 2 every
// packet.
void rtp_session_set_debug_level(rtp_session& session, int level);
void rtp_set_log_level(int level);
