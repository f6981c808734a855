// The call state machine: the peer's requests that change or end a call.
#include "server/sipcall/call/cucm.h"
#include "server/sipcall/call/machine.h"

namespace sip {
namespace {

// An early dialog of an outgoing call is not the call's own yet, and a response must not make it so.
Dialog* SlotOf(SipCall& call) { return call.dialog ? &call.dialog : nullptr; }

void Respond(SipCall& call, TransactionId transaction, int code) {
  SendResponse(transaction, SlotOf(call), code);
}

// For a re-INVITE or UPDATE that the call's state has no room for.
void RefuseOffer(SipCall& call, TransactionId transaction, const char* handler = __builtin_FUNCTION()) {
  // Both sides have sent an offer at once: 491 tells the peer to try again later, while our own
  // re-INVITE runs its course.
  if (call.state == OutgoingReInvite_WaitResponse) return Respond(call, transaction, SIP_REQUEST_PENDING);
  if (call.state == Terminated) return Respond(call, transaction, SIP_CALL_TRANSACTION_DOES_NOT_EXIST);
  // In the remaining states the offer is unexpected. The builtin, as a default argument, is
  // evaluated where RefuseOffer is called, so the report names the handler that received the
  // request.
  Respond(call, transaction, SIP_INTERNAL_SERVER_ERROR);
  SipCallUnexpectedState(call, handler);
}

// Whether the user talks on this call, so that a change of its media counts at once.
bool CarriesSpeech(const SipCall& call) {
  // OutgoingHold is not in the list: an offer that arrives then is answered, but the media
  // resource is not reconfigured for it.
  return IsActive(call) &&
         IsIn(*call.endpoint, Call, IncomingHold, TwoCalls_Call, IncomingTransferTransferee, Conference);
}

void AnswerUpdate(SipCall& call, TransactionId transaction, std::string_view sdp) {
  SipEndpoint& endpoint = *call.endpoint;
  // An UPDATE without SDP leaves the media alone, so there is nothing to negotiate.
  if (sdp.empty()) return Respond(call, transaction, SIP_OK);
  if (!AcceptRemoteSdp(call, sdp)) {
    // The offer is refused but the call goes on. The user is told only about the active call, and
    // not while it is still unanswered.
    if (IsActive(call) && !IsUnanswered(call)) ShowMediaFailure(endpoint);
    return Respond(call, transaction, SIP_NOT_ACCEPTABLE_HERE);
  }
  SendResponseWithBody(transaction, SlotOf(call), SIP_OK, false,
                       {"application/sdp", CreateSdpAnswer(call.local_media, call.remote_media)});
  SipEndpointNotifyDialogState(endpoint);
  // Our INVITE has no final answer yet, so this changes early media. Such a call is not
  // established and would fail the test below.
  if (call.state == SetupOutgoing_WaitResponse && IsActive(call)) {
    SendResourceConfigReq(call, true);
  } else if (IsEstablished(call) && CarriesSpeech(call)) {
    FollowPeerHold(endpoint);
    SendResourceConfigReq(call);
  }
}

// The caller has given up.
void AbandonIncomingCall(SipEndpoint& endpoint, SipCall& call, bool completed_elsewhere,
                         int code = SIP_REQUEST_TERMINATED) {
  // Read before RejectCall, so that it tells the state in which the caller gave up.
  const bool rang = call.state == SetupIncoming_WaitConnect;
  RejectCall(call, code);

  if (!IsActive(call)) {
    endpoint.call_waiting = false;
    // The first call had already ended, so with the waiting one gone nothing is left to keep the
    // handset for.
    if (endpoint.active_call->state == Terminated) return ReleaseHandset(endpoint, completed_elsewhere);
    return rang ? ReleaseOneOfTwoCalls(call) : DropSecondCall(endpoint);
  }
  if (IsIn(endpoint, SetupPage, ResourceAlloc, Call)) {
    SipSendLinkReleaseReq(endpoint);
    // If the call has not rung and the handset is not connected, closing the link and going idle
    // is enough, and ReleaseHandset is skipped.
    if (!rang && !endpoint.handset_connected) return SipEndpointIdle(endpoint);
  }
  ReleaseHandset(endpoint, completed_elsewhere);
}

void ByeDuringTransfer(SipEndpoint& endpoint, SipCall& call) {
  if (IsActive(call)) return EndCallsAndIdle(endpoint);
  DropSecondCall(endpoint);
  // The first call outlives the second only while it is in OutgoingTransfer_WaitAccept; in any
  // other state both end.
  if (endpoint.active_call->state != OutgoingTransfer_WaitAccept) EndCallsAndIdle(endpoint);
}

void ByeAsTransferee(SipEndpoint& endpoint, SipCall& call) {
  if (IsActive(call)) {
    SipSendCcRelease(endpoint);
    return EndCallsAndIdle(endpoint);
  }
  DropSecondCall(endpoint);
  // The call to the transfer target has failed, but the first one still stands, so the endpoint
  // returns to an ordinary call.
  Enter(endpoint, Call);
}

void ByeInLyncConference(SipEndpoint& endpoint, SipCall& call, LyncConfState state) {
  using enum LyncConfState;
  // At this stage the end of the second call leaves the endpoint as it is, and the conference
  // setup goes on.
  if (!IsActive(call) && state == LyncConfSetupPending) return;
  // Until the media call is placed, the second call is only the invitation.
  if (!IsActive(call) && (state == LyncConfInviteCCCPPending || state == LyncConfNotifyWait))
    return DropSecondCall(endpoint);
  LeaveConference(endpoint);
}

// The peer has ended the call, by BYE or by a CANCEL that overtook our answer.
void HungUpByPeer(SipEndpoint& endpoint, SipCall& call) {
  // Both sides may hang up at once. The BYE has had its 200 by then, and the cleanup must not run
  // twice.
  if (call.state == Terminated) return;
  if (IsUnanswered(call)) return AbandonIncomingCall(endpoint, call, false);
  // The INVITE whose answer was held back still needs a final response, so it gets 487 in place of
  // that answer.
  if (std::exchange(call.answer_deferred, false)) RespondToInvite(call, SIP_REQUEST_TERMINATED);
  Enter(call, Terminated);
  SipEndpointNotifyDialogState(endpoint);

  switch (endpoint.state) {
    case Call:
    case OutgoingHold:
    case IncomingHold:
      // The handset is released only if the active call has ended; the call that ended is deleted
      // either way.
      if (IsActive(call)) ReleaseHandset(endpoint);
      return SipCallDelete(&call);
    case TwoCalls_OutgoingHold:
    case TwoCalls_Call: return ReleaseOneOfTwoCalls(call);
    case OutgoingTransfer: return ByeDuringTransfer(endpoint, call);
    case IncomingTransferTransferee: return ByeAsTransferee(endpoint, call);
    case Conference:
      // A conference that does not hold a LyncConf is handled as one of CUCM.
      if (const auto* lync = std::get_if<LyncConf>(&endpoint.conference))
        return ByeInLyncConference(endpoint, call, lync->state);
      return CUCMConfRecvBye(endpoint, call);
    default: return UnexpectedSignal(endpoint);
  }
}

}  // namespace

void SipEndpointRecvInviteUpdate(SipEndpoint& endpoint, SipCall& call, TransactionId transaction,
                                 std::string_view sdp) {
  if (!IsEstablished(call)) return RefuseOffer(call, transaction);
  // An earlier INVITE still waits for its answer, and a second offer cannot be taken until that is
  // settled.
  if (call.answer_deferred) return Respond(call, transaction, SIP_REQUEST_PENDING);
  // Stored before SipCallSendAnswer is called, as that function is given only the call.
  call.transaction = transaction;
  if (sdp.empty()) {
    // A re-INVITE without SDP asks us to make the offer. The peer's answer then comes in the ACK,
    // where SipEndpointRecvInviteAck picks it up.
    call.sdp_state = SdpState::kNone;
    return SipCallSendAnswer(call);
  }
  if (!AcceptRemoteSdp(call, sdp)) return Respond(call, transaction, SIP_NOT_ACCEPTABLE_HERE);
  call.sdp_state = SdpState::kAnswerDue;

  if (CarriesSpeech(call)) {
    FollowPeerHold(endpoint);
    if (endpoint.state != Conference) SipEndpointShowCallStatus(endpoint);
  } else if (!IsActive(call) && endpoint.state == TwoCalls_Call && HasNg(endpoint)) {
    SipSendNgStatusReq(call, kNgPlain);
  }
  SipCallSendAnswer(call);
  // Tested again rather than remembered, so that it holds for the state the endpoint is in after
  // FollowPeerHold and the answer.
  if (CarriesSpeech(call)) SendResourceConfigReq(call);
}

void SipEndpointRecvInviteAck(SipEndpoint& endpoint, SipCall& call, std::string_view sdp) {
  // SDP in an ACK counts only as the answer to an offer in our 2xx. Once the state is kComplete, a
  // repeated ACK is ignored.
  if (call.state != ActiveCall || sdp.empty() || call.sdp_state != SdpState::kOfferSent) return;
  call.sdp_state = SdpState::kComplete;
  if (!AcceptRemoteSdp(call, sdp)) {
    // The 2xx is already out, so unusable media can no longer be refused with a response and the
    // call has to end.
    EndCall(&call);
    if (IsActive(call))
      ShowMediaFailure(endpoint);
    else if (HasTwoCalls(endpoint))
      ReleaseOneOfTwoCalls(call);
    return;
  }
  if (!IsActive(call) || !IsIn(endpoint, Call, IncomingHold, TwoCalls_Call, Conference)) return;
  SendResourceConfigReq(call);
  SendResourceCompleteReq(call);
  FollowPeerHold(endpoint);
  if (IsIn(endpoint, Call, IncomingHold)) SipEndpointShowCallStatus(endpoint);
}

void SipEndpointRecvUpdate(SipEndpoint& endpoint, TransactionId transaction, SipCall& call, osip_dialog_t&,
                           std::string_view sdp) {
  // UPDATE, unlike a re-INVITE, is also allowed before the call is answered, in either direction.
  if (!IsEstablished(call) && !IsUnanswered(call) && call.state != SetupOutgoing_WaitResponse)
    return RefuseOffer(call, transaction);
  AnswerUpdate(call, transaction, sdp);

  // An UPDATE may bring a new identity.
  const bool shown = IsUnanswered(call)
                         ? call.state == SetupIncoming_WaitConnect
                         : IsActive(call) && !(IsEstablished(call) && endpoint.state == Conference);
  // An unanswered call is shown only while it rings, even as the second call. Others must be
  // active, and an established one in a conference is left out.
  if (shown) SipEndpointShowCallStatus(endpoint);
}

void SipEndpointRecvBye(SipEndpoint& endpoint, TransactionId transaction, SipCall& call) {
  if (IsIn(call, Setup, SetupOutgoing, SetupOutgoing_WaitResponse)) {
    Respond(call, transaction, SIP_INTERNAL_SERVER_ERROR);
    return SipCallUnexpectedState(call);
  }
  // The response goes first, because Respond reads the dialog of the call and HungUpByPeer may
  // delete the call.
  Respond(call, transaction, SIP_OK);
  HungUpByPeer(endpoint, call);
}

void SipEndpointRecvCancel(SipEndpoint& endpoint, TransactionId transaction, SipCall& call,
                           bool completed_elsewhere, bool answer_held) {
  Respond(call, transaction, SIP_OK);
  if (IsUnanswered(call)) return AbandonIncomingCall(endpoint, call, completed_elsewhere);
  if (answer_held) {  // the caller has gone before our answer could reach it
    RespondToInvite(call, SIP_REQUEST_TERMINATED);
    return HungUpByPeer(endpoint, call);
  }
  // In other states the CANCEL has come too late: it gets its 200 and changes nothing.
  if (call.state != Setup) return;
  if (IsActive(call))
    return LogMessage(kLogNotice, "SIP CANCEL received in unexpected state:%s UserName:%s",
                      SipCallStateName(call.state), SipEndpointGetUserName(endpoint).c_str());
  // The 200 above answered only the CANCEL; the INVITE is a transaction of its own and needs its
  // 487.
  RespondToInvite(call, SIP_REQUEST_TERMINATED);
  SipCallDelete(&call);
}

bool SipEndpointIncomingInviteOutlived(SipEndpoint& endpoint, SipCall& call) {
  // False tells the caller that the INVITE has not been answered here.
  if (!IsUnanswered(call)) return false;
  AbandonIncomingCall(endpoint, call, false, SIP_REQUEST_TIME_OUT);
  return true;
}

void SipEndpointPrackTimedOut(SipEndpoint& endpoint, SipCall& call) {
  if (IsUnanswered(call)) return AbandonIncomingCall(endpoint, call, false, SIP_INTERNAL_SERVER_ERROR);
  RespondToInvite(call, SIP_INTERNAL_SERVER_ERROR);  // in place of the 2xx that waited for the PRACK
  SipEndpointResponseFailed(endpoint, call);
}

}  // namespace sip
