// Counting calls, messages and the other things that handsets do.
#include <algorithm>

#include "lib/qsf/config.h"
#include "server/core/statistics/counters.h"

using core::statistics;
using core::Traffic;

namespace {

constexpr size_t kAbnormalReleasesKept = 240;
constexpr int kEncryptionMandatory = 2;
constexpr int kSipOk = 200;

// The words of the MSF answer that no event type has to itself.
constexpr size_t kTextCallWord = 2;
constexpr size_t kReleasedVoiceCallWord = 3;
constexpr size_t kUnknownMsfWord = 33;

// Gives the place of an event in SystemCounters::msf_events. The result must stay below kMsfWords,
// which is 34, so the word for unknown events is the last one. The flag matters for two types
// only: an SMS set-up counts in word 21 when broadcast, otherwise in 22 together with the SMS
// responses, and kExtenHwReq does the same with 23 and 24.
size_t MsfWord(MsfEventType type, bool broadcast) {
  using enum MsfEventType;
  switch (type) {
    case kOldSetupReq: return 0;
    case kSetupReq: return 1;
    case kDispReq: return 4;
    case kConnectRes:
    case kConnectCfm: return 5;
    case kReleaseReq: return 6;
    case kSetupInd: return 7;
    case kKeypadInd: return 8;
    case kReleaseInd: return 9;
    case kNvmEditSetupReq: return 11;
    case kNvmEdit: return 12;
    case kNvData: return 13;
    case kOutgoingMessageInd: return 14;
    case kClmsFixed: return 15;
    case kPpStatusInd: return 16;
    case kPpStatusReq: return 17;
    case kAsciiStr: return 18;
    case kMenuSelect: return 19;
    case kStandbyText: return 20;
    case kSmsSetupReq: return broadcast ? 21 : 22;
    case kSmsResponse: return 22;
    case kExtenHwReq: return broadcast ? 23 : 24;
    case kExtenHwCfm: return 24;
    case kMessageWaiting: return 25;
    case kPartialClear: return 26;
    case kMesSetupReq: return 27;
    case kMesSetupInd: return 28;
    case kMesFacilityReq: return 29;
    case kMesFacilityInd: return 30;
    case kMesReleaseReq: return 31;
    case kMesReleaseInd: return 32;
    case kRetryConfig:
    case kHeartBeat:
    case kAlarmTest:
    case kOther: break;
  }
  // Reached by the types that break out of the switch and by values that match no case.
  return kUnknownMsfWord;
}

// Takes the call out of active_calls and counts its end under the direction noted at its set-up,
// whatever the release says. The entry is the proof that the call was counted: a second release
// finds none and changes nothing.
void EndVoiceCall(Ppid ppid, std::chrono::seconds duration) {
  core::Statistics& all = statistics();
  const auto call = all.active_calls.extract(ppid);
  if (!call) return;
  all.activities.voice[call.mapped().direction].End();
  all.activities.all_voice.End();
  // Must follow End(), as the traffic table takes over the new number of calls and not a
  // difference.
  all.traffic.SetVoiceCalls(all.activities.all_voice.current);
  all.system.voice_time += duration;
  all.handset(ppid).traffic_seconds += static_cast<uint32_t>(duration.count());
}

void StartVoiceCall(Ppid ppid, CallDirection direction) {
  core::Statistics& all = statistics();
  // A call whose release was never counted must not keep the system busy for good.
  EndVoiceCall(ppid, 0s);
  // Both clocks are kept: the time of day tells when the call began, the monotonic one lets its
  // length be measured even if the time of day is set meanwhile.
  all.active_calls[ppid] = {direction, GetTime(), GetClock()};
  all.activities.voice[direction].Start();
  all.activities.all_voice.Start();
  all.traffic.SetVoiceCalls(all.activities.all_voice.current);
  all.traffic.Count(direction == CallDirection::kIncoming ? Traffic::kIncomingVoice
                                                          : Traffic::kOutgoingVoice);
  ++all.handset(ppid).calls[direction];
}

// Unlike a voice call, a dialogue leaves no entry of its own by handset, so its end has to rely on
// the direction that the release gives.
void StartDialogue(Ppid ppid, CallDirection direction) {
  core::Statistics& all = statistics();
  all.activities.messaging[direction].Start();
  all.activities.all_messaging.Start();
  all.traffic.Count(direction == CallDirection::kIncoming ? Traffic::kIncomingMsf : Traffic::kOutgoingMsf);
  ++all.handset(ppid).messages[direction];
}

// A dialogue may have changed hands since its set-up, when both sides opened it at once.
void EndDialogue(CallDirection direction) {
  core::SystemActivities& going_on = statistics().activities;
  const auto other =
      direction == CallDirection::kIncoming ? CallDirection::kOutgoing : CallDirection::kIncoming;
  // If no dialogue is running in the given direction, the other one is ended. With 0 incoming and
  // 1 outgoing, an incoming release brings outgoing to 0; otherwise that dialogue would count as
  // running for good. With none in either, End() does nothing.
  going_on.messaging[going_on.messaging[direction].current > 0 ? direction : other].End();
  going_on.all_messaging.End();
}

}  // namespace

