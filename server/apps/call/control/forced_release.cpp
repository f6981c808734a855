// Calls that call control ends itself, because one side is silent or must not go on, and set-ups that meet a
// call which is still there.
#include "server/apps/call/control/handlers.h"
#include "server/core/trace.h"

namespace app_cc {

void intf_outg_timer_wait_outg(const Signal&, Call& call) {
  const AppCCDectInstance& part = *call.current_dect;
  SendCcReleaseToPp(call);
  StartPpReleaseTimer(call);
  CountCallRelease(call);
  TracePrint(
      3, "pr", call.ppid, part.rfp,
      "%s %s call released from timer (NO RESPONCE FROM LINE) on RFP %d(%03Xh)[%d] (%d active voice calls)\n",
      DirectionName(call), AppCCKindName(call.kind), part.rfp, part.rfp, part.rfp_channel,
      GetActiveCallCount());
}

void intf_release_timer_wait_intf_release(const Signal&, Call& call) {
  SendCcReleaseComToPp(call);
  TracePrint(3, "pr", call.ppid, call.current_dect->rfp, "Missing release response from interface\n");
}

void pprelease_timer_wait_pp_release(const Signal&, Call& call) {
  SendPbxReleaseComToIntf(call, kReleaseTimerExpiry);
  SendCcReleaseComToPp(call);
  TracePrint(3, "pr", call.ppid, call.current_dect->rfp, "Missing release response from DECT\n");
}

void pprelease_timer_wait_intf_release(const Signal&, Call& call) { SendCcReleaseComToPp(call); }

void ss_destroy_voice_call_wait_outg(const Signal&, Call& call) {
  SendCcReleaseToPp(call);
  SendPbxReleaseComToIntf(call, kReleaseUnknown);
  TracePrint(3, "p", call.ppid, "%s %s call released after %s from Supplementary Service\n",
             DirectionName(call), AppCCKindName(call.kind), GetCallDurationText(call).c_str());
  CountCallRelease(call);
}

void cc_ciphering_status(const Signal&, Call& call) {
  TracePrint(2, "p", call.ppid, "Ciphering rejected\n");
  AddCipheringRejectedToStatistics(call.ppid);
  if (!call.current_dect->encrypt_mandatory) return;
  SendCcReleaseToPp(call);
  SendPbxReleaseComToIntf(call, kReleaseUnknown);
}

// It is taken up when the release under way has completed.
void hold_setup(const Signal& signal, Call& call) {
  call.current_dect->held_signals.push_back(signal.Clone());
}

void ccsetup_wait_intf_release_intf_appcc(const Signal&, Call& call) {
  DeleteTimer(call.current_dect->intf_outgoing_timer);
  RestoreSignals(call.current_dect->held_signals);
}

void ccsetup_con_iwu_appcc(const Signal&, Call& call) {
  SendCcReleaseToPp(call);
  TraceRaceHandled(call);
}

// The set-up is from the user's own line, which need not be the one that serves the present call.
void ccreleasecom_connected_intf_appcc(const Signal&, Call& call) {
  SendToIntf(NewSignal<PbxCcReleaseCom>(), PBX_CC_RELEASE_COM_prim, call,
             AppCCKindToPid(db_get_LineType_PPID(call.ppid)));
}

}  // namespace app_cc
