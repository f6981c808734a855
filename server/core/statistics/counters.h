// All that the statistics count, in one record.
#pragma once

#include <deque>
#include <map>

#include "lib/qsf/timer.h"
#include "server/core/handsets.h"
#include "server/core/statistics.h"
#include "server/core/statistics/traffic.h"
#include "server/core/statistics/zeroed_pages.h"

namespace core {

// Something of which several can go on at once.
struct Activity {
  uint32_t current = 0;
  uint32_t max_simultaneous = 0;
  uint32_t finished = 0;

  void Start();
  void End();  // nothing when none is going on
  // What is running stays and becomes the new maximum: 2 running, a maximum of 7 and 50 finished
  // turn into 2, 2 and 0.
  void Reset() { *this = {current, current, 0}; }
};

template <typename T>
struct ByDirection {
  T incoming{};
  T outgoing{};

  T& operator[](CallDirection direction) {
    // Every direction other than kIncoming counts as outgoing.
    return direction == CallDirection::kIncoming ? incoming : outgoing;
  }
};

// Attempts are not stored; they are the sum of the two.
struct Handovers {
  uint32_t completed = 0;
  uint32_t cancelled = 0;

  void Count(bool was_completed) { ++(was_completed ? completed : cancelled); }
};

struct SystemActivities {
  ByDirection<Activity> voice;
  ByDirection<Activity> messaging;
  Activity all_voice;
  Activity all_messaging;
  Activity broadcasts;
  // Indexed by the cast enumerator, so a new procedure needs a larger array.
  std::array<Activity, 3> procedures;  // by Procedure
};

struct SystemCounters {
  // One more than the highest word that MsfWord() can return, 33.
  static constexpr size_t kMsfWords = 34;
  // Entry 39, the last, also takes all longer waits.
  static constexpr size_t kPageSeconds = 40;

  ByDirection<uint32_t> dropped;
  Handovers handovers;
  uint32_t messages_refused = 0;
  uint32_t messages_without_receipt = 0;
  uint32_t messages_to_detached = 0;
  uint32_t calls_not_found = 0;
  uint32_t calls_to_detached = 0;
  uint32_t calls_not_answered = 0;
  uint32_t calls_answered_elsewhere = 0;
  uint32_t alarm_keys = 0;
  uint32_t hardware_alarms = 0;
  uint32_t ciphering_rejected = 0;
  uint32_t authentication_failures = 0;
  std::chrono::seconds voice_time{};

  std::array<uint32_t, kMsfWords> msf_events{};
  // A reason is a uint8_t, so 256 entries cover each value without a check.
  std::array<uint32_t, 256> msf_release_reasons{};
  std::array<uint32_t, kPageSeconds> page_times{};
  // Holds only the reasons that have occurred since the reset.
  std::map<uint8_t, uint32_t> abnormal_release_reasons;
};

struct HandsetCounters {
  ByDirection<uint32_t> calls;
  // Counts by the handset that moved; RfpCounters has the same events by the base station left and
  // the one entered.
  Handovers handovers;
  ByDirection<uint32_t> dropped;
  uint32_t ended_for_missing_encryption = 0;
  uint32_t without_encryption = 0;
  uint32_t authentication_failures = 0;
  uint32_t traffic_seconds = 0;
  ByDirection<uint32_t> messages;
  uint32_t alarm_keys = 0;
  uint32_t hardware_alarms = 0;
  ByDirection<uint32_t> text_calls;
  uint32_t subscriptions = 0;
  uint32_t location_registrations = 0;
  uint32_t not_found = 0;
  uint32_t detached = 0;
  uint32_t not_answered = 0;
  uint32_t answered_elsewhere = 0;
  PpReportedCounters reported{};
};

struct SipResponses {
  uint32_t ok = 0;
  uint32_t other = 0;
};

struct RfpCounters {
  // One class for each of the six limits in kBusyPeriodLimits and one for longer periods.
  // UpdateBusy() indexes the array by the place of the limit, so both have to change together.
  static constexpr size_t kBusyPeriodClasses = 7;

  uint32_t connections = 0;
  uint32_t max_simultaneous = 0;
  uint32_t dropped = 0;
  uint32_t times_busy = 0;
  std::array<uint32_t, kBusyPeriodClasses> busy_periods{};
  uint32_t sync_errors = 0;
  uint32_t resets = 0;
  uint32_t bad_data_power_downs = 0;
  Handovers handovers_out;
  Handovers handovers_in;
  // Keyed by the other RFP, with entries only for pairs that had a handover. Each one counted here
  // is also in handovers_from of the destination.
  std::map<RfpNo, Handovers> handovers_to;
  std::map<RfpNo, Handovers> handovers_from;
};

// What a reset of the statistics leaves alone, and the rest.
struct RfpRecord {
  uint32_t active = 0;
  uint8_t busy_level = 0;  // 0: the usual one for its kind
  // Has a value exactly while the RFP counts as busy, and so serves as the busy flag as well as
  // the start of the period on the monotonic clock.
  std::optional<std::chrono::milliseconds> busy_since;
  uint32_t bad_data_score = 0;
  // Power-downs since ResetRfpBadDataScore(). The score is worked out from it, so it must outlast
  // a reset of the statistics, unlike bad_data_power_downs.
  uint32_t bad_data_periods = 0;
  RfpCounters counters;
};

struct ActiveCall {
  CallDirection direction;
  // For showing when the call began; a length must be taken from start, because this clock can be
  // set.
  std::chrono::milliseconds established;  // since 1970
  std::chrono::milliseconds start;        // monotonic
};

struct AbnormalRelease {
  std::chrono::milliseconds time;  // since 1970
  HandsetUser user;
  Ppid ppid;
  RfpNo rfp;
  uint8_t reason;
  std::string state;
};

struct Statistics {
  // Initialised when statistics() is first called, so uptime counts from then.
  std::chrono::milliseconds started = GetClock();
  std::chrono::milliseconds reset_time = GetTime();
  RestartMode restart_mode = RestartMode::kNone;

  SystemActivities activities;
  SystemCounters system;
  Traffic traffic;
  std::map<Ppid, ActiveCall> active_calls;
  std::deque<AbnormalRelease> abnormal_releases;  // oldest first

  // Each ends with a spare entry, which takes the counts of numbers that are out of range.
  std::vector<HandsetCounters, ZeroedPages<HandsetCounters>> handsets{kMaxPpid + 2};
  std::vector<SipResponses, ZeroedPages<SipResponses>> sip_responses{kMaxPpid + 2};  // by user id
  std::vector<RfpRecord> rfps{kRfpCount + 1};

  // The numbers 0 to kMaxPpid have their own entries and anything higher lands on the last,
  // kMaxPpid + 1. The reference is therefore valid for every input, but may be the spare one.
  HandsetCounters& handset(Ppid ppid) { return handsets[std::min<size_t>(ppid, handsets.size() - 1)]; }
  // The spare record has the index kRfpCount. Callers that must not mix unknown RFPs into it check
  // the range first.
  RfpRecord& rfp(RfpNo rfp) { return rfps[std::min(rfp, kRfpCount)]; }
};

Statistics& statistics();

}  // namespace core
