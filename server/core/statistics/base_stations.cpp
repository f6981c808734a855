// Counting what happens on the base stations: connections, busy periods, handovers and faults.
#include <algorithm>

#include "lib/qsf/signal.h"
#include "proto/signal/statistics.h"
#include "server/apps/apps.h"
#include "server/core/identity.h"
#include "server/core/statistics/counters.h"
#include "server/rfp/rfp.h"

using core::RfpRecord;
using core::statistics;

namespace {

constexpr uint8_t kWiredRfpChannels = 4;

// The longest period of each class but the last.
constexpr std::chrono::seconds kBusyPeriodLimits[] = {3s, 8s, 15s, 45s, 120s, 300s};

// In minutes.
constexpr uint32_t kRestForEachPeriod = 10;
constexpr uint32_t kLongestRest = 24 * 60;
constexpr uint32_t kRestDecay = 5;

bool IsWired(RfpNo rfp) { return rfp < kWiredRfpCount; }

// A level of 0 means that none was set, and the default applies: 4 channels for a wired RFP,
// GetIpRfpChannelCount() for an IP one.
uint32_t BusyLevel(RfpNo rfp) {
  if (const uint8_t level = statistics().rfp(rfp).busy_level) return level;
  return IsWired(rfp) ? kWiredRfpChannels : GetIpRfpChannelCount();
}

// An IP RFP reports this itself.
void SendRfpBusyInd(RfpNo rfp) {
  auto indication = NewSignal<RfpBusyInd>();
  indication->rfp = rfp;
  SendSignal(std::move(indication), SCM_PROCESS_ID);
}

// To be called after active or busy_level has changed. Only a change of state does anything: at a
// level of 4, the fourth connection starts a busy period, a fifth leaves it running, and the fall
// to three ends it.
void UpdateBusy(RfpNo rfp) {
  RfpRecord& record = statistics().rfp(rfp);
  const bool busy = record.active >= BusyLevel(rfp);
  if (busy == record.busy_since.has_value()) return;
  if (busy) {
    record.busy_since = GetClock();
    ++record.counters.times_busy;
    if (IsWired(rfp)) SendRfpBusyInd(rfp);
  } else {
    const auto period = std::chrono::duration_cast<std::chrono::seconds>(GetClock() - *record.busy_since);
    // The first limit that is not below the period gives its class: 3 s falls in class 0, 4 s in
    // class 1, and 301 s, beyond the last limit, in class 6.
    const auto* limit = std::lower_bound(std::begin(kBusyPeriodLimits), std::end(kBusyPeriodLimits), period);
    ++record.counters.busy_periods[limit - kBusyPeriodLimits];
    record.busy_since.reset();
  }
}

}  // namespace

void AddConnectionSetupToStatistics(RfpNo rfp, uint8_t channel) {
  // Left out before anything is counted, so active stays 0 in the spare record and the matching
  // release is ignored as well.
  if (rfp >= kRfpCount) return;
  RfpRecord& record = statistics().rfp(rfp);
  ++record.counters.connections;
  record.counters.max_simultaneous = std::max(record.counters.max_simultaneous, ++record.active);
  statistics().traffic.AddConnections(+1);
  UpdateBusy(rfp);
  if (IsWired(rfp)) rfp_led_auto(rfp, channel, RfpConnectionChange::kStarted);
}

void AddConnectionReleaseToStatistics(RfpNo rfp, uint8_t channel, bool dropped) {
  RfpRecord& record = statistics().rfp(rfp);
  // A release without a counted set-up stops here. This keeps the unsigned count from wrapping and
  // the connections of the traffic table in step with those of the RFPs.
  if (record.active == 0) return;
  --record.active;
  if (dropped) ++record.counters.dropped;
  statistics().traffic.AddConnections(-1);
  UpdateBusy(rfp);
  if (IsWired(rfp)) rfp_led_auto(rfp, channel, RfpConnectionChange::kEnded);
  if (record.active == 0) NoteRfpIdle(rfp);
}

void AddHandoverToStatistics(Ppid ppid, RfpNo from, RfpNo to, bool completed) {
  core::Statistics& all = statistics();
  all.system.handovers.Count(completed);
  all.handset(ppid).handovers.Count(completed);
  // The totals of the system and the handset include handovers with an RFP out of range; the
  // counts by RFP need both ends.
  if (from >= kRfpCount || to >= kRfpCount) return;
  all.rfp(from).counters.handovers_out.Count(completed);
  all.rfp(from).counters.handovers_to[to].Count(completed);
  all.rfp(to).counters.handovers_in.Count(completed);
  all.rfp(to).counters.handovers_from[from].Count(completed);
}

std::optional<HandoverCounts> GetHandoverStatistics(RfpNo from, RfpNo to) {
  const auto& by_destination = statistics().rfp(from).counters.handovers_to;
  // find() leaves the map as it is, where [] would add an entry for the pair. A pair without
  // handovers gives nullopt, not zeros.
  const auto found = by_destination.find(to);
  if (found == by_destination.end()) return std::nullopt;
  const auto [completed, cancelled] = found->second;
  return HandoverCounts{completed + cancelled, completed, cancelled};
}

void AddRfpSyncErrorToStatistics(RfpNo rfp, uint32_t count) {
  statistics().rfp(rfp).counters.sync_errors += count;
}

void AddRfpResetToStatistics(RfpNo rfp) { ++statistics().rfp(rfp).counters.resets; }

void SetBusyLevelForRFP(RfpNo rfp, uint8_t channels) {
  statistics().rfp(rfp).busy_level = channels;
  UpdateBusy(rfp);
}

void AddRfpBadDataPowerDownToStatistics(RfpNo rfp) {
  if (!IsWired(rfp)) return;
  RfpRecord& record = statistics().rfp(rfp);
  ++record.counters.bad_data_power_downs;
  ++record.bad_data_periods;
  // Worked out afresh from the number of periods, not added to what the decay has left: the third
  // power-down gives 30 minutes, and from the 144th on it stays at 1440.
  record.bad_data_score = std::min(record.bad_data_periods * kRestForEachPeriod, kLongestRest);
}

uint32_t GetRfpBadDataScore(RfpNo rfp) { return statistics().rfp(rfp).bad_data_score; }

// Reads the count that ResetStatistics() leaves alone; the one in counters starts again from zero
// with the rest.
uint32_t GetRfpBadDataPowerDownCount(RfpNo rfp) { return statistics().rfp(rfp).bad_data_periods; }

void DecayRfpBadDataScore(RfpNo rfp) {
  uint32_t& score = statistics().rfp(rfp).bad_data_score;
  // Taking off no more than is left keeps the unsigned score at 0 instead of letting it wrap.
  score -= std::min(score, kRestDecay);
}

void ResetRfpBadDataScore(RfpNo rfp) {
  RfpRecord& record = statistics().rfp(rfp);
  record.bad_data_score = record.bad_data_periods = record.counters.bad_data_power_downs = 0;
}
