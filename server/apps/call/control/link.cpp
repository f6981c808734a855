// The handset's radio link: its reservation ahead of a SIP call, and the base station that carries it.
#include "lib/wire/writer.h"
#include "proto/signal/pp_rfp_status.h"
#include "server/apps/call/control/handlers.h"
#include "server/core/trace.h"

namespace app_cc {
namespace {

// It takes the same road as one from the DECT stack.
void SendLceResourceReserveCfm(const Call& call) {
  // The payload marks a refusal, which lce_ressource_reserve_cfm recognises when the signal comes
  // back to this process. The address leads it to the same call.
  Signal refusal = NewSignal(kLinkRefused);
  SetPpAddress(refusal.header(), call.pp_address);
  SendSignal(std::move(refusal), APP_CC_PROCESS_ID, LCE_PRIMITIVE, LCE_RESOURCE_RESERVE_cfm);
}

void ForwardToSipIntf(const Signal& signal, const Call& call) {
  Signal copy = signal.Clone();
  SetPpAddress(copy.header(), PpidToPmid(call.ppid));
  ForwardSignal(std::move(copy), APP_CC_SIP_PROCESS_ID);
}

// One handset's loss is not the line's while another has the call or may yet get it.
void ReportLostLink(const Signal& signal, const Call& call) {
  if (!IsBystander(call) && !OthersAreStillCalled(call, signal)) ForwardToSipIntf(signal, call);
}

void PassLinkRequest(const Signal& request, Call& call) {
  // A shared line with nobody logged on has no handset to page, so the request is refused here
  // instead of being passed on.
  const bool has_no_handset = IsSharedLine(call) && db_number_hs_list_line_PPID(call.ppid) == 0;
  if (has_no_handset || is_shared_phone_group_nember_in_suota_mode(call)) {
    SendLceResourceReserveCfm(call);
    // Needed just for the empty line; a line refused because of SUOTA gets the refusal and the
    // release alone.
    if (has_no_handset) SendFakeSignal(call);
    return SendPbxReleaseComToIntf(call, kReleaseUserNotInRange);
  }
  for (const auto& part : call.dect_parts) {
    ForwardToIwu(request, *part);
    // A release request leaves the state as it is. WaitPaging marks a handset whose reservation is
    // unanswered, and a refusal takes it back to Idle.
    if (request.sub_event() == LCE_RESOURCE_RESERVE_req) part->state = CallState::WaitPaging;
  }
}

void ReportHandover(CallAction action, const HlMePpRfpStatusInd& status, const Call& call) {
  // The new station comes before the old one, each as 16 bits with the low byte first: from 3 to 5
  // gives 05 00 03 00.
  SendPpCallActionInd(action, call.ppid, wire::Writer{}.le16(status.new_rfp).le16(status.old_rfp).view());
}

void OnHandoverCompleted(const Signal& signal, const HlMePpRfpStatusInd& status, Call& call) {
  AppCCDectInstance& part = *call.current_dect;
  const RfpNo to = status.new_rfp;
  // A handset that is merely ringing must not take the line from the others.
  const bool is_alone = part.state != CallState::Idle && !OthersAreStillCalled(call, signal);
  // A shared handset claims the line here only if no other has it yet.
  if (IsSharedHandset(part) && call.active_ppid == kNoPpid && is_alone) call.active_ppid = part.ppid;
  // Traced before the fields below change, since part still holds the old station and channel, put
  // there by set_rfp_in_AppCCInstanceData_data.
  TracePrint(3, "prx", call.ppid, part.rfp, to,
             "Handover from rfp %d[%d] to rfp %d[%d] (RFP:%03Xh -> RFP:%03Xh) completed\n", part.rfp,
             part.rfp_channel, to, status.new_channel, part.rfp, to);
  ReportHandover(CallAction::kHandoverCompleted, status, call);
  part.rfp = to;
  part.rfp_channel = status.new_channel;
  ReportPpCallEvent(signal, call);
}

// The handset stays where it was: the caller has already stored the old station, and nothing here
// replaces it.
void OnHandoverCancelled(const HlMePpRfpStatusInd& status, const Call& call) {
  const AppCCDectInstance& part = *call.current_dect;
  const RfpNo to = status.new_rfp;
  TracePrint(3, "prx", call.ppid, part.rfp, to,
             "Handover attempt from rfp %d[%d] to rfp %d[%d] (RFP:%03Xh -> RFP:%03Xh) canceled\n", part.rfp,
             part.rfp_channel, to, status.new_channel, part.rfp, to);
  ReportHandover(CallAction::kHandoverCancelled, status, call);
}

void OnConnected(const Call& call) {
  const AppCCDectInstance& part = *call.current_dect;
  TracePrint(3, "prx", call.ppid, part.rfp, part.rfp, "%s %s call connected on RFP %d(%03Xh)[%d]\n",
             DirectionName(call), AppCCKindName(call.kind), part.rfp, part.rfp, part.rfp_channel);
  SendPpCallActionInd(CallAction::kConnectedOnRfp, call.ppid, wire::Writer{}.le16(part.rfp).view());
  // The mute setting comes with a click-to-dial request, so without dialled digits there is
  // nothing to apply.
  if (!call.click_to_dial_request.digits.empty()) SendMuteReq(call, call.click_to_dial_request.mute);
}

}  // namespace

void lce_ressource_reserve_req(const Signal& signal, Call& call) { PassLinkRequest(signal, call); }

void lce_link_release_req(const Signal& signal, Call& call) { PassLinkRequest(signal, call); }

// A reservation that comes at a busy time is refused at once and does not reach the handset.
void lce_ressource_reserve_busy(const Signal&, Call& call) { SendLceResourceReserveCfm(call); }

void lce_ressource_reserve_cfm(const Signal& signal, Call& call) {
  // A granted link goes on to the SIP side without the checks for other handsets; those matter
  // only for a loss.
  if (!IsLinkRefused(signal.payload())) return ForwardToSipIntf(signal, call);
  AddIncCallPPNotFoundToStatistics(call.ppid, IsLinkRefusedAsDetached(signal.payload()));
  ReportLostLink(signal, call);
  // Only a handset still being paged falls back, so one that has moved on keeps its state. Idle
  // also lets the process let go of it afterwards.
  if (call.current_dect->state == CallState::WaitPaging) call.current_dect->state = CallState::Idle;
}

void lce_link_release_cfm(const Signal& signal, Call& call) { ReportLostLink(signal, call); }

void set_rfp_in_AppCCInstanceData_data(const Signal& signal, Call& call) {
  const auto* status = signal.As<HlMePpRfpStatusInd>();
  if (!status) return;
  // Stored whatever the status says: a connected handset is reported on the old station, and a
  // completed handover then overwrites it with the new one.
  call.current_dect->rfp = status->old_rfp;
  call.current_dect->rfp_channel = status->old_channel;
  switch (status->status) {
    case PpRfpStatus::kHandoverCompleted: return OnHandoverCompleted(signal, *status, call);
    case PpRfpStatus::kConnected: return OnConnected(call);
    case PpRfpStatus::kHandoverCancelled: return OnHandoverCancelled(*status, call);
    case PpRfpStatus::kForSuota:
      // The original stays with this handler, so a clone travels, and only while the call has its
      // SUOTA part.
      if (call.suota) ForwardSignal(signal.Clone(), APP_CC_SUOTA_PROCESS_ID);
      return;
  }
}

}  // namespace app_cc
