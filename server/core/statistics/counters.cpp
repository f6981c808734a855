// The record itself, its reset, and the restart that waits for it to show an idle system.
#include "server/core/statistics/counters.h"

#include <algorithm>

#include "server/admin/admin.h"
#include "server/rfp/rfp.h"

namespace core {

// Built at the first call, which also starts the uptime and the clock of the traffic table.
Statistics& statistics() {
  static Statistics record;
  return record;
}

void Activity::Start() { max_simultaneous = std::max(max_simultaneous, ++current); }

void Activity::End() {
  // An end without a start is ignored, so current cannot wrap and finished does not count it.
  if (current == 0) return;
  --current;
  ++finished;
}

}  // namespace core

using core::statistics;

// Uses the monotonic clock, and ResetStatistics() leaves started alone, so this goes on rising
// through a reset.
std::chrono::seconds GetStatisticsUptime() {
  const auto started = statistics().started;
  return std::chrono::duration_cast<std::chrono::seconds>(GetClock() - started);
}

// Clears what has been counted but keeps what is going on: running activities, active_calls, the
// connections and busy state of each RFP, and the restart mode. Losing those would make the later
// releases go uncounted.
void ResetStatistics() {
  core::Statistics& all = statistics();
  all.reset_time = GetTime();
  core::SystemActivities& going_on = all.activities;
  for (core::Activity* activity :
       {&going_on.voice.incoming, &going_on.voice.outgoing, &going_on.messaging.incoming,
        &going_on.messaging.outgoing, &going_on.all_voice, &going_on.all_messaging, &going_on.broadcasts}) {
    activity->Reset();
  }
  for (core::Activity& procedure : going_on.procedures) procedure.Reset();
  all.system = {};
  all.traffic.Reset();
  all.abnormal_releases.clear();
  std::fill(all.handsets.begin(), all.handsets.end(), core::HandsetCounters{});
  std::fill(all.sip_responses.begin(), all.sip_responses.end(), core::SipResponses{});
  // The fields not named become zero. With three connections open the new maximum starts at 3.
  for (core::RfpRecord& rfp : all.rfps) rfp.counters = {.max_simultaneous = rfp.active};
  ClearRfpL2Statistics();
}

// This only stores the wish; CheckIdleSystemRestart() acts on it, for instance after the next call
// release.
void SetRestartMode(RestartMode mode) { statistics().restart_mode = mode; }

RestartMode GetRestartMode() { return statistics().restart_mode; }

void CheckIdleSystemRestart() {
  const RestartMode mode = GetRestartMode();
  const core::SystemActivities& going_on = statistics().activities;
  // Running voice calls hold back a restart in every mode; dialogues and broadcasts do so only in
  // kWhenIdle.
  if (mode == RestartMode::kNone || going_on.all_voice.current > 0) return;
  if (mode == RestartMode::kWhenIdle && going_on.all_messaging.current + going_on.broadcasts.current > 0)
    return;
  // An RFP update cancels the restart rather than delaying it: the mode goes back to kNone and has
  // to be set again.
  if (IsRfpUpdateInProgress()) return SetRestartMode(RestartMode::kNone);
  RequestSystemRestart(" \"SIO\" event: SYSTEM_RESTART_REQ received and now system is idle");
}
