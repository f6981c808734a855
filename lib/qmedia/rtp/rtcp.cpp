// RTCP: the reports that a session sends, and what it learns from the peer's.
#include <algorithm>

#include "lib/qmedia/rtp/session.h"
#include "lib/qsf/timer.h"
#include "lib/wire/reader.h"
#include "lib/wire/writer.h"

namespace rtp {
namespace {

constexpr uint64_t kNtpSecondsAt1970 = 2208988800;
// The report block holds this count in 24 signed bits.
constexpr int32_t kMaxCumulativeLost = 0x7FFFFF;
constexpr uint8_t kCnameItem = 1;
constexpr size_t kMaxItemSize = 255;
// Room enough for the largest case: 52 bytes of sender report with one block and 268 of source
// description with the longest name.
constexpr size_t kMaxCompoundSize = 512;

uint64_t NtpNow() {
  const uint64_t ms = GetTime().count();
  // Seconds in the upper half, the fraction of a second in the lower: 500 ms becomes 0x80000000.
  // The shift comes before the division, or the fraction would be cut to 0.
  return (ms / 1000 + kNtpSecondsAt1970) << 32 | ((ms % 1000) << 32) / 1000;
}

// In 1/65536 s.
uint32_t MiddleBits(uint64_t ntp_time) { return static_cast<uint32_t>(ntp_time >> 16); }

// `body_size` is what follows the SSRC.
RtcpStart Start(const rtp_session& session, RtcpType type, uint8_t count, size_t body_size) {
  // The added word is the SSRC, as the length leaves out only the header. A sender report with one
  // block has a body of 44 bytes and so a length of 12. `body_size` must be a multiple of 4.
  return {{static_cast<uint8_t>(kVersion2 | count), type, static_cast<uint16_t>(body_size / kWordSize + 1)},
          session.sender.ssrc};
}

// Also closes the reporting interval.
ReportBlock NextReportBlock(rtp_session& session, uint64_t ntp_now) {
  Source& source = session.source;
  const uint32_t expected = source.expected();
  const int32_t lost = std::clamp(static_cast<int32_t>(expected - source.received), -kMaxCumulativeLost - 1,
                                  kMaxCumulativeLost);
  // Each exchange leaves the present total as the base of the next interval, so this may run only
  // once for each report sent.
  const int64_t interval_expected = expected - std::exchange(source.expected_at_report, expected);
  const int64_t interval_received =
      source.received - std::exchange(source.received_at_report, source.received);
  // An interval in which nothing was expected, or duplicates outweigh the losses, counts as no
  // loss, which also avoids a division by zero. 50 expected and 45 received give 0.1, sent as 25
  // of 256.
  const double interval_loss = interval_expected > interval_received
                                   ? static_cast<double>(interval_expected - interval_received) /
                                         static_cast<double>(interval_expected)
                                   : 0;

  rtcp_incoming_statistics& incoming = session.rtcp_stats.incoming;
  incoming.lost = std::max(lost, 0);  // duplicates can make it negative
  incoming.lost_rate = expected > 0 ? static_cast<double>(incoming.lost) / expected : 0;
  // The maximum follows single intervals, while `lost_rate` covers the whole time since sync.
  incoming.lost_rate_max = std::max(incoming.lost_rate_max, interval_loss);

  const auto& last_sr = session.last_sender_report;
  return {
      .ssrc = session.last_received.ssrc,
      .fraction_lost = static_cast<uint8_t>(std::min(interval_loss * 256, 255.0)),
      .cumulative_lost = lost,
      .highest_sequence = source.cycles + source.highest_sequence,
      .jitter = session.jitter_meter.jitter(),
      .last_sr = last_sr ? last_sr->sent : 0,
      .delay_since_last_sr = last_sr ? MiddleBits(ntp_now) - last_sr->arrived : 0,
  };
}

void WriteSenderReport(wire::Writer& out, rtp_session& session, uint32_t timestamp) {
  // The counts of `source` start at sync, so without it there is nothing to report. The count in
  // the header, the size and the block written below must agree.
  const uint8_t blocks = session.playout.synced ? 1 : 0;
  const uint64_t ntp_now = NtpNow();
  out.record(Start(session, kSenderReport, blocks, sizeof(SenderInfo) + blocks * sizeof(ReportBlock)));
  out.record(SenderInfo{ntp_now, timestamp, session.stats.sent_packets, session.stats.sent_octets});
  if (blocks > 0) out.record(NextReportBlock(session, ntp_now));
}

void WriteSourceDescription(wire::Writer& out, const rtp_session& session, std::string_view cname) {
  cname = cname.substr(0, kMaxItemSize);
  const size_t item_size = 2 + cname.size();
  // A name of 5 characters makes an item of 7 bytes and takes 1 zero; one of 6 makes 8 bytes and
  // takes 4.
  const size_t zeros = kWordSize - item_size % kWordSize;  // at least one, which ends the list
  out.record(Start(session, kSourceDescription, 1, item_size + zeros));
  out.u8(kCnameItem).u8(static_cast<uint8_t>(cname.size())).chars(cname).fill(zeros);
}

void TakeReportBlock(rtcp_outgoing_statistics& outgoing, const ReportBlock& block) {
  outgoing.lost = std::max<int32_t>(block.cumulative_lost, 0);
  outgoing.lost_rate_max = std::max(outgoing.lost_rate_max, block.fraction_lost / 255.0);
  outgoing.jitter = block.jitter;
  outgoing.jitter_max = std::max(outgoing.jitter_max, outgoing.jitter);
  // A zero `last_sr` means that the peer has had no sender report from here yet, so there is no
  // departure to measure from.
  if (block.last_sr == 0 || block.delay_since_last_sr == 0) return;

  // On a short path the rounding of the two clocks can make it come out just below zero.
  const int64_t round_trip = TimestampDiff(MiddleBits(NtpNow()), block.last_sr + block.delay_since_last_sr);
  // From 1/65536 s to milliseconds: 3277 becomes 50. The product needs the 64 bits.
  outgoing.round_trip = static_cast<uint32_t>((std::max<int64_t>(round_trip, 0) * 1000) >> 16);
  outgoing.round_trip_max = std::max(outgoing.round_trip_max, outgoing.round_trip);
}

void ReadReport(rtp_session& session, const RtcpHeader& header, ByteView body) {
  wire::Reader in{body};
  in.be32();  // the reporter's SSRC
  if (header.type == kSenderReport) {
    const auto info = in.record<SenderInfo>();
    // The peer's time is kept to be echoed in the next report block, and the local arrival time to
    // work out the delay sent with it.
    if (in.ok()) session.last_sender_report = {MiddleBits(info.ntp_time), MiddleBits(NtpNow())};
  }
  for (int count = header.flags & RtcpHeader::kCountMask; count > 0; --count) {
    const auto block = in.record<ReportBlock>();
    // The count comes from the peer and may promise more blocks than the body holds; `ok` keeps
    // those out. Blocks about other sources are passed over.
    if (in.ok() && block.ssrc == session.sender.ssrc) TakeReportBlock(session.rtcp_stats.outgoing, block);
  }
}

}  // namespace

void ReceiveRtcp(rtp_session& session, MutableBytes compound) {
  const auto* first = wire::View<RtcpHeader>(compound);
  if (!first) return RTP_TRACE(session, kTraceErrors, "Invalid RTCP packet length");
  if ((first->flags & kVersionMask) != kVersion2)
    return RTP_TRACE(session, kTraceErrors, "Invalid RTCP version");
  // The first header can be checked before this because SRTCP leaves it in clear; everything after
  // it is read from `plain`.
  const auto plain = session.srtp.enabled ? srtcp_unprotect(*session.srtp.receive, compound) : compound;
  if (!plain) {
    ++session.stats.auth_failures;
    return;
  }

  for (wire::Reader in{*plain}; !in.empty();) {
    const auto header = in.record<RtcpHeader>();
    // A length of 0 still uses up the header, so the loop moves on. Reports ahead of a bad length
    // have already been taken in.
    const ByteView body = in.bytes(kWordSize * header.length);
    if (!in.ok()) return RTP_TRACE(session, kTraceErrors, "Bad RTCP length header");
    switch (header.type) {
      case kSenderReport:
      case kReceiverReport: ReadReport(session, header, body); break;
      case kSourceDescription:
      case kBye: break;
      default: RTP_TRACE(session, kTracePackets, "RTCP %d", header.type);
    }
  }
}

}  // namespace rtp

bool rtp_session_send_rtcp(rtp_session& session, uint32_t timestamp, bool bye) {
  // Without a sending context nothing leaves, rather than a report in clear.
  if (session.srtp.enabled && !session.srtp.send) return false;
  Octets<rtp::kMaxCompoundSize> buffer;
  wire::Writer out{buffer};
  // Closes the reporting interval when in sync, even if `send` then returns false.
  rtp::WriteSenderReport(out, session, timestamp);
  if (bye) {
    out.record(rtp::Start(session, rtp::kBye, 1, 0));
  } else if (session.cname) {
    rtp::WriteSourceDescription(out, session, *session.cname);
  }

  const MutableBytes compound = MutableBytes{buffer}.first(out.size());
  packet pkt = packet_init(compound);
  SrtpTrailer trailer;
  if (session.srtp.send) packet_append(pkt, srtcp_protect(*session.srtp.send, compound, trailer));
  return session.params.send(kRtcpComponent, pkt);
}
