// The call state machine: paging, the handset's basic call control, and the call timer.
#include "proto/signal/hl_me_resource.h"
#include "proto/signal/iwu.h"
#include "server/db/db.h"
#include "server/sipcall/call/cucm.h"
#include "server/sipcall/call/dialling.h"
#include "server/sipcall/call/machine.h"

namespace sip {
namespace {

void AllocateForPagedHandset(SipEndpoint& endpoint) {
  Enter(endpoint, ResourceAlloc);
  ResolveTurnServer(endpoint);
}

// The handset did something else than ring for the incoming call.
void GiveUpIncomingCall(SipEndpoint& endpoint) {
  SipSendLinkReleaseReq(endpoint);
  EndCall(endpoint.active_call);
  ReleaseHandset(endpoint);
}

void StartOutgoingCall(SipEndpoint& endpoint, const PbxCcSetup& setup) {
  endpoint.active_call = &SipCallCreate(endpoint, true, nullptr);
  if (!setup.called_number.empty())
    LogMessage(kLogDebug, "Initial CC_SETUP received with unexpected called party number");
  SetOnThePhone(endpoint, true);
  // These makers' handsets play no tone unless they are told to.
  if (db_is_EMC286_5984_device(endpoint.ppid)) PlayTone(endpoint, kSignalDialTone);
  Enter(endpoint, WaitDigits);
}

void SendRinging(SipCall& call) {
  RespondToInvite(call, SIP_RINGING);
  SipEndpointNotifyDialogState(*call.endpoint);
}

void ConnectIncomingCall(SipEndpoint& endpoint, SipCall& call) {
  SipSendLinkReleaseReq(endpoint);
  SipSendCcConnectAck(endpoint);
  if (call.sdp_state == SdpState::kAnswerDue && call.remote_media.holds()) {
    Enter(endpoint, IncomingHold);
    SipEndpointShowCallStatus(endpoint);
  }
  AnswerCall(call);
  SetOnThePhone(endpoint, true);
}

void AcceptConferenceInvitation(SipEndpoint& endpoint, SipCall& invitation) {
  SipSendLinkReleaseReq(endpoint);
  SipSendCcConnectAck(endpoint);
  ShowProgress(endpoint, kSignalTonesOff, Config().status_texts.joining_conference);
  RespondToInvite(invitation, SIP_OK);
  JoinLyncConference(endpoint);
  SetOnThePhone(endpoint, true);
}

// Hanging up.

void FinishRelease(SipEndpoint& endpoint) {
  if (!endpoint.second_call || endpoint.second_call->state != Setup) return EndCallsAndIdle(endpoint);
  EndCall(endpoint.active_call);
  SipEndpointSetupWaitingCall(endpoint);
}

void HangUp(SipEndpoint& endpoint, SipCall& call) {
  EndCall(&call, Config().lync_mode ? SIP_DECLINE : SIP_BUSY_HERE);
  if (endpoint.state == IncomingTransferTransferee && endpoint.second_call)
    SendReferNotify(*endpoint.second_call, SIP_REQUEST_TERMINATED);
  EndCallsAndIdle(endpoint);
}

void HangUpWhileHolding(SipEndpoint& endpoint, SipCall& call) {
  if (!IsIn(call, ActiveCall, OutgoingReInvite_WaitResponse)) return SipCallUnexpectedState(call);
  if (call.state == ActiveCall && !HasNg(endpoint) && TransferBlind(endpoint)) return;
  EndCallsAndIdle(endpoint);
}

// This joins the two parties, as soon as the active one has answered and is on hold.
void HangUpWithTwoCalls(SipEndpoint& endpoint, SipCall& call) {
  if (endpoint.second_call->state != ActiveCall) return EndCallsAndIdle(endpoint);
  switch (call.state) {
    case SetupOutgoing:
    case SetupOutgoing_WaitResponse:
    case OutgoingReInvite_WaitResponse:
      StartTimer(call.call_timer, kTransferTimeout);
      return Enter(endpoint, OutgoingTransfer);
    case ActiveCall:
      if (HasNg(endpoint) || endpoint.call_waiting) return EndCallsAndIdle(endpoint);
      HoldCall(call, false);
      return Enter(endpoint, OutgoingTransfer);
    case Terminated: return EndCallsAndIdle(endpoint);
    default: return SipCallUnexpectedState(call);
  }
}

void OnHandsetRelease(SipEndpoint& endpoint) {
  SipCall* const call = endpoint.active_call;
  if (!call) {
    if (endpoint.state != Releasing) return;
    LogMessage(kLogNotice, "Missing release complete PPID: %d", endpoint.ppid);
    return FinishRelease(endpoint);
  }
  switch (endpoint.state) {
    case Idle:
    case OutgoingTransfer: return;  // a transfer goes on without the handset
    case WaitDigits:
    case SetupPage:
    case ResourceAlloc:
    case Call:
    case IncomingHold:
    case IncomingTransferTransferee:
    case Conference: return HangUp(endpoint, *call);
    case OutgoingHold: return HangUpWhileHolding(endpoint, *call);
    case TwoCalls_OutgoingHold:
    case TwoCalls_Call: return HangUpWithTwoCalls(endpoint, *call);
    case Releasing: return EndCallsAndIdle(endpoint);
    case DeletePending:
    case AppDbRemovePending: return UnexpectedSignal(endpoint);
  }
}

// The link went before the user could answer.
void PageAgain(SipEndpoint& endpoint) {
  EndCall(endpoint.second_call);
  DropSecondCall(endpoint);
  ReleaseMediaChannel(endpoint);
  endpoint.handset_connected = false;
  endpoint.active_call->auto_connect = false;
  PageHandset(endpoint);
}

// Whether the timer is that of the call that the endpoint's state waits for. If not, the endpoint is reset.
bool CheckTimerCall(SipCall& call, const SipCall* expected) {
  if (&call == expected) return true;
  SipCallFatal(call, "SIP call is not active call");
  return false;
}

}  // namespace

void SipEndpointRecvLinkReserveCfm(SipEndpoint& endpoint, const Signal& signal) {
  if (!IsIn(endpoint, SetupPage, ResourceAlloc) || endpoint.active_call->outgoing) return;
  if (IsLinkRefused(signal.payload())) return EndCallsAndIdle(endpoint, SIP_TEMPORARILY_UNAVAILABLE);
  if (endpoint.state == SetupPage) AllocateForPagedHandset(endpoint);
}

void SipEndpointRecvLinkReleaseInd(SipEndpoint& endpoint, const Signal&) {
  if (endpoint.state == ResourceAlloc && endpoint.active_call->state == SetupIncoming)
    EndCallsAndIdle(endpoint, SIP_TEMPORARILY_UNAVAILABLE);
}

void SipEndpointRecvPPFound(SipEndpoint& endpoint, const Signal& signal) {
  const auto* found = signal.As<HlMePpFoundInd>();
  if (!found) return;
  if (found->ppid != endpoint.ppid)
    LogMessage(kLogWarning, "PPID in PPFound (%u) is not the same as user PPID (%u)", found->ppid.value(),
               endpoint.ppid);
  endpoint.handset_addresses = found->addresses;

  SipCall* const call = endpoint.active_call;
  switch (endpoint.state) {
    case SetupPage: return AllocateForPagedHandset(endpoint);
    case ResourceAlloc:
    case Call:
      if (!IsUnanswered(*call) && call->state != Terminated) SipCallUnexpectedState(*call);
      return;
    case Idle:
    case OutgoingTransfer:
    case Releasing:
    case DeletePending:
    case AppDbRemovePending: return;
    default: return UnexpectedSignal(endpoint);
  }
}

void SipEndpointRecvCCSetup(SipEndpoint& endpoint, const Signal& signal) {
  const auto* setup = signal.As<PbxCcSetup>();
  if (!setup) return;
  if (setup->up_ppid != endpoint.ppid)
    LogMessage(kLogWarning, "PPID in CC_SETUP (%u) is not the same as user PPID (%u)", setup->up_ppid.value(),
               endpoint.ppid);
  endpoint.handset_caps = setup->ng_capability;

  SipCall* const call = endpoint.active_call;
  switch (endpoint.state) {
    case Idle: return StartOutgoingCall(endpoint, *setup);
    case SetupPage: return GiveUpIncomingCall(endpoint);
    case ResourceAlloc:
    case Call:
    case Releasing:
      if (!call || IsIn(*call, SetupOutgoing, SetupOutgoing_WaitResponse, Terminated)) return;
      return IsUnanswered(*call) ? GiveUpIncomingCall(endpoint) : SipCallUnexpectedState(*call);
    case OutgoingTransfer: return SipEndpointShowError(endpoint, Config().status_texts.transfer_pending);
    default: return UnexpectedSignal(endpoint);
  }
}

void SipEndpointRecvCCAlerting(SipEndpoint& endpoint, const Signal&) {
  SipCall* const call = endpoint.active_call;
  switch (endpoint.state) {
    case Idle:
    case Releasing: return;
    case SetupPage: SendRinging(*call); return AllocateForPagedHandset(endpoint);
    case ResourceAlloc:
    case Call:
    case Conference:
      if (IsIn(*call, SetupOutgoing, Terminated)) return;
      return IsUnanswered(*call) ? SendRinging(*call) : SipCallUnexpectedState(*call);
    default: return UnexpectedSignal(endpoint);
  }
}

void SipEndpointRecvCCConnect(SipEndpoint& endpoint, const Signal& signal) {
  const auto* connect = signal.As<PbxCcConnect>();
  if (!connect) return;
  endpoint.handset_caps = connect->ng_capability;

  SipCall* const call = endpoint.active_call;
  switch (endpoint.state) {
    case Idle:
    case Releasing: return;
    case SetupPage:
    case ResourceAlloc: return GiveUpIncomingCall(endpoint);
    case Call:
      if (call->state == SetupIncoming_WaitConnect) return ConnectIncomingCall(endpoint, *call);
      if (call->state != Terminated) SipCallUnexpectedState(*call);
      return;
    case Conference:
      if (std::holds_alternative<LyncConf>(endpoint.conference) && IsUnanswered(*call))
        return AcceptConferenceInvitation(endpoint, *call);
      return UnexpectedSignal(endpoint);
    default: return UnexpectedSignal(endpoint);
  }
}

void SipEndpointRecvCCRelease(SipEndpoint& endpoint, const Signal&) {
  SipSendCcReleaseCom(endpoint.ppid);
  endpoint.handset_connected = false;
  OnHandsetRelease(endpoint);
  endpoint.call_waiting = false;
  SetOnThePhone(endpoint, false);
}

void SipEndpointRecvCCReleaseComplete(SipEndpoint& endpoint, const Signal&) {
  switch (endpoint.state) {
    case Idle: break;
    case Releasing: FinishRelease(endpoint); break;
    case DeletePending:
    case AppDbRemovePending: UnexpectedSignal(endpoint); break;
    default: IsUnanswered(*endpoint.active_call) ? PageAgain(endpoint) : EndCallsAndIdle(endpoint);
  }
  SetOnThePhone(endpoint, false);
}

void SipEndpointForceRelease(SipEndpoint& endpoint) {
  SipEndpointDropHandsetMessage(endpoint);
  if (!SipEndpointIsBusy(endpoint)) return;
  SipSendLinkReleaseReq(endpoint);
  SipSendCcRelease(endpoint);
  EndCallsAndIdle(endpoint, SIP_TEMPORARILY_UNAVAILABLE);
  SetOnThePhone(endpoint, false);
}

void SipEndpointCallTimer(uint32_t sequence_no) {
  SipCall* const call = SipCallFind(sequence_no);
  if (!call) return;
  SipEndpoint& endpoint = *call->endpoint;
  switch (endpoint.state) {
    case WaitDigits:
      if (call->state != Setup) return SipCallUnexpectedState(*call);
      if (CheckTimerCall(*call, endpoint.active_call)) SipEndpointDialComplete(endpoint);
      return;
    case Call: return ReleaseHandset(endpoint);  // the failure has been shown long enough
    case OutgoingHold:
      if (call->state != ActiveCall) return SipCallUnexpectedState(*call);
      if (CheckTimerCall(*call, endpoint.active_call)) SipEndpointHoldDialComplete(endpoint);
      return;
    case OutgoingTransfer:
      if (CheckTimerCall(*call, endpoint.active_call)) EndCallsAndIdle(endpoint);
      return;
    case IncomingTransferTransferee:
      if (!CheckTimerCall(*call, endpoint.second_call)) return;
      EndCall(call);
      DropSecondCall(endpoint);
      return Enter(endpoint, Call);
    case Conference:
      if (std::holds_alternative<CUCMConf>(endpoint.conference)) return CUCMConfFailed(endpoint);
      return UnexpectedSignal(endpoint);
    case Releasing: return;
    default: return UnexpectedSignal(endpoint);
  }
}

}  // namespace sip
