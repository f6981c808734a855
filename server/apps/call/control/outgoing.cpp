// A call that the handset makes, up to its answer.
#include "lib/qsf/text.h"
#include "server/apps/call/control/handlers.h"
#include "server/core/text.h"
#include "server/core/trace.h"

namespace app_cc {
namespace {

// A shared handset calls as its line, when it has one and no other handset holds it.
bool SeizeSharedLine(Call& call) {
  const Ppid handset = call.current_dect->ppid;
  if (handset == call.ppid || IsBystander(call)) return false;
  call.active_ppid = handset;
  return true;
}

// The handset-to-handset line tests the barring itself, once a digit is dialled.
bool IsBarred(const Call& call) {
  const Barring barring = db_get_Disabled_PPID(call.ppid);
  if (call.kind == kLineDect || barring == Barring::kAllowed) return false;
  TracePrint(3, "p", call.ppid, "%s %s\n", AppCCKindName(call.kind),
             barring == Barring::kVoiceDisabled ? "voice calls disabled" : "outgoing voice calls blocked");
  return true;
}

// A handset that never confirms is taken care of by the timer.
void Refuse(Call& call) {
  SendCcReleaseToPp(call);
  if (!IsBystander(call)) StartIntfOutgoingTimer(call);
}

}  // namespace

void ccsetup_idle_iwu_appcc(const Signal& signal, Call& call) {
  AppCCDectInstance& part = *call.current_dect;
  if (IsSharedHandset(part) && !SeizeSharedLine(call)) return Refuse(call);
  if (call.direction) RenewAppCCInstance(call);
  call.direction = CallDirection::kOutgoing;
  if (IsBarred(call)) return Refuse(call);

  part.service_class = GetServiceClass(signal);
  call.ng_capability = GetNgCapability(signal);
  SendPbxSetupToIntf(call);
  CountCallStart(call);
  StartIntfOutgoingTimer(call);
}

void ccsetup_ack_wait_out_intf_appcc(const Signal&, Call& call) {
  SendCcSetupAckToPp(call);
  DeleteTimer(call.current_dect->intf_outgoing_timer);
  if (const auto code = CheckSipRegistration(call))
    ShowOnHandset(call, kNoSignal, Format(Translate("No SIP registration (error:%d)"), *code));
}

void cccallproc_wait_out_intf_appcc(const Signal& signal, Call& call) {
  // It may be no longer than its text.
  SendCcCallProcToPp(call, wire::TextUpToNul(signal.Tail<PbxHead>()).substr(0, kMaxCallText));
}

void cc_alerting_wait_out_intf_appcc(const Signal& signal, Call& call) {
  const auto* alerting = signal.As<PbxCcAlerting>();
  if (!alerting) return;
  call.name = alerting->name.view();
  call.number = alerting->number.view();
  SendCcAlertingToPp(call, alerting->display.view());
}

void ccalerting_wait_out_iwu_appcc(const Signal&, Call& call) {
  call.current_dect->alerted = true;
  SendPbxAlertingToIntf(call);
}

void ccconnect_wait_out_intf_appcc(const Signal& signal, Call& call) {
  if (const auto* connect = signal.As<PbxCcConnect>()) {
    call.number = connect->number.view();
    call.name = connect->name.view();
    call.ng_status = connect->ng_status;
  }
  SendCcConnectToPp(call);
  DeleteTimer(call.current_dect->intf_outgoing_timer);
  SendPpCallActionInd(CallAction::kConnectedByLine, call.ppid);
}

void ccconnect_ack_connect_intf_appcc(const Signal&, Call& call) { SendCcConnectAckToPp(call); }

void ccinfo_wait_out_intf_appcc(const Signal& signal, Call& call) {
  const auto* info = signal.As<PbxCcInfo>();
  if (!info) return;
  SendCcInfoToPp(call, *info);
  if (!info->calling_number.empty()) ReportLineCallEvent(signal, call, info->calling_number.view());
}

// The line called while the handset did: one answers the other.
void ccsetup_wait_out_intf_appcc(const Signal&, Call& call) {
  SendCcConnectToPp(call);
  RestoreSignals(call.current_dect->held_signals);
  DeleteTimer(call.current_dect->intf_outgoing_timer);
  SendPpCallActionInd(CallAction::kConnectedByHandset, call.ppid);
  TraceRaceHandled(call);
}

void ccinternal_wait_out_intf_appcc(const Signal&, Call& call) {
  SetInternalCallKind(call, kLineDect);
  call.number = call.internal_digits;
  SendPbxSetupToIntf(call);
}

}  // namespace app_cc
