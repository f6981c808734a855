// What is said of a session when it ends: to the host, to the log, and to the sums over all sessions.
#include <unistd.h>

#include <algorithm>
#include <climits>

#include "lib/qmedia/engine.h"
#include "lib/qsf/log.h"
#include "lib/qsf/text.h"

namespace qmedia {
namespace {

// A session is worth a notice when more than this share of its packets had problems, unless it was very
// short.
constexpr uint64_t kNoticePercent = 1;
constexpr auto kNoticeDuration = 5000ms;

using ull = unsigned long long;

// They outlive a stop of the engine.
struct Sums {
  uint32_t sessions = 0;
  // The totals are 64 bits wide because each adds up 32-bit counters of many sessions and could
  // otherwise wrap.
  ull sent = 0, received = 0, duplicates = 0, dropped = 0, missing = 0, bad = 0, not_found = 0,
      sync_losses = 0, lost = 0, underflows = 0, overflows = 0;
  uint32_t queue_max = 0;
  double estimate_max = 0;
  double deviation_max = 0;
} sums;

// The user is what stands before the '@' of the cname: "4711@host" gives "4711", and a missing
// cname or one without '@' gives "?".
std::string MediaPath(const qmedia_session& session) {
  const std::string cname = session.channel.use->params.cname.value_or("");
  const size_t at = cname.find('@');
  // The buffer starts as "-" followed by zeros, and gethostname may fill all but the last byte, so
  // the text stays terminated even if the name is cut.
  char host[HOST_NAME_MAX + 1] = "-";
  gethostname(host, HOST_NAME_MAX);
  ice_candidate local{.address = SockAddr::Any(AF_INET)};
  ice_candidate remote = local;
  ice_agent_get_selected_candidates(*session.agent, kRtpComponent, local, remote);
  return Format("RTP stat (%s) for user %s. Media path: MR[%s %s] <-> EP[%s]", "Call",
                at == cname.npos ? "?" : cname.substr(0, at).c_str(), host,
                q_sockaddr_to_str(local.address).c_str(), q_sockaddr_to_str(remote.address).c_str());
}

void LogSession(const qmedia_session& session, const rtp_statistics& s) {
  const ull problems = ull{s.dropped} + s.bad + s.lost + s.auth_failures;
  // Gives 0 when nothing was received, which also avoids a division by zero, and when problems
  // outnumber the received packets. 30 problems in 1000 packets give 3.
  const ull percent =
      s.received_packets > 0 && problems <= s.received_packets ? problems * 100 / s.received_packets : 0;
  const auto duration = rtp_session_time(*session.rtp);
  int level = engine->verbose ? kLogInfo : kLogDebug;
  // The percentage is already cut to a whole number, so the notice starts at 2: 199 problems in
  // 10000 packets give 1 and stay at the lower level, 200 give 2.
  if (percent > kNoticePercent && duration > kNoticeDuration) level = kLogNotice;
  LogMessage(
      level,
      "%s channel:%d session:%d duration:%llums packages tx:%u rx:%u problems:%llu %llu%% dropped:%u bad:%u "
      "lost:%u srtp:%c auth_failed:%u",
      MediaPath(session).c_str(), session.channel.id, session.id, static_cast<ull>(duration.count()),
      s.sent_packets, s.received_packets, problems, percent, s.dropped, s.bad, s.lost, s.srtp ? 'Y' : 'N',
      s.auth_failures);
  LogMessage(
      kLogDebug,
      "RTP detail: chan=%d session=%d packages tx:%u rx:%u problems:%llu %llu%% dup=%u drop=%u missing=%u "
      "bad=%u notfound=%u underflow=%u overflow=%u synclost=%u diff=%.0f diff_max=%.0f var=%.0f "
      "var_max=%.0f q=%u q_max=%u srtp=%s auth_fail=%u lost=%u",
      session.channel.id, session.id, s.sent_packets, s.received_packets, problems, percent, s.duplicates,
      s.dropped, s.missing, s.bad, s.not_found, s.underflows, s.overflows, s.sync_losses, s.estimate,
      s.estimate_max, s.deviation, s.deviation_max, s.queue_length, s.queue_max, s.srtp ? "Y" : "N",
      s.auth_failures, s.lost);
}

// Counters add up, while the three maxima keep the highest value that a session has reached. It
// must run once per session, or the session's packets count twice.
void AddToSums(const rtp_statistics& s) {
  ++sums.sessions;
  sums.sent += s.sent_packets;
  sums.received += s.received_packets;
  sums.duplicates += s.duplicates;
  sums.dropped += s.dropped;
  sums.missing += s.missing;
  sums.bad += s.bad;
  sums.not_found += s.not_found;
  sums.sync_losses += s.sync_losses;
  sums.lost += s.lost;
  sums.underflows += s.underflows;
  sums.overflows += s.overflows;
  sums.queue_max = std::max(sums.queue_max, s.queue_max);
  sums.estimate_max = std::max(sums.estimate_max, s.estimate_max);
  sums.deviation_max = std::max(sums.deviation_max, s.deviation_max);
  LogMessage(kLogDebug,
             "Cummulated stats: sessions=%u sent=%llu recv=%llu dup=%llu dropped=%llu missing=%llu bad=%llu "
             "notfound=%llu synclost=%llu lost=%llu underflow=%llu overflow=%llu max_queue=%u max_diff=%f "
             "max_var=%f",
             sums.sessions, sums.sent, sums.received, sums.duplicates, sums.dropped, sums.missing, sums.bad,
             sums.not_found, sums.sync_losses, sums.lost, sums.underflows, sums.overflows, sums.queue_max,
             sums.estimate_max, sums.deviation_max);
}

// Fills in the codec configured for the payload type, the last entry winning if several match, and
// turns times from samples into milliseconds. A jitter of 3 * kSamplesPerMs becomes 3. It divides
// in place, so a second run on the same stream would scale twice.
void CompleteForHost(const qmedia_session& session, rtcp_stream_statistics& stream) {
  for (const qmedia_rtp_map_entry& entry : session.config.rtp_map) {
    if (entry.payload_type == stream.payload_type) stream.codec = entry.codec;
  }
  stream.rate = kSamplesPerMs * 1000;
  stream.jitter /= kSamplesPerMs;
  stream.jitter_max /= kSamplesPerMs;
}

}  // namespace

// Reads the counters once, so that the log and the sums agree. It needs the RTP session and the
// ICE agent, whose selected candidates appear in the log, so it must run before the session is
// destroyed.
void qmedia_log_session_stats(qmedia_session& session) {
  const rtp_statistics stats = rtp_session_get_stats(*session.rtp);
  LogSession(session, stats);
  AddToSums(stats);
}

// Scales a copy, so the RTP session's own figures stay in samples. The deviation and the loss
// durations are converted for the incoming side alone.
rtcp_statistics StatisticsForHost(const qmedia_session& session) {
  rtcp_statistics statistics = rtp_session_get_rtcp_stats(*session.rtp);
  CompleteForHost(session, statistics.incoming);
  CompleteForHost(session, statistics.outgoing);
  statistics.incoming.jitter_sd /= kSamplesPerMs;
  statistics.incoming.burst_loss_duration /= kSamplesPerMs;
  statistics.incoming.gap_loss_duration /= kSamplesPerMs;
  return statistics;
}

}  // namespace qmedia

qmedia_statistics qmedia_get_statistics() {
  return {qmedia::sums.received, static_cast<uint32_t>(qmedia::sums.lost)};
}

void qmedia_reset_statistics() { qmedia::sums = {}; }
