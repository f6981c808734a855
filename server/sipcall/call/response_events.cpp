// The call state machine: the responses to our INVITEs.
#include "server/db/db.h"
#include "server/sipcall/call/machine.h"

namespace sip {
namespace {

// Provisional responses.

// Each fork has a description of its own; the call follows the one that spoke last.
void StartEarlyMedia(SipCall& call, SipEarlyDialog* early, std::string_view sdp) {
  // Without an early dialog the description of the call itself is parsed into directly.
  SipMediaDescription& remote = early ? early->remote_media : call.remote_media;
  // If the body has no usable stream or no common codec, no early media is started and the call
  // goes on without it.
  if (!ParseRemoteSdp(remote, sdp) || !SelectSendCodec(call.local_media, remote)) return;
  // The copy is what a later 200 without a body relies on: SipEndpointRecvInviteOk then negotiates
  // with whatever stands in call.remote_media.
  if (early) call.remote_media = remote;
  NegotiateMedia(call.local_media, call.remote_media);
  SendResourceConfigReq(call, true);
}

void ShowRinging(const SipEndpoint& endpoint, SipCall& call) {
  // A handset that is not connected yet gets the alerting message once. The flag matters because a
  // peer may repeat its 180; repeats take one of the branches below.
  if (!endpoint.handset_connected && !call.alerting_sent) {
    SipSendCcAlerting(call);
    call.alerting_sent = true;
    if (db_is_EMC286_5984_device(endpoint.ppid)) PlayTone(endpoint, kSignalRingBack);
  } else if (HasNg(endpoint)) {
    SipSendNgStatusReq(call, kNgRinging);
  } else {
    PlayTone(endpoint, kSignalRingBack, SipCallGetStatusLine(call));
  }
}

bool IsKnownProgress(int code) {
  constexpr int kDialogEstablishment = 101;
  constexpr int kEarlyDialogTerminated = 199;
  // 180 is missing because the caller handles it first. The codes listed need no action beyond the
  // early media, and others are merely logged.
  return code == SIP_TRYING || code == kDialogEstablishment || code == SIP_CALL_IS_BEING_FORWARDED ||
         code == SIP_QUEUED || code == SIP_SESSION_PROGRESS || code == kEarlyDialogTerminated;
}

// Success.

void StartSpeech(SipCall& call) {
  // Runs for answers to re-INVITEs as well: the configuration is then sent anew, while the
  // completion goes out just the first time.
  SendResourceConfigReq(call);
  SendResourceCompleteReq(call);
}

void ShowAnswer(const SipEndpoint& endpoint, const SipCall& call, bool first_answer) {
  if (!endpoint.handset_connected) {
    SipSendCcConnect(call);
    // The status is worth showing along with the connect message only if something is known about
    // the other party.
    const bool named = call.asserted_identity || !SipCallGetOtherPartyName(call).empty();
    if (named && !HasNg(endpoint)) SipEndpointShowCallStatus(endpoint);
  } else if (HasNg(endpoint) && first_answer) {
    SipSendNgStatusReq(call, kNgAnswered);
  } else {
    SipEndpointShowCallStatus(endpoint);
  }
}

void ReportTransferDone(SipEndpoint& endpoint) {
  // During a transfer the active call is the one to the new party, and the second is the one whose
  // peer asked for the transfer.
  SipCall& referring = *endpoint.second_call;
  SendReferNotify(referring, SIP_OK);
  // Normally the referring peer ends its call when it has the NOTIFY. The timer limits that wait,
  // and until then the endpoint keeps both the call and its state.
  if (!Config().send_bye_with_refer_notify) return StartTimer(referring.call_timer, kByeTimeout);
  EndCall(&referring);
  DropSecondCall(endpoint);
  Enter(endpoint, Call);
}

void OnAnswered(SipEndpoint& endpoint, SipCall& call, bool first_answer) {
  ShowAnswer(endpoint, call, first_answer);
  StartSpeech(call);
  // The stored digits can go out now that speech has been configured. The exchange empties them in
  // the same step, so the answer to a later re-INVITE does not send them again.
  for (const char key : std::exchange(call.digits, {})) SendDtmf(call, key);
  // OnAnswered also runs for re-INVITEs, and the transfer must not be reported a second time for
  // those.
  if (first_answer && endpoint.state == IncomingTransferTransferee && endpoint.second_call)
    ReportTransferDone(endpoint);
}

// The active call is on hold, so the other can be taken.
void SwapCalls(SipEndpoint& endpoint) {
  SendResourceConfigReq(*endpoint.active_call);
  // The reference is to the call, not to the pointer, so after the swap below `other` is the
  // active call.
  SipCall& other = *endpoint.second_call;
  if (!IsIn(other, ActiveCall, SetupIncoming_WaitConnect)) return;  // it is being released
  std::swap(endpoint.active_call, endpoint.second_call);
  Enter(endpoint, TwoCalls_Call);
  if (other.state == SetupIncoming_WaitConnect) {
    AnswerCall(other);
    return SipEndpointShowCallStatus(endpoint);
  }
  if (!HasNg(endpoint)) PlayTone(endpoint, kSignalDialTone);
  ResumeCall(other);
}

// Other answers can arrive while the endpoint is in Conference. Only a Lync conference that is
// waiting for this one goes on to LyncConfActive.
void OnConferenceMediaAnswered(SipEndpoint& endpoint, SipCall& call) {
  auto* conference = std::get_if<LyncConf>(&endpoint.conference);
  if (!conference || conference->state != LyncConfState::LyncConfInviteMediaPending) return;
  ShowProgress(endpoint, kSignalTonesOff, Config().status_texts.conference);
  StartSpeech(call);
  LyncConfSetState(*conference, LyncConfState::LyncConfActive, kCallSource);
}

void OnActiveCallAccepted(SipEndpoint& endpoint, SipCall& call, bool first_answer) {
  // The response does not say what the INVITE was for; the state of the endpoint does. Whoever
  // sends a re-INVITE therefore has to enter the matching state, as the hold, swap and transfer
  // requests do.
  switch (endpoint.state) {
    case Call:
    case IncomingTransferTransferee: return OnAnswered(endpoint, call, first_answer);
    // The peer has accepted our hold. This is the delayed result of the request that HoldIndInCall
    // left open.
    case OutgoingHold:
      SendResourceConfigReq(call);
      return HasNg(endpoint) ? SipSendNgHoldRes(endpoint, true) : ShowHoldPrompt(endpoint);
    case TwoCalls_OutgoingHold: return SwapCalls(endpoint);
    case TwoCalls_Call:
      // A handset with the NG set already knows about a resumed call, so for it only a first
      // answer is shown.
      if (first_answer || !HasNg(endpoint)) ShowAnswer(endpoint, call, first_answer);
      return StartSpeech(call);
    case IncomingHold: return;
    // Either the target has answered or the hold before the REFER has been accepted. The timer was
    // guarding that wait and must not expire during the transfer.
    case OutgoingTransfer: SuspendTimer(call.call_timer); return TransferAttended(endpoint);
    case Conference: return OnConferenceMediaAnswered(endpoint, call);
    default: return UnexpectedSignal(endpoint);
  }
}

// Failure.

// CUCM ends a service call with an error when it has nothing to connect, or has done what was asked.
bool IsEndOfCucmService(const SipCall& call, int code) {
  if (!Config().cucm_interworking) return false;
  const std::string_view user = UserOf(call.other_party.get());
  // Each error counts only for the services that end with it: 500 for forwarding, 480 for the
  // pickups. A group pickup has more text after the last hyphen, hence the comparison by prefix.
  if (code == SIP_INTERNAL_SERVER_ERROR) return user.starts_with("x-cisco-serviceuri-cfwdall");
  return code == SIP_TEMPORARILY_UNAVAILABLE &&
         (user == "x-cisco-serviceuri-pickup" || user == "x-cisco-serviceuri-opickup" ||
          user.starts_with("x-cisco-serviceuri-gpickup-"));
}

void ReturnToReferringCall(SipEndpoint& endpoint, int code) {
  // The referring call may have ended meanwhile; then nobody is left to notify or return to.
  if (!endpoint.second_call) return Enter(endpoint, Call);
  // Must precede PopActiveCall, since second_call is the referring call only until then. A code of
  // zero or less is no SIP status, so 400 is reported in its place.
  SendReferNotify(*endpoint.second_call, code > 0 ? code : SIP_BAD_REQUEST);
  Enter(PopActiveCall(endpoint), ActiveCall);
  // The referring peer had us on hold, and that is where its call resumes.
  Enter(endpoint, IncomingHold);
}

void OnCallRefused(SipEndpoint& endpoint, SipCall& call, int code, std::string_view text) {
  switch (endpoint.state) {
    case Call:
    case Conference:
      // The service has done its work, so the handset is released without showing an error.
      if (IsEndOfCucmService(call, code)) return ReleaseHandset(endpoint);
      SipEndpointShowError(endpoint, text);
      return StartTimer(call.call_timer, kFailureDisplayTime);
    // No timer here: the failed call stays until the user ends it, which EndIndWithTwoCalls allows
    // for in Terminated.
    case TwoCalls_Call: return SipEndpointShowError(endpoint, text);
    case OutgoingTransfer: return EndCallsAndIdle(endpoint);
    case IncomingTransferTransferee:
      SipEndpointShowError(endpoint, text);
      return ReturnToReferringCall(endpoint, code);
    default: return UnexpectedSignal(endpoint);
  }
}

void OnReInviteRefused(SipEndpoint& endpoint, std::string_view text) {
  // A refused re-INVITE does not end the call, so mostly an error is shown and the state stays.
  switch (endpoint.state) {
    case Call:
    case OutgoingHold:
    case IncomingHold: return SipEndpointShowError(endpoint, text);
    case TwoCalls_OutgoingHold:
    // The swap is given up before the calls have changed places, so the same call remains active.
    case TwoCalls_Call: SipEndpointShowError(endpoint, text); return Enter(endpoint, TwoCalls_Call);
    case OutgoingTransfer: return EndCallsAndIdle(endpoint);
    default: return UnexpectedSignal(endpoint);
  }
}

bool AwaitsResponse(const SipCall& call) {
  return IsIn(call, SetupOutgoing_WaitResponse, OutgoingReInvite_WaitResponse);
}

}  // namespace

void SipEndpointRecvInviteStatus(SipEndpoint& endpoint, SipCall& call, SipEarlyDialog* early, int code,
                                 std::string_view sdp) {
  // A provisional response to a re-INVITE changes nothing that the user sees, and one for a call
  // that is over comes too late.
  if (IsIn(call, OutgoingReInvite_WaitResponse, Terminated)) return;
  if (call.state != SetupOutgoing_WaitResponse) return SipCallUnexpectedState(call);
  if (!IsActive(call)) return LogUnexpectedCall(kLogError, endpoint, "SIP INVITE status response");
  if (IsIn(endpoint, Conference, OutgoingTransfer)) return;
  if (!IsIn(endpoint, Call, TwoCalls_Call, IncomingTransferTransferee)) return UnexpectedSignal(endpoint);

  if (!sdp.empty()) StartEarlyMedia(call, early, sdp);
  if (code == SIP_RINGING)
    ShowRinging(endpoint, call);
  else if (!IsKnownProgress(code))
    LogMessage(kLogNotice, "INVITE unexpected response %d user:%s remote:%s", code,
               SipEndpointGetUserName(endpoint).c_str(), UserOf(call.other_party.get()));
}

void SipEndpointRecvInviteOk(SipEndpoint& endpoint, SipCall& call, std::string_view sdp) {
  // Without a body the answer has come in a provisional response, of the fork that the call now follows.
  const bool usable = sdp.empty() || AcceptRemoteSdp(call, sdp);
  // Media may have been described in a provisional response alone; audio_valid tells whether there
  // was a usable description.
  if (sdp.empty() && call.remote_media.audio_valid) NegotiateMedia(call.local_media, call.remote_media);
  call.sdp_state = SdpState::kComplete;
  // SIP requires an ACK for every 2xx response, or the peer keeps repeating it. It is therefore
  // sent before the checks of the state, even for a call that is over.
  SendAck(call);
  call.transaction = kNoTransaction;
  if (call.state == Terminated) return;
  if (!AwaitsResponse(call)) return SipCallUnexpectedState(call);
  // The 200 has established the dialog, so after the ACK it takes a BYE to end it.
  if (!usable) {
    SendBye(call);
    return endpoint.state == OutgoingTransfer ? EndCallsAndIdle(endpoint) : ShowMediaFailure(endpoint);
  }

  // Has to be read before Enter changes the state: it tells the first answer from that to a
  // re-INVITE.
  const bool first_answer = call.state == SetupOutgoing_WaitResponse;
  Enter(call, ActiveCall);
  if (!IsActive(call)) return LogUnexpectedCall(kLogError, endpoint, "SIP INVITE OK");
  OnActiveCallAccepted(endpoint, call, first_answer);
}

void SipEndpointRecvInviteFailed(SipEndpoint& endpoint, SipCall& call, int code, std::string_view text) {
  if (call.state == Terminated) return;
  if (!AwaitsResponse(call)) return SipCallUnexpectedState(call);
  const bool reinvite = call.state == OutgoingReInvite_WaitResponse;
  if (reinvite) {
    // The media stay as the last offer and answer made them.
    call.local_media.direction = call.agreed.direction;
    call.local_media.music_on_hold = call.agreed.music_on_hold;
    call.sdp_state = SdpState::kComplete;
  }
  // A refused re-INVITE leaves an established call as it was; a refused first INVITE ends it.
  Enter(call, reinvite ? ActiveCall : Terminated);
  // Comes before the check for the active call, so that watchers learn of the change in either
  // case.
  SipEndpointNotifyDialogState(endpoint);
  if (!IsActive(call)) return LogUnexpectedCall(kLogError, endpoint, "SIP INVITE error response");
  reinvite ? OnReInviteRefused(endpoint, text) : OnCallRefused(endpoint, call, code, text);
}

void SipEndpointResponseFailed(SipEndpoint& endpoint, SipCall& call) {
  if (call.state == Terminated) return;
  // With two calls, just this one is given up and the other survives.
  if (HasTwoCalls(endpoint)) {
    Enter(call, Terminated);
    return ReleaseOneOfTwoCalls(call);
  }
  if (!IsActive(call) || endpoint.state == Releasing) return;
  Enter(call, Terminated);
  if (!endpoint.handset_connected) {
    // No user is there to hang up.
    SipSendLinkReleaseReq(endpoint);
    SipSendCcRelease(endpoint);
    return EndCallsAndIdle(endpoint);
  }
  // Stopped so that an earlier deadline of this call does not strike while the error is shown. The
  // endpoint then stays in Call with a terminated call.
  SuspendTimer(call.call_timer);
  SipEndpointShowError(endpoint, Config().status_texts.transport_error);
  Enter(endpoint, Call);
}

}  // namespace sip