// The three types that can be going on start an activity here. The other messaging types are
// outcomes, which are counted at the release alone.
void AddCallSetupToStatistics(Ppid ppid, CallType type, CallDirection direction) {
  if (type == CallType::kVoice) StartVoiceCall(ppid, direction);
  if (type == CallType::kMessaging) StartDialogue(ppid, direction);
  if (type == CallType::kBroadcast) statistics().activities.broadcasts.Start();
}

void AddCallReleaseToStatistics(Ppid ppid, CallType type, CallDirection direction,
                                std::chrono::seconds duration) {
  core::Statistics& all = statistics();
  switch (type) {
    case CallType::kVoice: EndVoiceCall(ppid, duration); break;
    case CallType::kMessaging: EndDialogue(direction); break;
    case CallType::kMessagingRefused: ++all.system.messages_refused; break;
    case CallType::kMessagingNoReceipt: ++all.system.messages_without_receipt; break;
    case CallType::kMessagingDetached: ++all.system.messages_to_detached; break;
    case CallType::kBroadcast: all.activities.broadcasts.End(); break;
  }
  // Has to come after the counts above, since this release may be the one that leaves the system
  // idle for a waiting restart.
  CheckIdleSystemRestart();
}

int GetActiveCallCount() { return static_cast<int>(statistics().activities.all_voice.current); }

void AddCallConnectTimeToStatistics(Ppid, std::chrono::seconds start) {
  auto& histogram = statistics().system.page_times;
  // One entry for each second, with both ends taking what lies beyond. A start at 122 s seen at an
  // uptime of 125 s counts in entry 3, a wait of 60 s in the last entry, 39, and a start in the
  // future in entry 0. The start must be on the scale of GetStatisticsUptime().
  ++histogram[std::clamp<int64_t>((GetStatisticsUptime() - start).count(), 0, std::ssize(histogram) - 1)];
}

// Detached and unknown handsets are told apart in the counts of the system and the handset, but
// share one counter in the traffic table.
void AddIncCallPPNotFoundToStatistics(Ppid ppid, bool detached) {
  core::Statistics& all = statistics();
  ++(detached ? all.system.calls_to_detached : all.system.calls_not_found);
  ++(detached ? all.handset(ppid).detached : all.handset(ppid).not_found);
  all.traffic.Count(Traffic::kNotFound);
}

void AddIncCallNotAnsweredToStatistics(Ppid ppid) {
  ++statistics().system.calls_not_answered;
  ++statistics().handset(ppid).not_answered;
  statistics().traffic.Count(Traffic::kNotAnswering);
}

void AddDroppedCallToStatistics(Ppid ppid) {
  ++statistics().system.calls_answered_elsewhere;
  ++statistics().handset(ppid).answered_elsewhere;
  statistics().traffic.Count(Traffic::kAnsweredElsewhere);
}

void AddAbNormalReleaseToPPStat(Ppid ppid, CallDirection direction) {
  ++statistics().system.dropped[direction];
  ++statistics().handset(ppid).dropped[direction];
  statistics().traffic.Count(Traffic::kDropped);
}

