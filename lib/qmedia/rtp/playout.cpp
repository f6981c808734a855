// The playing end of the jitter buffer: which bytes, if any, belong to this tick.
#include <algorithm>
#include <cmath>

#include "lib/qmedia/rtp/session.h"

namespace rtp {
namespace {

// Events go to the callback as the queue reaches them, so a repeated end packet under a new
// sequence number is reported again, and `marker` and `end` are what the user has to tell them
// apart. The volume bits are not passed on.
void DeliverEvent(const rtp_session& session, const ReceivedPacket& packet) {
  const auto* event = wire::View<TelephoneEvent>(packet.payload);
  if (!event || !session.on_dtmf) return;
  session.on_dtmf(
      {event->event, event->duration, packet.header.marker(), (event->flags & TelephoneEvent::kEnd) != 0});
}

// A late packet raises the delay, which can bring its time round again after its successor has been played.
bool WasOvertaken(const Playout& playout, const Header& header) {
  const auto& played = playout.last_played;
  // Both counters must be no newer. After 100/16000 was played, 99/15840 is overtaken but 99/16160
  // is not.
  return played && SequenceDiff(header.sequence, played->sequence) <= 0 &&
         TimestampDiff(header.timestamp, played->timestamp) <= 0;
}

// Learns from the distance to the packet before it what was lost and how long packets are.
void Examine(rtp_session& session, const Header& header) {
  const auto previous = std::exchange(session.playout.last_examined, header);
  if (!previous) return;
  const int distance = SequenceDiff(header.sequence, previous->sequence);
  if (distance > 1) session.loss_runs.Lost(distance - 1);
  // A packet that is still too early stays queued and comes back here next tick at distance 0,
  // which must not reach the division. A marker opens a new stretch of speech, so the silence
  // before it would pass for packet length.
  if (distance == 0 || header.marker()) return;
  // Dividing by the distance spreads the step over lost packets: 10/1600 after 7/1120 gives 480 /
  // 3 = 160. The 64 bits also hold the quotient of the lowest 32-bit value and -1.
  const int64_t step = int64_t{TimestampDiff(header.timestamp, previous->timestamp)} / distance;
  if (step <= 0 || step == session.packet_step) return;
  session.packet_step = static_cast<uint32_t>(step);
  RTP_TRACE(session, kTraceGaps, "packet_ts changed: head=%u packet_ts=%u", header.timestamp.value(),
            session.packet_step);
}

// Works through the queue up to the audio packet that covers `point`.
std::optional<ReceivedPacket> TakeDuePacket(rtp_session& session, uint32_t point) {
  JitterQueue& queue = session.queue;
  const Playout& playout = session.playout;
  while (!queue.empty()) {
    const Header header = queue.oldest().header;
    // Events skip the timing test below, since their timestamp stays at the start of the event and
    // would soon look too old.
    if (IsTelephoneEvent(session, header)) {
      DeliverEvent(session, queue.TakeOldest());
      continue;
    }
    const bool overtaken = WasOvertaken(playout, header);
    // An overtaken packet would set `last_examined` back and make the next one look like a gap.
    if (!overtaken) Examine(session, header);
    // Signed 64 bits keep the comparison with the unsigned `packet_step` right for negative ages.
    // With a step of 160 and `point` 1080, a packet at 1000 is played, one at 920 is dropped and
    // one at 1100 waits in the queue.
    const int64_t age = TimestampDiff(point, header.timestamp);
    if (overtaken || age >= session.packet_step) {
      RTP_TRACE(session, kTraceGaps, "dropped: timestamp=%u head=%u sync=%d", point, header.timestamp.value(),
                playout.synced);
      ++session.stats.dropped;
      // It did arrive, but for the listener it is as good as lost.
      session.loss_runs.Lost(1);
      queue.TakeOldest();
    } else if (age < 0) {
      RTP_TRACE(session, kTraceGaps, "missing: timestamp=%u d=%f v=%f", point, playout.estimate,
                playout.deviation);
      ++session.stats.missing;
      return std::nullopt;
    } else {
      session.loss_runs.Received();
      return queue.TakeOldest();
    }
  }
  RTP_TRACE(session, kTraceGaps, "notfound: timestamp=%u", point);
  ++session.stats.not_found;
  return std::nullopt;
}

// Comes before the payload is cut into frames, because the user may answer with another frame size.
void Announce(rtp_session& session, const Header& header) {
  const rtp_session_params& user = session.params;
  rtcp_incoming_statistics& incoming = session.rtcp_stats.incoming;
  incoming.payload_type = header.payload_type();
  // The exchange stands first so that the new type is remembered even when no callback is set.
  if (std::exchange(session.announced_payload_type, header.payload_type()) != header.payload_type() &&
      user.payload_type_changed) {
    user.payload_type_changed(header.payload_type());
  }
  if (std::exchange(incoming.ssrc, header.ssrc) != header.ssrc && user.ssrc_changed)
    user.ssrc_changed(header.ssrc);
}

// Nothing when the current packet has no whole frame left.
ByteView NextFrame(rtp_session& session) {
  Playout& playout = session.playout;
  const ByteView rest = playout.current.payload.subspan(playout.current_offset);
  // The test for empty matters at frame size 0, where no remainder is too short.
  if (rest.empty() || rest.size() < session.frame_size) return {};
  const ByteView frame = session.frame_size == 0 ? rest : rest.first(session.frame_size);
  playout.current_offset += frame.size();
  // `FollowStream` gives up the sync when too many packets arrive without this being reset.
  playout.packets_since_delivery = 0;
  return frame;
}

void ReleaseCurrent(rtp_session& session) {
  Playout& playout = session.playout;
  const size_t size = playout.current.payload.size();
  // 330 bytes in frames of 160 leave 10 over and count as bad. With no current packet both sides
  // are 0.
  if (playout.current_offset != size) {
    RTP_TRACE(session, kTraceErrors, "rtp_session_recv: bad packet size: size=%zu leftover=%zu", size,
              size - playout.current_offset);
    ++session.stats.bad;
  }
  playout.current = {};
  playout.current_offset = 0;
}

}  // namespace

uint32_t DueTimestamp(const rtp_session& session, uint32_t now) {
  const rtp_jitter_params& jitter = session.params.jitter;
  const Playout& playout = session.playout;
  const double delay =
      std::min<double>(std::max<double>(jitter.delta * playout.deviation, jitter.min), jitter.max);
  // The rounded value may be negative; its cast wraps, and so does the sum, which comes out right.
  // With `now` 1000, offset 5000, estimate -10 and delay 120 the result is 5870.
  return now + playout.offset + static_cast<uint32_t>(std::llround(playout.estimate - delay));
}

}  // namespace rtp

ByteView rtp_session_recv(rtp_session& session, uint32_t now) {
  rtp::Playout& playout = session.playout;
  session.last_recv_time = now;
  if (!playout.synced) return {};

  // What is left of the current packet goes first, so one packet can serve several ticks.
  if (const ByteView frame = rtp::NextFrame(session); !frame.empty()) return frame;
  rtp::ReleaseCurrent(session);
  if (session.queue.empty()) {
    ++session.stats.underflows;
    return {};
  }
  // Half a step makes the choice fall on the nearest packet: with a step of 160, one at 1000 is
  // taken for due times from 920 to 1079.
  auto packet = rtp::TakeDuePacket(session, rtp::DueTimestamp(session, now) + session.packet_step / 2);
  if (!packet) return {};
  // Set even if the payload proves too short for a frame, so that older packets still count as
  // overtaken.
  playout.last_played = packet->header;
  rtp::Announce(session, packet->header);
  if (packet->payload.size() < session.frame_size) return {};
  playout.current = std::move(*packet);
  return rtp::NextFrame(session);
}
