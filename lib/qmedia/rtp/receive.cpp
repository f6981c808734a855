// The arrival of RTP: checking a packet, queueing it, and finding and losing sync with its stream.
#include <algorithm>
#include <cmath>

#include "lib/qmedia/rtp/session.h"
#include "lib/wire/reader.h"

namespace rtp {
namespace {

constexpr int kMaxSequenceJump = 200;
constexpr uint32_t kMaxUndelivered = 200;
// Packets behind what has been played, more than so many of them and for longer than so many packets' time
// with nothing newer among them: not stragglers or a replay among the stream's own, but its source starting
// again further back, which is followed.
constexpr uint32_t kMaxLateInARow = 10;
constexpr uint32_t kQuietPackets = 4;
constexpr int32_t kMaxPacketStep = 640;
constexpr uint32_t kSequenceCycle = 0x10000;

// With its list of sources and its extension; nothing unless a payload follows.
std::optional<size_t> HeaderSize(ByteView bytes) {
  wire::Reader in{bytes};
  const auto header = in.record<Header>();
  in.skip(kWordSize * (header.flags & Header::kCsrcCountMask));
  if (header.flags & Header::kExtension) {
    in.be16();  // which extension it is
    in.skip(kWordSize * in.be16());
  }
  if (!in.ok() || in.empty()) return std::nullopt;
  return in.position();
}

ByteView WithoutPadding(const Header& header, ByteView payload) {
  if (!(header.flags & Header::kPadding) || payload.empty()) return payload;
  return payload.first(payload.size() - std::min<size_t>(payload.back(), payload.size()));
}

bool IsNewSource(const rtp_session& session, const Header& header) {
  return header.ssrc != session.last_received.ssrc && !session.params.ssrc_change_keeps_sync;
}

// A new source may count afresh once after each configuration. The source before it keeps its own position,
// so that its stragglers and replays neither pass for new packets nor disturb the new source's count.
std::optional<MutableBytes> Unprotect(rtp_session& session, const Header& header, ByteView header_bytes,
                                      MutableBytes rest) {
  Security& srtp = session.srtp;
  srtp_context& context = *srtp.receive;
  const bool is_former = srtp.former && srtp.former->ssrc == header.ssrc;
  if (!IsNewSource(session, header) || !(is_former || srtp.allow_reset)) {
    return srtp_unprotect(context, header_bytes, rest);
  }

  const srtp_position current =
      std::exchange(context.position, is_former ? srtp.former->position : srtp_position{});
  const auto payload = srtp_unprotect(context, header_bytes, rest);
  if (!payload) {
    context.position = current;
    return std::nullopt;
  }
  srtp.former = {session.last_received.ssrc, current};
  if (!is_former) srtp.allow_reset = false;
  return payload;
}

// SRTP is checked here rather than at playout, so that a forged packet cannot touch the queue or the sync.
std::optional<ReceivedPacket> Admit(rtp_session& session, PacketPtr pkt, uint32_t arrival_tag) {
  const auto refuse = [](uint32_t& counter) {
    ++counter;
    return std::nullopt;
  };
  const MutableBytes bytes = packet_data(*pkt);
  const auto header_size = HeaderSize(bytes);
  if (!header_size) {
    RTP_TRACE(session, kTraceErrors, "Invalid RTP packet length");
    return refuse(session.stats.bad);
  }
  const Header header = *wire::View<Header>(bytes);
  if ((header.flags & kVersionMask) != kVersion2) {
    RTP_TRACE(session, kTraceErrors, "Invalid RTP version");
    return refuse(session.stats.bad);
  }
  if (!session.accepted_types[header.payload_type()]) {
    RTP_TRACE(session, kTraceErrors, "unwanted payload type: %d", header.payload_type());
    return refuse(session.stats.bad);
  }
  std::optional<MutableBytes> payload = bytes.subspan(*header_size);
  if (session.srtp.enabled) payload = Unprotect(session, header, bytes.first(*header_size), *payload);
  if (!payload) {
    RTP_TRACE(session, kTraceErrors, "SRTP authentication failed");
    return refuse(session.stats.auth_failures);
  }
  return ReceivedPacket{std::move(pkt), header, WithoutPadding(header, *payload), arrival_tag};
}

// A packet of the source being played that is no newer than what has been played, by sequence number and
// timestamp: a straggler or a replay. It says nothing of where the stream stands now, and is never played,
// however many come at once, while the stream's own packets still come.
bool IsLate(rtp_session& session, const Header& header, uint32_t now) {
  Playout& playout = session.playout;
  const auto& played = playout.last_played;
  const bool behind = playout.synced && played && played->ssrc == header.ssrc &&
                      SequenceDiff(header.sequence, played->sequence) <= 0 &&
                      TimestampDiff(header.timestamp, played->timestamp) <= 0;
  if (!behind) {
    playout.late_in_a_row = 0;
    playout.fresh_time = now;
    return false;
  }
  ++playout.late_in_a_row;
  const bool gone_back =
      playout.late_in_a_row > kMaxLateInARow &&
      TimestampDiff(now, playout.fresh_time) > int64_t{kQuietPackets} * session.packet_step;
  return !gone_back;
}

void Count(Source& source, uint16_t sequence) {
  ++source.received;
  if (SequenceDiff(sequence, source.highest_sequence) <= 0) return;
  if (sequence < source.highest_sequence) source.cycles += kSequenceCycle;
  source.highest_sequence = sequence;
}

// Counts a packet that continues the stream; any other empties the queue and ends the sync.
void FollowStream(rtp_session& session, const Header& header, uint32_t now) {
  const bool new_source = IsNewSource(session, header);
  const int sequence_diff = SequenceDiff(header.sequence, session.last_received.sequence);
  session.last_received = header;
  const bool jumped = new_source || std::abs(sequence_diff) > kMaxSequenceJump;
  if (!session.playout.synced) {
    if (jumped) session.queue.Clear();
    return;
  }

  // All packets of a telephone event carry the timestamp of its start.
  const int32_t timestamp_diff = TimestampDiff(header.timestamp, DueTimestamp(session, now));
  const bool off_time =
      !IsTelephoneEvent(session, header) && std::abs(int64_t{timestamp_diff}) > session.params.jitter.max;
  if (!jumped && !off_time && session.playout.packets_since_delivery <= kMaxUndelivered) {
    return Count(session.source, header.sequence);
  }

  RTP_TRACE(session, kTraceErrors,
            "sync lost: timestamp_diff=%d seqno_diff=%d ssrc_changed=%d user_recv_difference=%d",
            timestamp_diff, sequence_diff, new_source, TimestampDiff(now, session.last_recv_time));
  if (new_source) session.expected_of_earlier_sources += session.source.expected();
  ++session.stats.sync_losses;
  session.playout = {};
  session.queue.Clear();
}

void Enqueue(rtp_session& session, ReceivedPacket packet) {
  JitterQueue& queue = session.queue;
  if (!session.playout.synced && packet.header.marker()) {
    RTP_TRACE(session, kTraceGaps, "flushed queue: timestamp=%u mark=%d sync=%d",
              packet.header.timestamp.value(), packet.header.marker(), session.playout.synced);
    queue.Clear();
  }
  if (!queue.Insert(std::move(packet))) ++session.stats.duplicates;
  session.stats.queue_max = std::max(session.stats.queue_max, queue.size());
  if (queue.size() > JitterQueue::kCapacity) {
    queue.TakeOldest();
    ++session.stats.overflows;
  }
}

// Playing starts once the queue holds the least delay's worth of packets of a plausible length.
void TrySync(rtp_session& session, uint32_t now) {
  const JitterQueue& queue = session.queue;
  if (queue.size() < 2) return;
  rtp_jitter_params& jitter = session.params.jitter;
  const Header& oldest = queue.oldest().header;
  const Header& newest = queue.newest().header;
  const int32_t span = TimestampDiff(newest.timestamp, oldest.timestamp);
  const int32_t step = span / static_cast<int32_t>(queue.size() - 1);
  if (int64_t{span} < jitter.min || step > kMaxPacketStep) return;

  session.packet_step = step;
  jitter.min = std::min(std::max(jitter.min, session.packet_step), jitter.max);
  if (session.playout.offset == 0) session.playout.offset = newest.timestamp - now;
  session.source = {.base_sequence = oldest.sequence,
                    .highest_sequence = newest.sequence,
                    .cycles = newest.sequence < oldest.sequence ? kSequenceCycle : 0,
                    .received = queue.size()};
  session.playout.synced = true;
  RTP_TRACE(session, kTraceErrors, "sync: recv_timestamp_offset=%d packet_ts=%u",
            static_cast<int32_t>(session.playout.offset), session.packet_step);
}

void UpdateEstimate(rtp_session& session, uint32_t timestamp, uint32_t now) {
  const rtp_jitter_params& jitter = session.params.jitter;
  Playout& playout = session.playout;
  const double lead = TimestampDiff(timestamp, now + playout.offset);
  playout.estimate = jitter.alpha * playout.estimate + (1 - jitter.alpha) * lead;
  const double error = std::abs(playout.estimate - lead);
  const double beta = error <= playout.deviation ? jitter.beta1 : jitter.beta0;
  playout.deviation = beta * playout.deviation + (1 - beta) * error;
  session.stats.estimate_max = std::max(session.stats.estimate_max, std::abs(playout.estimate));
  session.stats.deviation_max = std::max(session.stats.deviation_max, playout.deviation);
}

}  // namespace

void ReceiveRtp(rtp_session& session, uint32_t now, PacketPtr pkt, uint32_t arrival_tag) {
  ++session.stats.received_packets;
  auto packet = Admit(session, std::move(pkt), arrival_tag);
  if (!packet) return;
  const Header header = packet->header;
  RTP_TRACE(session, kTracePackets, "received: seqno=%u timestamp=%u now=%u", header.sequence.value(),
            header.timestamp.value(), now);

  if (IsLate(session, header, now)) {
    RTP_TRACE(session, kTraceGaps, "late: seqno=%u timestamp=%u", header.sequence.value(),
              header.timestamp.value());
    ++session.stats.dropped;
    return;
  }
  ++session.playout.packets_since_delivery;
  FollowStream(session, header, now);
  Enqueue(session, std::move(*packet));
  if (!session.playout.synced) TrySync(session, now);
  if (session.playout.synced && !IsTelephoneEvent(session, header))
    UpdateEstimate(session, header.timestamp, now);
  session.jitter_meter.Add(now - header.timestamp, session.stats.received_packets);
}

}  // namespace rtp
