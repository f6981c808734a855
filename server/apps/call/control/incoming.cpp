// A call towards the handset, up to its answer.
#include "proto/info_elements.h"
#include "server/apps/call/control/handlers.h"
#include "server/apps/call_settings.h"
#include "server/core/text.h"
#include "server/core/trace.h"

namespace app_cc {
namespace {

bool CanBeCalled(const Call& call) {
  const Ppid handset = call.current_dect->ppid;
  if (call.kind == kLineSuota) return true;
  if (db_get_Disabled_PPID(call.ppid) == Barring::kVoiceDisabled || !IsValidPpid(handset)) {
    TracePrint(3, "p", call.ppid, "%s voice calls disabled\n", AppCCKindName(call.kind));
    return false;
  }
  // A shared line that nobody is logged on to, or a shared handset that is on no line.
  return handset != call.ppid || db_get_Sharing_PPID(call.ppid) == Sharing::kNone;
}

void TakeCaller(const PbxCcSetup& setup, Call& call) {
  if (!setup.calling_name.empty()) call.calling_name = setup.calling_name.view();
  if (setup.calling_number.empty()) return;
  call.calling_number = setup.calling_number.view();
  call.calling_ie = CallingPartyNumber(call.calling_number, NumberType(call.calling_number));
  call.display_text = setup.calling_name.view();
}

// The first handset of a shared line to answer gets the call, and the others stop ringing. False when this
// one comes too late.
bool ClaimCall(Call& call) {
  if (IsBystander(call)) {
    SendCcDisplayToPp(call, Utf8ToDectString(Translate("Line busy"), kMaxCallText));
    SendCcReleaseToPp(call);
    return false;
  }
  if (call.current_dect->ppid == call.ppid) return true;
  call.active_ppid = call.current_dect->ppid;
  for (const auto& other : call.dect_parts) {
    if (other.get() == call.current_dect || other->told_to_release) continue;
    other->release_cause = PbxCcRelease::kAnsweredElsewhere;
    SendCcReleaseToPp(*other);
  }
  return true;
}

void Answer(const Signal& signal, Call& call) {
  CountPagingTime(call);
  call.ng_capability = GetNgCapability(signal);
  SendPbxConnectToIntf(call);
  SendPpCallActionInd(CallAction::kConnectedByHandset, call.ppid);
}

}  // namespace

void ccsetup_idle_intf_appcc(const Signal& signal, Call& call) {
  const auto* setup = signal.As<PbxCcSetup>();
  call.direction = CallDirection::kIncoming;
  if (!setup || !CanBeCalled(call)) return SendPbxReleaseToIntf(call);

  TakeCaller(*setup, call);
  for (const auto& part : call.dect_parts) {
    SendCcSetupToPp(call, *part);
    part->state = CallState::WaitIncoming;
  }
  call.display_text.clear();
  CountCallStart(call);
  CheckSipRegistration(call);
}

void ccalerting_wait_inc_iwu_appcc(const Signal&, Call& call) {
  CountPagingTime(call);
  call.current_dect->alerted = true;
  RestoreSignals(call.current_dect->held_signals);
  SendPbxAlertingToIntf(call);
  if (call.kind == kLineAnalog) StartRingPpStopTimer(call);
}

// A display waits until the handset alerts. A change of the ringing is lost until it has rung for a while.
void ccinfo_wait_inc_intf_appcc(const Signal& signal, Call& call) {
  const auto* info = signal.As<PbxCcInfo>();
  if (!info) return;
  AppCCDectInstance& part = *call.current_dect;
  const bool is_display = !info->text.empty() || !info->calling_number.empty();
  if (!part.alerted) {
    if (is_display) part.held_signals.push_back(signal.Clone());
  } else if (is_display || !IsTimerRunning(part.ring_pp_stop_timer)) {
    SendCcInfoToPp(call, *info);
  }
}

void ring_pp_stop_timer_wait_inc(const Signal&, Call& call) {
  if (get_ringing_mode() != kRingingStation) SendPbxInfoToAppCC(call, kSignalAlertingOff);
}

void ccconnect_wait_inc_iwu_appcc(const Signal& signal, Call& call) {
  if (!ClaimCall(call)) return;
  Answer(signal, call);
  if (!FindIwuSubElement(kSubAutoAnswer, signal.payload()).empty()) call.auto_b_answer = true;
  DeleteTimer(call.current_dect->ring_pp_stop_timer);
}

// The handset called while the line did: one answers the other.
void ccsetup_wait_inc_iwu_appcc(const Signal& signal, Call& call) {
  if (!ClaimCall(call)) return;
  SendCcConnectToPp(call);
  Answer(signal, call);
  TraceRaceHandled(call);
}

}  // namespace app_cc
