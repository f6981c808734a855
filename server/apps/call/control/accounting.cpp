// What the statistics and the trace hear of a call's beginning and end.
#include "server/apps/call/control/control.h"
#include "server/core/trace.h"
#include "server/sipcall/sipcall.h"

namespace app_cc {

// Stamps the start of a call and passes its beginning, its end and a failure to answer on to the
// statistics and the trace. The start time set here is what the paging time is later measured
// from, so this has to run before that is counted. A call without a direction is taken as incoming
// throughout.
void CountCallStart(Call& call) {
  const bool is_outgoing = call.direction == CallDirection::kOutgoing;
  call.start_time = GetStatisticsUptime();
  AddCallSetupToStatistics(call.ppid, CallType::kVoice, call.direction.value_or(CallDirection::kIncoming));
  SendPpCallActionInd(is_outgoing ? CallAction::kOutgoingStarted : CallAction::kIncomingStarted, call.ppid);
  // The handset is named only where it is valid and differs from the user the call belongs to.
  if (call.active_ppid != call.ppid && IsValidPpid(call.active_ppid)) {
    TracePrint(3, "p", call.ppid, "(HS[%5s][%04d][---]) %s %s call started (%d active voice calls)\n",
               db_get_LocalNo_PPID(call.active_ppid).c_str(), call.active_ppid, DirectionName(call),
               AppCCKindName(call.kind), GetActiveCallCount());
  } else {
    TracePrint(3, "p", call.ppid, "%s %s call started (%d active voice calls)\n", DirectionName(call),
               AppCCKindName(call.kind), GetActiveCallCount());
  }
}

void CountCallRelease(const Call& call) {
  AddCallReleaseToStatistics(call.ppid, CallType::kVoice, call.direction.value_or(CallDirection::kIncoming),
                             GetCallDuration(call));
}

void CountUnansweredCall(const Signal& release, const Call& call) {
  // A handset that rang was merely not answered. One that never rang counts as not found, and only
  // then is there a paging time to add.
  if (call.current_dect->alerted) return AddIncCallNotAnsweredToStatistics(call.ppid);
  AddIncCallPPNotFoundToStatistics(call.ppid, GetReleaseReason(release) == kReleaseUserDetached);
  CountPagingTime(call);
}

void CountPagingTime(const Call& call) {
  if (!call.current_dect->alerted) AddCallConnectTimeToStatistics(call.ppid, call.start_time);
}

void TraceRaceHandled(const Call& call) {
  TracePrint(3, "p", call.ppid, "%s call connected (race condition handled)\n", AppCCKindName(call.kind));
}

std::optional<int> CheckSipRegistration(const Call& call) {
  const UserId user = db_get_UserId_PPID(call.ppid);
  // No value means that nothing stands in the way: the line is not SIP, or its user is registered.
  if (call.kind != kLineSip || SipUserRegistered(user)) return std::nullopt;
  const int code = SipUserRegisterResponseCode(user);
  TracePrint(4, "p", call.ppid, "SIP registration is missing! (Registration response code was %d)\n", code);
  return code;
}

}  // namespace app_cc
