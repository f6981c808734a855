// What happens when a dialogue's timer runs out, by the dialogue's state.
#include "server/apps/messaging/timers.h"

#include "proto/emd/msf.h"

#include "server/apps/messaging/handset/elements.h"
#include "server/apps/messaging/release.h"
#include "server/core/statistics.h"
#include "server/core/trace.h"
#include "server/db/db.h"

namespace app_ss {
namespace {

using enum SsState;

void ReleaseAfter(SsInstance*& instance, uint8_t reason, const char* trace) {
  SendMsfReleaseInd(instance, nullptr, instance->local_no, reason);
  TracePrint(3, "p", instance->ppid, "%s", trace);
  ReleaseFAppSsInstance(instance);
}

// The handset was shown something and has not answered.
void OnIncomingTimeout(SsInstance*& instance, SsTimerId id) {
  switch (id) {
    case kMsgTimer: {
      SendSsReleasePrim(*instance, instance->pp_facility_seen ? kSsNormalReason : kSsNoAnswerReason, false);
      if (instance->state == IncPending)
        AddCallReleaseToStatistics(instance->ppid, CallType::kMessagingNoReceipt);
      return ReleaseAfter(instance, instance->timeout_is_no_answer ? kSsNoAnswerReason : kSsNormalReason,
                          "\"MSF MESSAGE TIMER\" releasing pending suppl. service call \n");
    }
    case kCallRelTimer: {
      // The voice call has had its time to make way.
      const bool text_call = instance->setup_options[0] & kMsfTextCall;
      SendSsSetupPrim(instance->pmid, text_call ? 0 : 1);
      SendMsfFacility(*instance);
      if (text_call) AddTextCallToStatistics(instance->ppid, CallDirection::kIncoming);
      AddMsfEventToStatistics(instance->ppid, MsfEventType::kSetupReq, text_call);
      TracePrint(3, "p", instance->ppid, "\"MSF VOICE CALL RELEASE TIMER\" Now send MSFSetupReq to PP \n");
      return StartSsTimer(*instance, kMsgTimer, kMsgTime);
    }
    case kResponseTimer:
      SendSsReleasePrim(*instance, kSsNoAnswerReason, true);
      return ReleaseAfter(
          instance, kSsNoAnswerReason,
          "\"MSF RESPONSER TIMER\" No response from PP user - releasing pending suppl. service "
          "call \n");
    default: break;
  }
}

// The handset asked, and the owner has not answered.
void OnOutgoingTimeout(SsInstance*& instance, SsTimerId id) {
  if (id != kMsgTimer) return;
  if (IsMessagingPort(instance->owner.process))
    SendMsfReleaseInd(instance, nullptr, instance->local_no, kSsNoAnswerReason);
  SendSsReleasePrim(*instance, kSsNoAnswerReason, false);
  TracePrint(
      3, "p", instance->ppid,
      "\"MSF MESSAGE TIMER\" No response from 3rd party appl. - releasing pending suppl. service call \n");
  ReleaseFAppSsInstance(instance);
}

}  // namespace

void SsTimerStateMachine(const Signal& signal) {
  const auto* expiry = signal.As<TimerExpiry>();
  if (!expiry) return;
  const auto id = static_cast<SsTimerId>(signal.sub_event());
  SsInstance* instance = FindSsInstance(PpidToPmid(static_cast<Ppid>(expiry->context.value())));
  if (!instance) return;  // the dialogue ended meanwhile
  switch (id) {
    case kGuardTimer:
      SendSsReleasePrim(*instance, kSsNoAnswerReason, true);
      SendMsfReleaseInd(instance, nullptr, instance->local_no, kSsOutOfRangeReason);
      return ReleaseFAppSsInstance(instance);
    case kMsgTimer:
    case kCallRelTimer:
    case kResponseTimer:
    case kResendTimer: break;
    default: TracePrint(3, "", "%s Unknown sub event = %x\n", __func__, id); return;
  }
  switch (instance->state) {
    case IncPending:
    case OutgPending: return OnIncomingTimeout(instance, id);
    case OutgSsPresent: return OnOutgoingTimeout(instance, id);
    case Null:
    case Connected:
    case IncNVMconnected: return;
    default:
      LogSignalError(signal, "Unexpected TIME_OUT_EVENT subevent: %x in %s", id, StateName(instance->state));
      return;
  }
}

}  // namespace app_ss
