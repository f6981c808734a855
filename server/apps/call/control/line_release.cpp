// The end of a call as the line application brings it about.
#include "server/apps/call/control/handlers.h"
#include "server/core/text.h"
#include "server/core/trace.h"

namespace app_cc {
namespace {

using enum CallState;

// A user in a call is shown that it has ended, unless the handset makes that heard by itself or there is
// nobody to look.
bool ShowsCallEnded(const Call& call) {
  const AppCCDectInstance& part = *call.current_dect;
  // Handsets with acoustic feedback make the end heard themselves, and a SUOTA call has no user to
  // tell.
  if (part.acoustic_feedback || call.kind == kLineSuota) return false;
  if (call.auto_b_answer && call.kind == kLineAnalog) return false;
  // A handset that is still ringing or dialling is in none of these states and is released without
  // the text.
  return part.state == Connected || part.state == InternalConnected || part.state == ClickToDial ||
         part.state == WaitPpRelease;
}

// Returns whether the handset was released at once.
bool StartDelayedRelease(Call& call, SubEvent release_prim) {
  if (ShowsCallEnded(call)) {
    ShowOnHandset(call, kSignalBusyTone, Translate("Call ended"));
    // Kept with the handset, because delayed_release_stop_timer reads it there to send the
    // primitive chosen now.
    call.current_dect->release_prim = release_prim;
    StartDelayedReleaseTimer(call);
    return false;
  }
  // A release-complete asks for no answer, so the line is told in the same step. With the plain
  // release below, the handset still has to confirm.
  if (release_prim == CC_RELEASE_COM_prim) {
    SendCcReleaseComToPp(call);
    SendPbxReleaseComToIntf(call);
  } else {
    SendCcReleaseToPp(call);
  }
  return true;
}

void ReleaseHandset(Call& call) {
  // The wait for the handset's answer starts only once the release has been sent. While the text
  // is on show, the delayed-release timer runs instead.
  if (StartDelayedRelease(call, CC_RELEASE_prim)) StartPpReleaseTimer(call);
}

void TraceReleaseByLine(const Call& call) {
  const AppCCDectInstance& part = *call.current_dect;
  const std::string duration = GetCallDurationText(call);
  if (part.rfp >= kRfpCount) {
    TracePrint(3, "p", call.ppid, "%s %s call released after %s by line (%d active voice calls)\n",
               DirectionName(call), AppCCKindName(call.kind), duration.c_str(), GetActiveCallCount());
  } else {
    TracePrint(3, "pr", call.ppid, part.rfp,
               "%s %s call released after %s by line, RFP %d(%03Xh)[%d] (%d active voice calls)\n",
               DirectionName(call), AppCCKindName(call.kind), duration.c_str(), part.rfp, part.rfp,
               part.rfp_channel, GetActiveCallCount());
  }
}

void HandleIntfRelease(const Signal& signal, Call& call) {
  const auto* release = signal.As<PbxCcRelease>();
  // A signal without a release body gives cause 0.
  const uint8_t cause = release ? release->cause : 0;
  // Stored before the release goes out, in the same order as in ClaimCall.
  call.current_dect->release_cause = cause;
  if (cause == PbxCcRelease::kAnsweredElsewhere) AddDroppedCallToStatistics(call.ppid);
  ReleaseHandset(call);
  CountCallRelease(call);
  TraceReleaseByLine(call);
}

}  // namespace

void ccrelease_wait_out_intf_appcc(const Signal& signal, Call& call) {
  HandleIntfRelease(signal, call);
  ReportLineCallEvent(signal, call);
}

void ccrelease_wait_inc_intf_appcc(const Signal& signal, Call& call) {
  CountUnansweredCall(signal, call);
  AppCCDectInstance* const current = call.current_dect;
  for (const auto& part : call.dect_parts) {
    // The helpers act on current_dect, so it is turned to each handset of the line in turn.
    call.current_dect = part.get();
    HandleIntfRelease(signal, call);
    // Set by hand, as the state table looks after the current handset alone.
    part->state = WaitPpRelease;
  }
  // The table reaches the state through current_dect; left on the last handset, it would work on
  // the wrong one.
  call.current_dect = current;
}

void ccrelease_wait_intf_release_intf_appcc(const Signal&, Call& call) {
  // The result is not used, so no answer timer starts here. GuardRelease in the process adds one
  // if the handset is in WaitPpRelease with neither timer running.
  StartDelayedRelease(call, CC_RELEASE_prim);
}

void ccreleasecom_wait_out_intf_appcc(const Signal&, Call& call) { ReleaseHandset(call); }

void ccreleasecom_wait_inc_intf_appcc(const Signal& signal, Call& call) {
  CountUnansweredCall(signal, call);
  ReleaseHandset(call);
}

// Unlike HandleIntfRelease, it stores no cause, and it traces the release as abnormal.
void ccreleasecom_con_intf_appcc(const Signal&, Call& call) {
  ReleaseHandset(call);
  CountCallRelease(call);
  TracePrint(2, "p", call.ppid, "%s %s call released abnormally after %s by line (%d active voice calls)\n",
             DirectionName(call), AppCCKindName(call.kind), GetCallDurationText(call).c_str(),
             GetActiveCallCount());
}

void ccreleasecom_wait_intf_release_intf_appcc(const Signal&, Call& call) {
  StartDelayedRelease(call, CC_RELEASE_COM_prim);
}

void delayed_release_stop_timer(const Signal&, Call& call) {
  // After a plain release the handset's answer is still due; GuardRelease times that wait if the
  // state is WaitPpRelease.
  call.current_dect->release_prim == CC_RELEASE_COM_prim ? SendCcReleaseComToPp(call)
                                                         : SendCcReleaseToPp(call);
}

void b_answer_timer_connected(const Signal&, Call& call) { SendPbxReleaseToAppCC(call); }

}  // namespace app_cc