// The user is looked up now and stored with the entry, and the state name is copied into a string
// of its own, because a string_view does not keep its text alive.
void AddCallAbnormalRelease(Ppid ppid, RfpNo rfp, std::string_view state_name, uint8_t reason) {
  auto& list = statistics().abnormal_releases;
  // Dropping the oldest entry before adding one keeps the list at 240 entries at most. The count
  // by reason below goes on for those that were dropped.
  if (list.size() == kAbnormalReleasesKept) list.pop_front();
  list.push_back({GetTime(), core::UserOfHandset(ppid), ppid, rfp, reason, std::string{state_name}});
  ++statistics().system.abnormal_release_reasons[reason];
}

void AddCipheringRejectedToStatistics(Ppid ppid) {
  // Read at each rejection, so a changed setting applies from the next one. Only the value 2
  // counts the call as ended; 0, the default, and others count it as going on without encryption.
  const bool ends_call = ConfigGetInt("system_event.encrypt_voice_data", 0) == kEncryptionMandatory;
  core::HandsetCounters& handset = statistics().handset(ppid);
  ++(ends_call ? handset.ended_for_missing_encryption : handset.without_encryption);
  ++statistics().system.ciphering_rejected;
}

void AddAuthenticationFailToStatistics(Ppid ppid) {
  ++statistics().system.authentication_failures;
  ++statistics().handset(ppid).authentication_failures;
}

void AddPPReportedStatistics(Ppid ppid, const PpReportedCounters& counters) {
  PpReportedCounters& sums = statistics().handset(ppid).reported;
  // Each report is added in full to the sums so far.
  for (size_t i = 0; i < sums.size(); ++i) sums[i] += counters[i];
}

void AddSipFinalResponseToStatistics(uint16_t user_id, int status_code) {
  // Ids from 0 to kMaxPpid have an entry of their own; higher ones are ignored here and do not go
  // to the spare entry.
  if (user_id > kMaxPpid) return;
  core::SipResponses& responses = statistics().sip_responses[user_id];
  // Only 200 itself is ok; another success code such as 202 counts as other.
  ++(status_code == kSipOk ? responses.ok : responses.other);
}

// One event can raise several words, so their sum may exceed the number of events: an old set-up
// with the variant flag counts in words 0 and 2, and in 3 too if it released a voice call. The
// flag means a text call for set-ups and a broadcast for the types that MsfWord() splits.
void AddMsfEventToStatistics(Ppid, MsfEventType type, bool variant, bool released_voice_call,
                             uint8_t reason) {
  core::SystemCounters& system = statistics().system;
  ++system.msf_events[MsfWord(type, variant)];
  if (variant && (type == MsfEventType::kOldSetupReq || type == MsfEventType::kSetupReq)) {
    ++system.msf_events[kTextCallWord];
  }
  if (released_voice_call) ++system.msf_events[kReleasedVoiceCallWord];
  if (type == MsfEventType::kReleaseInd || type == MsfEventType::kMesReleaseInd)
    ++system.msf_release_reasons[reason];
}

void AddTextCallToStatistics(Ppid ppid, CallDirection direction) {
  ++statistics().handset(ppid).text_calls[direction];
}

void AddAlarmKeyToStatistics(Ppid ppid) {
  ++statistics().system.alarm_keys;
  ++statistics().handset(ppid).alarm_keys;
}

void AddExtHwAlarmToStatistics(Ppid ppid) {
  ++statistics().system.hardware_alarms;
  ++statistics().handset(ppid).hardware_alarms;
}

// Start and end must come in pairs for each procedure. The cast value is the index in an array of
// three, without a check.
void AddProcedureStartToStatistics(Procedure procedure) {
  statistics().activities.procedures[static_cast<size_t>(procedure)].Start();
}

void AddProcedureEndToStatistics(Procedure procedure, Ppid ppid) {
  statistics().activities.procedures[static_cast<size_t>(procedure)].End();
  if (procedure == Procedure::kSubscription) ++statistics().handset(ppid).subscriptions;
  if (procedure == Procedure::kLocationRegistration) ++statistics().handset(ppid).location_registrations;
}
