// The call state machine: INVITEs that start a dialog.
#include "server/sipcall/call/machine.h"
#include "server/sipcall/lync/lync.h"

namespace sip {
namespace {

SipCall& NewIncomingCall(SipEndpoint& endpoint, IncomingInvite& invite) {
  SipCall& call = SipCallCreate(endpoint, false, Clone(invite.from.get()));
  call.transaction = invite.transaction;
  call.asserted_identity = std::move(invite.asserted_identity);
  call.diverted_from = std::move(invite.diverted_from);
  call.peer_100rel = invite.peer_100rel;
  call.alert_kind = invite.alert_kind;
  call.remote_media.location = invite.location;
  call.remote_media.federation = invite.federation;
  return call;
}

// False for an offer that we cannot use. Without one, ours goes into the 200.
bool TakeOffer(SipCall& call, std::string_view sdp) {
  if (sdp.empty()) return true;
  call.sdp_state = SdpState::kAnswerDue;
  return ParseRemoteSdp(call.remote_media, sdp);
}

void TakeAutoAnswer(SipCall& call, uint8_t kind) {
  if (Config().allow_auto_offhook)
    call.auto_answer_kind = kind;
  else if (kind != 0)
    LogMessage(kLogNotice,
               "Auto offhook was requested in call from %s to %s, but this feature is disabled in the "
               "configuration",
               UserOf(call.other_party.get()), SipEndpointGetUserName(*call.endpoint).c_str());
}

// These two are for a call that has no slot.

void Refuse(SipCall& call, int code) {
  SendResponse(call.transaction, nullptr, code);
  SipCallDelete(&call);
}

// The messages of such a session come as MESSAGE requests, so only its dialog is kept.
void AnswerMessagingOffer(SipEndpoint& endpoint, SipCall& call) {
  const SipConfig& config = Config();
  if (!config.messaging_in_dialog || config.messaging_use_invite_header)
    return Refuse(call, SIP_NOT_ACCEPTABLE_HERE);
  const auto port =
      static_cast<uint16_t>(config.localport + (config.transport == TransportKind::kTls ? 1 : 0));
  call.local_media.address = SipEndpointGetLocalAddress(endpoint).WithPort(port);
  SendResponseWithBody(call.transaction, &call.dialog, SIP_OK, false,
                       {"application/sdp", CreateSdpAnswer(call.local_media, call.remote_media)});
  if (call.dialog) endpoint.messaging_dialogs.push_back(std::move(call.dialog));
  SipCallDelete(&call);
}

void SendTrying(const SipCall& call) { SendResponse(call.transaction, nullptr, SIP_TRYING); }

void OfferToIdleEndpoint(SipEndpoint& endpoint, SipCall& call) {
  endpoint.active_call = &call;
  SendTrying(call);
  PageHandset(endpoint);
}

// While the handset is being released the call waits in Setup; during a call it is announced.
void OfferAsSecondCall(SipEndpoint& endpoint, SipCall& call) {
  const bool queued = endpoint.state == Releasing;
  if (endpoint.second_call || (!queued && !Config().callwaiting)) return Refuse(call, SIP_BUSY_HERE);
  endpoint.second_call = &call;
  SendTrying(call);
  if (queued) return;
  SendResourceSessionNewReq(call);
  endpoint.call_waiting = true;
  Enter(call, SetupIncoming);
  Enter(endpoint, TwoCalls_Call);
}

void TakeSlot(SipCall& call, SipCall& replaced, SipCallState state) {
  SipEndpoint& endpoint = *call.endpoint;
  SipCall*& slot = IsActive(replaced) ? endpoint.active_call : endpoint.second_call;
  EndCall(&replaced, SIP_REQUEST_TERMINATED);
  SipCallDelete(&replaced);
  slot = &call;
  SendTrying(call);
  SendResourceSessionNewReq(call);
  Enter(call, state);
}

void ReplaceCall(SipEndpoint& endpoint, SipCall& call, SipCall& replaced) {
  const bool active = IsActive(replaced);
  if (active && IsIn(endpoint, Call, TwoCalls_Call, IncomingHold)) {
    TakeSlot(call, replaced, SetupIncoming);
    FollowPeerHold(endpoint);
    SipEndpointShowCallStatus(endpoint);
  } else if (active && endpoint.state == TwoCalls_OutgoingHold) {
    Refuse(call, SIP_REQUEST_PENDING);
  } else if (!active && endpoint.state == TwoCalls_Call) {
    TakeSlot(call, replaced, SetupIncoming);
    if (HasNg(endpoint)) SipSendNgStatusReq(call, kNgPlain);
  } else {
    UnexpectedSignal(endpoint);
    Refuse(call, SIP_INTERNAL_SERVER_ERROR);
  }
}

// The peer of the active call has made a conference of it.
void EscalateToConference(SipEndpoint& endpoint, SipCall& invitation) {
  ShowProgress(endpoint, kSignalTonesOff, Config().status_texts.joining_conference);
  EndCall(endpoint.active_call);
  SipCallDelete(endpoint.active_call);
  endpoint.active_call = &invitation;
  RespondToInvite(invitation, SIP_OK);
  JoinLyncConference(endpoint);
}

}  // namespace

void SipEndpointRecvInviteNew(SipEndpoint& endpoint, IncomingInvite& invite) {
  if (!invite.private_line && SipEndpointForwardCall(endpoint, invite.transaction)) return;
  if (SipEndpointBlockInvite(endpoint, invite.transaction, *invite.from)) return;
  SipCall& call = NewIncomingCall(endpoint, invite);
  TakeAutoAnswer(call, invite.auto_answer_kind);

  if (SipEndpointIsDeleted(endpoint)) return Refuse(call, SIP_NOT_FOUND);
  const bool talking = IsIn(endpoint, Call, IncomingHold) && endpoint.active_call->state == ActiveCall;
  if (!talking && !IsIn(endpoint, Idle, Releasing)) return Refuse(call, SIP_BUSY_HERE);
  if (!TakeOffer(call, invite.sdp)) return Refuse(call, SIP_NOT_ACCEPTABLE_HERE);
  if (call.remote_media.message_valid) return AnswerMessagingOffer(endpoint, call);
  endpoint.state == Idle ? OfferToIdleEndpoint(endpoint, call) : OfferAsSecondCall(endpoint, call);
}

void SipEndpointRecvInviteReplaces(SipEndpoint& endpoint, SipCall& replaced, IncomingInvite& invite) {
  SipCall& call = NewIncomingCall(endpoint, invite);
  call.auto_connect = true;
  if (replaced.state == Terminated) return Refuse(call, SIP_CALL_TRANSACTION_DOES_NOT_EXIST);
  if (!IsIn(replaced, SetupIncoming_WaitConnect, SetupOutgoing_WaitResponse, ActiveCall))
    return Refuse(call, SIP_INTERNAL_SERVER_ERROR);
  if (!TakeOffer(call, invite.sdp) || call.remote_media.message_valid)
    return Refuse(call, SIP_NOT_ACCEPTABLE_HERE);
  if (replaced.state != SetupIncoming_WaitConnect) return ReplaceCall(endpoint, call, replaced);
  TakeSlot(call, replaced, SetupIncoming_WaitConnect);  // the handset rings on
  SipEndpointShowCallStatus(endpoint);
}

void SipEndpointRecvAppInvite(SipEndpoint& endpoint, TransactionId transaction, const osip_from_t& from,
                              std::string_view invitation, bool same_focus) {
  SipCall& call = SipCallCreate(endpoint, false, Clone(&from));
  call.transaction = transaction;
  if (!Config().lync_mode) return Refuse(call, SIP_NOT_ACCEPTABLE_HERE);
  if (SipEndpointIsDeleted(endpoint)) return Refuse(call, SIP_NOT_FOUND);
  const bool escalation = same_focus && IsIn(endpoint, Call, IncomingHold);
  if (endpoint.state != Idle && !escalation) return Refuse(call, SIP_BUSY_HERE);
  if (!LyncConfRecvInvite(endpoint, transaction, invitation)) return SipCallDelete(&call);
  if (escalation) return EscalateToConference(endpoint, call);
  endpoint.active_call = &call;
  PageHandset(endpoint);
}

}  // namespace sip
