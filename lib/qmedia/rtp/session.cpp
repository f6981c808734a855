// An RTP session's life, settings and read-outs, and the sending of RTP.
#include "lib/qmedia/rtp/session.h"

#include <atomic>

#include "lib/qsf/timer.h"

namespace rtp {
namespace {

// Runs the control side of an RTP session: it creates the session, changes its settings, numbers
// and sends outgoing packets, and reads out its state. Audio and DTMF both go out through Send,
// which shares one sequence counter and one SRTP context between them. Incoming packets are only
// sorted by component here and passed on to ReceiveRtp or ReceiveRtcp. Most setters just store
// values in the session record that later packets pick up. A roll-over count given to
// rtp_session_reset needs an SRTP context to hold it, so SRTP has to be enabled first.
std::atomic<int> log_level = 0;

void Send(rtp_session& session, uint8_t payload_type, bool marker, uint32_t timestamp, MutableBytes payload) {
  // Enabled without a context means that key setup failed; the packet is dropped rather than sent
  // unencrypted.
  if (session.srtp.enabled && !session.srtp.send) return;
  // The sequence number is used up even if the send below fails. It wraps from 65535 to 0, which
  // is where srtp_protect raises the roll-over count.
  const Header header{
      .flags = kVersion2,
      .type =
          static_cast<uint8_t>((marker ? Header::kMarker : 0) | (payload_type & Header::kPayloadTypeMask)),
      .sequence = session.sender.next_sequence++,
      .timestamp = timestamp,
      .ssrc = session.sender.ssrc,
  };
  packet pkt = packet_init(payload);
  packet_prepend(pkt, wire::BytesOf(header));
  // The view that srtp_protect returns points into this buffer, so it is declared outside the if
  // and lives until the send is over.
  SrtpTrailer trailer;
  if (session.srtp.send) {
    // Encrypts in place: afterwards the caller's payload buffer holds ciphertext.
    packet_append(pkt, srtp_protect(*session.srtp.send, wire::BytesOf(header), payload, trailer));
  }
  if (!session.params.send(kRtpComponent, pkt)) return;
  ++session.stats.sent_packets;
  // Counts the payload alone, without header, MKI or tag.
  session.stats.sent_octets += payload.size();
}

}  // namespace

// Both levels must lie strictly above the asked one: kTraceGaps (1) needs at least 2 in each. A
// relaxed load is enough, since the value guards no other data.
bool IsTracing(const rtp_session& session, TraceLevel level) {
  return session.trace_level > level && log_level.load(std::memory_order_relaxed) > level;
}

}  // namespace rtp

RtpSessionPtr rtp_session_new(rtp_session_params params) {
  RtpSessionPtr session{new rtp_session{.params = std::move(params), .created = GetClock()}};
  be32 ssrc = 0;
  qcrypt_random_bytes(wire::MutableBytesOf(ssrc));
  session->sender.ssrc = ssrc;
  // Read from the session, because params has been moved from by now. There are no SRTP contexts
  // yet, so the two zero counts go nowhere.
  rtp_session_reset(*session, session->params.receive_offset, 0, 0);
  return session;
}

void rtp_session_destroy(rtp_session* session) { delete session; }

void rtp_session_reset(rtp_session& session, uint32_t receive_offset, uint32_t send_roc,
                       uint32_t receive_roc) {
  // Must come before playout is replaced, which clears synced. With base 65530, highest 5 and one
  // cycle, 65536 + 1 + 5 - 65530 adds 12 packets.
  if (session.playout.synced) session.expected_of_earlier_sources += session.source.expected();
  session.queue.Clear();
  session.playout = {.offset = receive_offset};
  // Only the roll-over count changes; the keys, highest sequence number and replay window stay.
  if (session.srtp.send) srtp_set_roc(*session.srtp.send, send_roc);
  if (session.srtp.receive) srtp_set_roc(*session.srtp.receive, receive_roc);
  session.srtp.allow_reset = true;
}

void rtp_session_send(rtp_session& session, uint32_t timestamp, MutableBytes payload) {
  // The marker goes out once and is then cleared. It starts out true, so the first audio packet
  // carries it.
  rtp::Send(session, session.sender.payload_type, std::exchange(session.sender.marker, false), timestamp,
            payload);
}

void rtp_session_send_dtmf(rtp_session& session, uint32_t timestamp, uint8_t payload_type,
                           const rtp_dtmf_event& event) {
  rtp::TelephoneEvent payload{event.event, event.end ? rtp::TelephoneEvent::kEnd : uint8_t{0},
                              event.duration};
  // Takes the marker from the event, so one pending from rtp_session_mark is kept for the next
  // audio packet.
  rtp::Send(session, payload_type, event.marker, timestamp, wire::MutableBytesOf(payload));
}

void rtp_session_handle_packet(rtp_session& session, uint32_t component, uint32_t now, PacketPtr pkt,
                               uint32_t arrival_tag) {
  if (session.srtp.enabled && !session.srtp.receive) return;
  if (component == kRtpComponent) {
    rtp::ReceiveRtp(session, now, std::move(pkt), arrival_tag);
  } else if (component == kRtcpComponent) {
    rtp::ReceiveRtcp(session, packet_data(*pkt));
  }
}

void rtp_session_set_payloadtype(rtp_session& session, uint8_t payload_type) {
  session.sender.payload_type = payload_type;
  session.announced_payload_type.reset();
  // This only adds a type; those accepted earlier stay accepted.
  rtp_session_enable_payloadtype(session, payload_type);
}

void rtp_session_enable_payloadtype(rtp_session& session, uint8_t payload_type) {
  // Types beyond the bitset are ignored, as indexing past its end would be undefined.
  if (payload_type < session.accepted_types.size()) session.accepted_types[payload_type] = true;
}

