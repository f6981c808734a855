// The end of a call as the handset, or the DECT stack in its name, brings it about.
#include "lib/qsf/text.h"
#include "server/apps/call/control/handlers.h"
#include "server/core/text.h"
#include "server/core/trace.h"

namespace app_cc {
namespace {

using enum CallState;

// Ends a call when the handset releases it or its connection is lost: tells the line, stops or
// starts timers, and feeds statistics and trace. The handlers at the end are thin and share
// HandlePpRelease, which then waits for the line's answer, HandlePpReleaseCom, which waits for
// nothing, and FinishRelease, which closes a wait already begun. A nurse call takes a detour: the
// release goes to the tap first, and nc_tap_release_timer later runs the same function again
// without a signal.
void CountAuthenticationFailure(const Call& call) {
  AddAuthenticationFailToStatistics(call.ppid);
  TracePrint(2, "p", call.ppid, "Authentication fail on %s %s call in state %s\n", DirectionName(call),
             AppCCKindName(call.kind), AppCCStateName(call.current_dect->state));
}

// A call whose direction was never set is counted as incoming.
void CountLostCall(const Call& call) {
  AddAbNormalReleaseToPPStat(call.ppid, call.direction.value_or(CallDirection::kIncoming));
}

void TraceReleaseByHandset(const Call& call) {
  const AppCCDectInstance& part = *call.current_dect;
  const std::string duration = GetCallDurationText(call);
  // A number from kRfpCount up names no base station, so the trace leaves it out.
  if (part.rfp >= kRfpCount) {
    TracePrint(3, "p", call.ppid, "%s %s call released after %s from PP (%d active voice calls) \n",
               DirectionName(call), AppCCKindName(call.kind), duration.c_str(), GetActiveCallCount());
  } else {
    TracePrint(3, "pr", call.ppid, part.rfp,
               "%s %s call released after %s by PP, RFP %d(%03Xh)[%d] (%d active voice calls)\n",
               DirectionName(call), AppCCKindName(call.kind), duration.c_str(), part.rfp, part.rfp,
               part.rfp_channel, GetActiveCallCount());
  }
}

void TraceLostCall(const Call& call) {
  const AppCCDectInstance& part = *call.current_dect;
  TracePrint(2, "pr", call.ppid, part.rfp,
             "%s %s call, in state %s, released abnormally after %s from DECT (%d active voice calls) RFP "
             "%d(%03Xh)[%d]\n",
             DirectionName(call), AppCCKindName(call.kind), AppCCStateName(part.state),
             GetCallDurationText(call).c_str(), GetActiveCallCount(), part.rfp, part.rfp, part.rfp_channel);
}

void TraceUnreachedHandset(const Call& call, uint8_t reason) {
  if (reason == kReleaseUserDetached) {
    TracePrint(2, "p", call.ppid, "%s %s call released (PP is unavailable) from DECT\n", DirectionName(call),
               AppCCKindName(call.kind));
  } else if (reason == kReleaseUserNotInRange) {
    TracePrint(2, "p", call.ppid, "%s %s call released (user not in range) from DECT\n", DirectionName(call),
               AppCCKindName(call.kind));
  }
}

// These two run without a signal when a nurse call has put the release off.

void HandlePpRelease(const Signal* signal, Call& call) {
  if (call.sip && call.current_dect->state == WaitOutgoing) {
    if (const auto code = CheckSipRegistration(call))
      ShowOnHandset(call, kNoSignal, Format(Translate("SIP registration is missing (%d)"), *code));
  }
  // Deleted ahead of the nurse-call exit, so that it cannot expire while the release is put off.
  DeleteTimer(call.current_dect->intf_outgoing_timer);
  if (signal && GetReleaseReason(*signal) == kReleaseAuthenticationFailed) CountAuthenticationFailure(call);
  // The line hears nothing yet. The second pass has no signal, so an authentication failure
  // counted above is not counted again.
  if (call.nurse_call) return SendNcTapReleaseCmd(call, CC_RELEASE_prim);

  SendPbxReleaseToIntf(call);
  // Bounds the wait for the line's answer, which might never come.
  StartIntfReleaseTimer(call);
  CountCallRelease(call);
  TraceReleaseByHandset(call);
}

void HandlePpReleaseCom(const Signal* signal, Call& call) {
  const AppCCDectInstance& part = *call.current_dect;
  // On a shared line, one ringing handset that drops out does not end the call for the others. If
  // this handset holds the call, the release goes through even so.
  if (signal && OthersAreStillCalled(call, *signal) && call.active_ppid != part.ppid) return;

  const uint8_t reason = signal ? GetReleaseReason(*signal) : kReleaseNormal;
  if (reason == kReleaseAuthenticationFailed) {
    CountAuthenticationFailure(call);
    CountLostCall(call);
  }
  // Unlike HandlePpRelease, this goes by way of the tap only from Connected; in other states the
  // line is told at once.
  if (call.nurse_call && part.state == Connected) return SendNcTapReleaseCmd(call, CC_RELEASE_COM_prim);

  SendPbxReleaseComToIntf(call, reason);
  StopCallTimers(call);
  CountCallRelease(call);
  AddCallAbnormalRelease(call.ppid, part.rfp, AppCCStateName(part.state), reason);
  // Without a signal this is the second pass of a nurse call, which was connected when the release
  // was put off, so it counts as lost whatever the state is now.
  if (!signal || part.state == Connected || part.state == InternalConnected || part.state == ClickToDial) {
    TraceLostCall(call);
    CountLostCall(call);
    if (signal) ReportPpCallEvent(*signal, call);
  } else if (part.state == WaitIncoming) {
    TraceUnreachedHandset(call, reason);
  }
  // Posts a signal back to this process under the handset's address, at high priority. The early
  // returns above do not get here.
  SendFakeSignal(call);
}

// Serves the waits in which a release is already under way. It does not call CountCallRelease, so
// closing the wait adds no second release to the count.
void FinishRelease(const Signal& signal, Call& call, uint8_t reason) {
  SendPbxReleaseComToIntf(call, reason);
  StopCallTimers(call);
  HandlePpQualityReport(signal, call);
}

}  // namespace

void ccrelease_wait_out_iwu_appcc(const Signal& signal, Call& call) {
  HandlePpRelease(&signal, call);
  ReportPpCallEvent(signal, call);
  HandlePpQualityReport(signal, call);
}

void ccrelease_wait_inc_iwu_appcc(const Signal& signal, Call& call) {
  CountUnansweredCall(signal, call);
  HandlePpRelease(&signal, call);
  HandlePpQualityReport(signal, call);
}

void CCRelease_Wait_intf_release_iwu_appcc(const Signal& signal, Call& call) {
  // Both sides have released at once. The handset gets its confirmation, and the line's answer is
  // no longer waited for.
  SendCcReleaseComToPp(call);
  FinishRelease(signal, call, kReleaseNormal);
}

void ccreleasecom_wait_out_iwu_appcc(const Signal& signal, Call& call) {
  HandlePpReleaseCom(&signal, call);
  HandlePpQualityReport(signal, call);
}

void ccreleasecom_wait_inc_iwu_appcc(const Signal& signal, Call& call) {
  CountUnansweredCall(signal, call);
  ccreleasecom_wait_out_iwu_appcc(signal, call);
}

void ccreleasecom_wait_intf_release_iwu_appcc(const Signal& signal, Call& call) {
  FinishRelease(signal, call, kReleaseTimerExpiry);
}

void ccreleasecom_wait_pp_release_iwu_appcc(const Signal& signal, Call& call) {
  FinishRelease(signal, call, kReleaseNormal);
}

void nc_tap_release_timer(const Signal& signal, Call& call) {
  // Must be cleared first: with the flag still set, HandlePpRelease would send the release to the
  // tap again and never reach the line.
  call.nurse_call = false;
  // The timer's signal tells which of the two primitives was put off.
  NcTapReleasePrim(signal) == CC_RELEASE_prim ? HandlePpRelease(nullptr, call)
                                              : HandlePpReleaseCom(nullptr, call);
}

}  // namespace app_cc
