#include "server/sipcall/call/machine.h"

#include "lib/qsf/text.h"
#include "server/db/db.h"
#include "server/sipcall/call/dialling.h"
#include "server/sipcall/lync/lync.h"

namespace sip {
namespace {

void SendAnswerToOffer(SipCall& call) {
  NegotiateMedia(call.local_media, call.remote_media);
  const bool ice = call.local_media.ice.enabled && call.remote_media.ice.enabled;
  const bool peer_has_selected = call.remote_media.remote_candidates[0].component != 0;
  if (call.session_id != kNoSession && !call.complete_sent && (!ice || peer_has_selected)) {
    SendResourceCompleteReq(call);
    call.answer_deferred = ice;  // the answer must name the selected candidates
    if (call.answer_deferred) return;
  }
  SendOkWithSdp(call, call.transaction, false);
  call.sdp_state = SdpState::kComplete;
}

void ActiveOfTwoCallsReleased(SipEndpoint& endpoint) {
  SipCall& second = *endpoint.second_call;
  if (second.state == ActiveCall) {
    Enter(endpoint, OutgoingHold);
    second.digits.clear();
    if (!HasNgRelease(endpoint)) ShowHoldPrompt(endpoint);
  } else if (IsUnanswered(second)) {
    Enter(endpoint, Call);
  } else if (second.state == Terminated) {
    SipSendCcRelease(endpoint);
    return SipEndpointIdle(endpoint);
  } else {
    return SipCallUnexpectedState(second);
  }
  PopActiveCall(endpoint);
}

}  // namespace

void SipCallFatal(SipCall& call, const std::string& reason) {
  LogTriggerDump("SipCall [id:%p] (UserName:%s) %s", static_cast<void*>(&call),
                 SipEndpointGetUserName(*call.endpoint).c_str(), reason.c_str());
  SipEndpointIdle(*call.endpoint);
}

void SipCallUnexpectedState(SipCall& call, const char* handler) {
  SipCallFatal(call, Format("(%s) unexpected state endpoint:%s call:%s", handler,
                            SipEndpointStateName(call.endpoint->state), SipCallStateName(call.state)));
}

void LogUnexpectedCall(int level, const SipEndpoint& endpoint, const char* what) {
  LogMessage(level, "%s received for unexpected call UserName:%s", what,
             SipEndpointGetUserName(endpoint).c_str());
}

void SipEndpointIdle(SipEndpoint& endpoint) {
  for (SipCall* call : endpoint.calls()) SipCallDelete(call);
  ReleaseMediaChannel(endpoint);
  endpoint.conference = {};
  endpoint.call_waiting = false;
  endpoint.handset_connected = false;
  endpoint.handset_caps = 0;
  SipEndpointSetPpid(endpoint, db_get_PPID(endpoint.user_id));
  Enter(endpoint, Idle);
}

void SipEndpointSetupWaitingCall(SipEndpoint& endpoint) {
  SipCall* const queued = std::exchange(endpoint.second_call, nullptr);
  SipEndpointIdle(endpoint);
  endpoint.active_call = queued;
  PageHandset(endpoint);
}

void PageHandset(SipEndpoint& endpoint) {
  Enter(*endpoint.active_call, SetupIncoming);
  if (endpoint.ppid == kNoPpid) return EndCallsAndIdle(endpoint, SIP_TEMPORARILY_UNAVAILABLE);
  SipSendLinkReserveReq(endpoint);
  Enter(endpoint, SetupPage);
}

void ReleaseHandset(SipEndpoint& endpoint, bool completed_elsewhere) {
  SipSendCcRelease(endpoint, completed_elsewhere);
  Enter(endpoint, Releasing);
}

void SetOnThePhone(SipEndpoint& endpoint, bool on) {
  if (endpoint.lync_presence) LyncPresenceSetOnThePhone(endpoint, on);
}

void FollowPeerHold(SipEndpoint& endpoint) {
  if (!IsIn(endpoint, Call, IncomingHold)) return;
  Enter(endpoint, endpoint.active_call->remote_media.holds() ? IncomingHold : Call);
}

SipCall& PushOutgoingCall(SipEndpoint& endpoint, Address target) {
  EndCall(endpoint.second_call);
  if (endpoint.second_call) SipCallDelete(endpoint.second_call);
  endpoint.second_call = endpoint.active_call;
  endpoint.active_call = &SipCallCreate(endpoint, true, std::move(target));
  return *endpoint.active_call;
}

SipCall& PopActiveCall(SipEndpoint& endpoint) {
  SipCallDelete(endpoint.active_call);
  std::swap(endpoint.active_call, endpoint.second_call);
  endpoint.active_call->digits.clear();
  return *endpoint.active_call;
}

void DropSecondCall(SipEndpoint& endpoint) {
  if (endpoint.second_call) SipCallDelete(endpoint.second_call);
  endpoint.call_waiting = false;
  if (HasTwoCalls(endpoint)) Enter(endpoint, endpoint.state == TwoCalls_Call ? Call : OutgoingHold);
}

void SendFirstInvite(SipCall& call) {
  SendInviteOffer(call, false, false, std::exchange(call.invite_headers, {}));
  Enter(call, SetupOutgoing_WaitResponse);
}

void SipCallSendAnswer(SipCall& call) {
  switch (call.sdp_state) {
    case SdpState::kNone:
      SendOkWithSdp(call, call.transaction, true);
      call.sdp_state = SdpState::kOfferSent;
      return;
    case SdpState::kOfferSent:
      LogMessage(kLogError, "Unexpected SDP offer/answer state");
      return RespondToInvite(call, SIP_OK);
    case SdpState::kAnswerDue: return SendAnswerToOffer(call);
    case SdpState::kComplete: return RespondToInvite(call, SIP_OK);
  }
}

void AnswerCall(SipCall& call) {
  const bool offered = call.sdp_state == SdpState::kAnswerDue;
  Enter(call, ActiveCall);
  SipCallSendAnswer(call);
  if (offered) SendResourceConfigReq(call);
}

// The active call is the invitation.
void JoinLyncConference(SipEndpoint& endpoint) {
  Enter(*endpoint.active_call, ActiveCall);
  SipCall& control = PushOutgoingCall(endpoint, nullptr);
  LyncConfSendCCCPInvite(control);
  LyncConfSetState(std::get<LyncConf>(endpoint.conference), LyncConfState::LyncConfInviteCCCPPending,
                   kCallSource);
  Enter(control, SetupOutgoing_WaitResponse);
  Enter(endpoint, Conference);
}

bool AcceptRemoteSdp(SipCall& call, std::string_view sdp) {
  SipMediaDescription remote = call.remote_media;
  if (!ParseRemoteSdp(remote, sdp) || !SelectSendCodec(call.local_media, remote)) return false;
  call.remote_media = std::move(remote);
  NegotiateMedia(call.local_media, call.remote_media);
  return true;
}

void HoldCall(SipCall& call, bool music) {
  call.digits.clear();
  SendInviteOffer(call, true, music);
  Enter(call, OutgoingReInvite_WaitResponse);
}

void ResumeCall(SipCall& call) {
  SuspendTimer(call.call_timer);
  call.digits.clear();
  SendInviteOffer(call, false, false);
  Enter(call, OutgoingReInvite_WaitResponse);
}

// The media resource keeps the time of a pause; SIP INFO has no word for one.
void SendDtmf(SipCall& call, char key) {
  const SipConfig& config = Config();
  if (config.dtmf_info && key != kKeyPause) SendInfoDtmf(call, key, config.dtmf_duration);
  if (config.dtmf_rtp) SendResourceDtmfReq(call, key, config.dtmf_duration);
}

void ShowMediaFailure(const SipEndpoint& endpoint) {
  SipEndpointShowError(endpoint, Config().status_texts.media_failed);
}

void ShowHoldPrompt(const SipEndpoint& endpoint) {
  PlayTone(endpoint, kSignalDialTone, Config().status_texts.hold_transfer);
}

bool TransferBlind(SipEndpoint& endpoint) {
  SipCall& call = *endpoint.active_call;
  const Address target = SipMakeTargetAddress(endpoint, call.digits);
  if (!target) return false;
  SuspendTimer(call.call_timer);
  SendRefer(call, *target, nullptr);
  Enter(call, OutgoingTransfer_WaitAccept);
  Enter(endpoint, OutgoingTransfer);
  return true;
}

void TransferAttended(SipEndpoint& endpoint) {
  const SipCall& consulted = *endpoint.active_call;
  SipCall* const held = endpoint.second_call;
  if (!held || held->state != ActiveCall || !consulted.dialog) return EndCallsAndIdle(endpoint);
  const osip_contact_t* contact = consulted.dialog->remote_contact_uri;
  const Address target = Clone(contact && contact->url ? contact : consulted.dialog->remote_uri);
  if (!target) return EndCallsAndIdle(endpoint);

  std::swap(endpoint.active_call, endpoint.second_call);
  SendRefer(*held, *target, &consulted);
  Enter(*held, OutgoingTransfer_WaitAccept);
  Enter(endpoint, OutgoingTransfer);
}

void RespondToInvite(SipCall& call, int code) { SendResponse(call.transaction, &call.dialog, code); }

void RejectCall(SipCall& call, int code) {
  RespondToInvite(call, code);
  Enter(call, Terminated);
  SipEndpointNotifyDialogState(*call.endpoint);
}

void EndCall(SipCall* call, int refusal) {
  if (!call) return;
  switch (call->state) {
    case Setup:
      if (!call->outgoing) RejectCall(*call, refusal);
      return;
    case SetupOutgoing:
    case Terminated: return;
    case SetupOutgoing_WaitResponse: return CancelInvite(*call);
    case SetupIncoming:
    case SetupIncoming_WaitConnect: return RejectCall(*call, refusal);
    case ActiveCall:
    case OutgoingReInvite_WaitResponse:
    case OutgoingTransfer_WaitAccept:
    case OutgoingTransfer_WaitStatus:
      if (std::exchange(call->answer_deferred, false)) RespondToInvite(*call, SIP_REQUEST_TERMINATED);
      return SendBye(*call);
  }
}

void EndCallsAndIdle(SipEndpoint& endpoint, int refusal) {
  for (SipCall* call : endpoint.calls()) EndCall(call, refusal);
  SipEndpointIdle(endpoint);
}

void LeaveConference(SipEndpoint& endpoint) {
  for (SipCall* call : endpoint.calls()) EndCall(call);
  DropSecondCall(endpoint);
  ReleaseHandset(endpoint);
}

void ReleaseOneOfTwoCalls(SipCall& call) {
  if (!HasNgRelease(*call.endpoint)) return SipOneCallReleased(call);
  SipSendNgReleaseReq(call);
  call.release_pending = true;
}

void SipOneCallReleased(SipCall& call) {
  SipEndpoint& endpoint = *call.endpoint;
  call.release_pending = false;
  endpoint.call_waiting = false;
  if (!HasTwoCalls(endpoint)) UnexpectedSignal(endpoint);

  if (!IsActive(call)) {
    DropSecondCall(endpoint);
    if (!HasNgRelease(endpoint)) SipEndpointShowCallStatus(endpoint);
  } else if (HasTwoCalls(endpoint)) {
    ActiveOfTwoCallsReleased(endpoint);
  } else if (endpoint.state != Releasing) {
    // The other call has gone meanwhile, and the handset is left with none.
    SipSendCcRelease(endpoint);
    EndCallsAndIdle(endpoint);
  }
}

}  // namespace sip