void rtp_session_set_dtmf_payloadtype(rtp_session& session, rtp_dtmf_callback callback,
                                      std::optional<uint8_t> payload_type) {
  session.on_dtmf = std::move(callback);
  // Without a type, IsTelephoneEvent matches no packet, since an empty optional equals no number.
  session.dtmf_payload_type = payload_type;
  if (payload_type) rtp_session_enable_payloadtype(session, *payload_type);
}

void rtp_session_set_jitter_control(rtp_session& session, uint32_t min, uint32_t max) {
  session.params.jitter.min = min;
  session.params.jitter.max = max;
}

void rtp_session_set_framesize(rtp_session& session, size_t bytes) { session.frame_size = bytes; }
void rtp_session_set_ssrc(rtp_session& session, uint32_t ssrc) { session.sender.ssrc = ssrc; }
void rtp_session_set_seqno(rtp_session& session, uint16_t sequence) {
  // The SRTP roll-over count is not adjusted. Going back to numbers already sent under the same
  // key, SSRC and count would repeat key stream.
  session.sender.next_sequence = sequence;
}
void rtp_session_mark(rtp_session& session) { session.sender.marker = true; }
void rtp_session_set_cname(rtp_session& session, std::optional<std::string> cname) {
  session.cname = std::move(cname);
}
const std::optional<std::string>& rtp_session_get_cname(const rtp_session& session) { return session.cname; }

namespace {

rtp::Security::Keying KeyingOf(const srtp_params& params) {
  // The MKI is cut as in srtp_init, so two that differ only beyond kSrtpMaxMkiSize count as the
  // same keying.
  return {.master_key = params.master_key,
          .mki = wire::ToBytes(params.mki.first(std::min(params.mki.size(), kSrtpMaxMkiSize))),
          .authenticate = params.authenticate,
          .cipher = params.cipher,
          .scalable = params.scalable};
}

// A fresh context under the same key would start its counters again and so use its key stream twice.
bool Rekey(std::unique_ptr<srtp_context>& context, std::optional<rtp::Security::Keying>& keying,
           const srtp_params& params) {
  const rtp::Security::Keying wanted = KeyingOf(params);
  // A null context is always tried again, even with unchanged keying, so an earlier failure does
  // not stick.
  if (context && keying == wanted) return false;
  context = srtp_init(params);
  keying = wanted;
  return true;
}

}  // namespace

bool rtp_session_srtp_enable(rtp_session& session, const srtp_params& send, const srtp_params& receive) {
  rtp::Security& srtp = session.srtp;
  // Set before the keys are made, so that after a failure packets are dropped in the direction
  // that has no context.
  srtp.enabled = true;
  Rekey(srtp.send, srtp.send_keying, send);
  // The former source's position was counted under the old receive context and means nothing under
  // a new one.
  if (Rekey(srtp.receive, srtp.receive_keying, receive)) srtp.former.reset();
  return srtp.send && srtp.receive;
}

void rtp_session_srtp_disable(rtp_session& session) { session.srtp = {}; }
void rtp_session_allow_srtp_reset(rtp_session& session) { session.srtp.allow_reset = true; }

std::chrono::milliseconds rtp_session_time(const rtp_session& session) {
  return GetClock() - session.created;
}
uint32_t rtp_session_get_packet_ts(const rtp_session& session) { return session.packet_step; }

rtp_transfer_state rtp_session_data(const rtp_session& session) {
  // The offset and the two roll-over counts are what rtp_session_reset takes, and next_sequence is
  // what rtp_session_set_seqno takes.
  return {
      .receive_offset = session.playout.offset,
      .estimate = session.playout.estimate,
      .deviation = session.playout.deviation,
      .next_sequence = session.sender.next_sequence,
      .send_roc = session.srtp.send ? srtp_get_roc(*session.srtp.send) : 0,
      .receive_roc = session.srtp.receive ? srtp_get_roc(*session.srtp.receive) : 0,
  };
}

rtp_statistics rtp_session_get_stats(rtp_session& session) {
  rtp_statistics& stats = session.stats;
  stats.queue_length = session.queue.size();
  stats.estimate = session.playout.estimate;
  stats.deviation = session.playout.deviation;
  stats.srtp = session.srtp.enabled;
  const uint32_t expected = session.expected_of_earlier_sources + session.source.expected();
  // Without sync, the source may already be in the earlier total and would count twice. The
  // comparison keeps the unsigned difference from wrapping. If either test fails, lost keeps its
  // last value.
  if (session.playout.synced && expected >= stats.received_packets)
    stats.lost = expected - stats.received_packets;
  return stats;
}

rtcp_statistics rtp_session_get_rtcp_stats(const rtp_session& session) {
  // Works on a copy, so the figures filled in below are not written back to the session.
  rtcp_statistics stats = session.rtcp_stats;
  stats.incoming.packets = session.stats.received_packets;
  session.jitter_meter.Report(stats.incoming);
  session.loss_runs.Report(session.packet_step, stats.incoming);

  rtcp_outgoing_statistics& outgoing = stats.outgoing;
  outgoing.ssrc = session.sender.ssrc;
  outgoing.payload_type = session.sender.payload_type;
  outgoing.packets = session.stats.sent_packets;
  // With 5 lost of 200 sent the rate is 0.025; with nothing sent the division is skipped.
  if (outgoing.packets > 0) outgoing.lost_rate = static_cast<double>(outgoing.lost) / outgoing.packets;
  return stats;
}

void rtp_session_set_debug_level(rtp_session& session, int level) { session.trace_level = level; }
void rtp_set_log_level(int level) { rtp::log_level = level; }
