// The call state machine: what HL_ME and the media resource answer and report.
#include "proto/signal/hl_me_resource.h"
#include "server/sipcall/call/machine.h"

namespace sip {
namespace {

const char* StatusText(uint32_t status) {
  switch (status) {
    case kMrNoChannels: return "No available channels";
    case kMrCodecUnavailable: return "No matching codec";
    case kMrInvalidArgument: return "Invalid argument";
    case kMrNoBandwidth: return "No Bandwidth";
    case kMrConnectivityFailed: return "No Connectivity";
    case kMrTimeout: return "Timeout";
    default: return "Unknown error";
  }
}

// Session ids tell apart only the calls of one endpoint, so the search stays within it. The
// kNoSession check is needed because the cast could turn that mark into a number that a signal
// carries. Null is normal for a late signal whose call has since given up its session.
SipCall* FindCallOfSession(const SipEndpoint& endpoint, uint32_t session, const char* primitive) {
  for (SipCall* call : endpoint.calls())
    if (call->session_id != kNoSession && static_cast<uint32_t>(call->session_id) == session) return call;
  LogUnexpectedCall(kLogDebug, endpoint, primitive);
  return nullptr;
}

// The user hears it and hangs up.
void FailCall(SipCall& call) {
  ShowMediaFailure(*call.endpoint);
  Enter(call, Terminated);
}

// The channel.

void OnNoChannel(SipEndpoint& endpoint, SipCall& call) {
  // An incoming caller gets 503, and `call` is gone once the endpoint is idle. An outgoing call
  // has sent no INVITE yet, so there is no peer to tell.
  if (!call.outgoing) {
    SipSendLinkReleaseReq(endpoint);
    return EndCallsAndIdle(endpoint, SIP_SERVICE_UNAVAILABLE);
  }
  LogMessage(kLogNotice, "Media resource allocate failure UserName:%s - aborting call.",
             SipEndpointGetUserName(endpoint).c_str());
  FailCall(call);
  Enter(endpoint, Call);
}

void OnChannel(SipEndpoint& endpoint, SipCall& call) {
  if (std::holds_alternative<LyncConf>(endpoint.conference)) {
    SipSendCcSetup(call);  // an invitation has no media of its own
    return Enter(endpoint, Conference);
  }
  // The INVITE of an outgoing call has to wait for the confirm of this request, which brings the
  // candidates for its SDP.
  SendResourceSessionNewReq(call);
  if (call.outgoing) SipSendCcCallProc(endpoint);
  Enter(endpoint, Call);
}

// The session.

void DescribeSession(const SipEndpoint& endpoint, SipCall& call, const MrIceInfo& ice) {
  const SockAddr& remote = call.remote_media.address;
  // The peer's media address decides the address family; until there is one, as in a call that we
  // start, our own address does.
  const bool ipv6 = (remote.ip().empty() ? SipEndpointGetLocalAddress(endpoint) : remote).is_ipv6();
  InitLocalMedia(call.local_media, endpoint.codec_mask, ice, endpoint.location, ipv6);
  call.session_ready = true;
}

// Codecs are compared only when we owe an answer to an offer. In any other SDP state the call
// passes unchecked.
bool CanAnswer(SipCall& call) {
  return call.sdp_state != SdpState::kAnswerDue || SelectSendCodec(call.local_media, call.remote_media);
}

// ICE checks and Lync's media bypass both start before the user answers.
bool NeedsEarlySdp(const SipCall& call) {
  return call.local_media.ice.enabled || call.remote_media.has_bypass_id();
}

void StartRinging(SipCall& call) {
  SipEndpointNotifyDialogState(*call.endpoint);
  NeedsEarlySdp(call) ? SendResponseWithSdp(call, SIP_RINGING) : RespondToInvite(call, SIP_RINGING);
}

// This warning makes Lync try again through a media relay.
void RequestRedirect(SipCall& call) {
  const std::string warning = "371 " + SipEndpointGetDomain(*call.endpoint) + " \"Redirect Requested\"";
  SendResponseWithHeader(call.transaction, &call.dialog, SIP_NOT_ACCEPTABLE_HERE, {"Warning", warning});
  Enter(call, Terminated);
}

// A second call is dropped and the first goes on. An active call stays in its slot to show the
// failure if it was to connect by itself or the handset is connected; otherwise the endpoint goes
// idle. `call` is invalid after a drop or after going idle.
void CleanUpRejectedCall(SipEndpoint& endpoint, SipCall& call) {
  if (!IsActive(call)) {
    const bool shown = call.auto_connect && HasNgRelease(endpoint);
    // The handset must be told before the drop, which deletes the call that the message is about.
    if (shown) SipSendNgReleaseReq(call);
    DropSecondCall(endpoint);
  } else if (call.auto_connect || endpoint.handset_connected) {
    ShowMediaFailure(endpoint);
  } else {
    SipSendLinkReleaseReq(endpoint);
    SipEndpointIdle(endpoint);
  }
}

void ConnectReplacingCall(const SipEndpoint& endpoint, SipCall& call) {
  Enter(call, ActiveCall);
  SipEndpointNotifyDialogState(*call.endpoint);
  SipCallSendAnswer(call);
  if (!IsActive(call)) return;
  if (call.sdp_state == SdpState::kComplete) SendResourceConfigReq(call);
  if (!endpoint.handset_connected) SipSendCcConnect(call);
}

// Only a call that is not active, or that meets a connected handset, sends 180 here. With an
// unconnected handset the peer gets at most a 183 with SDP, and the handset gets the setup
// message.
void AnnounceCall(const SipEndpoint& endpoint, SipCall& call) {
  Enter(call, SetupIncoming_WaitConnect);
  if (IsActive(call) && !endpoint.handset_connected) {
    if (NeedsEarlySdp(call)) SendResponseWithSdp(call, SIP_SESSION_PROGRESS);
    return SipSendCcSetup(call);
  }
  StartRinging(call);
  (endpoint.handset_caps & kNgCallWaiting) != 0 ? SipSendNgSetupReq(call)
                                                : SipEndpointShowCallStatus(endpoint);
}

// No common codec gives 488, in Lync mode too. A session that did not open gives 503, or the
// redirect in Lync mode. The clean-up comes last because it may delete the call.
void OnIncomingSession(SipEndpoint& endpoint, SipCall& call, bool opened) {
  if (opened && CanAnswer(call))
    return call.auto_connect ? ConnectReplacingCall(endpoint, call) : AnnounceCall(endpoint, call);
  if (!opened && Config().lync_mode)
    RequestRedirect(call);
  else
    RejectCall(call, opened ? SIP_NOT_ACCEPTABLE_HERE : SIP_SERVICE_UNAVAILABLE);
  CleanUpRejectedCall(endpoint, call);
}

// The call has replaced one that was ringing.
void OnRingingSession(SipEndpoint& endpoint, SipCall& call, bool opened) {
  // The handset already rings for the replaced call, so success needs only the 180 to the new
  // peer, and failure has to release the handset too.
  if (opened && CanAnswer(call)) return StartRinging(call);
  RejectCall(call, opened ? SIP_NOT_ACCEPTABLE_HERE : SIP_SERVICE_UNAVAILABLE);
  SipSendLinkReleaseReq(endpoint);
  ReleaseHandset(endpoint);
}

// ICE.

void TakeSelectedCandidates(SipMediaDescription& local, const MrCompleteCfm& cfm) {
  // Components count from 1, so 0 marks a pair that was not filled in; the description then keeps
  // the addresses it had.
  if (cfm.local[0].component == 0) return;
  local.selected_candidates = cfm.local;
  local.remote_candidates = cfm.remote;
  local.address = cfm.local[0].address;
  local.rtcp_port = cfm.local[1].address.port();
}

// The peer is told the selected candidates in the answer that it waits for, or else in a new offer.
void SignalSelectedCandidates(const SipEndpoint& endpoint, SipCall& call) {
  if (call.sdp_state == SdpState::kAnswerDue) {
    // The 200 held back for ICE goes out now, and kComplete keeps a second answer from being sent
    // for the same offer.
    call.answer_deferred = false;
    SendOkWithSdp(call, call.transaction, false);
    call.sdp_state = SdpState::kComplete;
  } else if (call.sdp_state != SdpState::kComplete) {
    LogMessage(kLogError, "Unexpected SDP offer/answer state");
  } else if (IsActive(call)) {
    SendInviteOffer(call, false, false);
    // A further MR_COMPLETE_cfm is ignored in this state, so no second offer goes out while this
    // one is open.
    Enter(call, OutgoingReInvite_WaitResponse);
  } else {
    LogMessage(kLogError, "MR_COMPLETE_cfm received for other call UserName:%s",
               SipEndpointGetUserName(endpoint).c_str());
  }
}

// An owed answer is settled with 488 before the BYE, so the peer's INVITE is not left open. The
// release of a second call comes last, as `call` may not survive it.
void OnNoConnectivity(SipEndpoint& endpoint, SipCall& call) {
  ShowMediaFailure(endpoint);
  call.answer_deferred = false;
  if (call.sdp_state == SdpState::kAnswerDue)
    RespondToInvite(call, SIP_NOT_ACCEPTABLE_HERE);
  else if (call.sdp_state != SdpState::kComplete)
    LogMessage(kLogError, "Unexpected SDP offer/answer state");
  SendBye(call);
  if (!IsActive(call) && HasTwoCalls(endpoint)) ReleaseOneOfTwoCalls(call);
}

// The caller is to hear the far end's tones in place of the handset's own.
void OnEarlyMedia(const SipEndpoint& endpoint, SipCall& call) {
  call.early_media = true;
  if (!endpoint.handset_connected) return SipSendCcConnect(call);
  HasNg(endpoint) ? SipSendNgStatusReq(call, kNgEarlyMedia) : PlayTone(endpoint, kSignalTonesOff);
}

}  // namespace

void SipEndpointRecvResourceAllocateConfirm(SipEndpoint& endpoint, const Signal& signal) {
  const auto* cfm = signal.As<HlMeResourceAllocateCfm>();
  if (!cfm) return;
  const bool allocated = cfm->status == kMrSuccess;
  const auto lid = static_cast<int32_t>(cfm->lid.value());
  if (endpoint.state != ResourceAlloc) {
    // The channel arrived after the endpoint stopped waiting. Its lid is stored nowhere, so it is
    // given back here or it would stay allocated.
    if (allocated) SendResourceReleaseReq(nullptr, lid);
    if (!IsIn(endpoint, Idle, Releasing)) UnexpectedSignal(endpoint);
    return;
  }

  if (allocated) {
    endpoint.mr_lid = lid;
    endpoint.codec_mask = cfm->codecs;
  }
  SipCall& call = *endpoint.active_call;
  if (!IsIn(call, SetupOutgoing, SetupIncoming)) return SipCallUnexpectedState(call);
  allocated ? OnChannel(endpoint, call) : OnNoChannel(endpoint, call);
}

void SipEndpointRecvResourceSessionNewConfirm(SipEndpoint& endpoint, const Signal& signal) {
  const auto* cfm = signal.As<MrSessionNewCfm>();
  SipCall* const call = cfm ? FindCallOfSession(endpoint, cfm->session, "MR_SESSION_NEW_cfm") : nullptr;
  if (!call) return;
  const bool opened = cfm->status == kMrSuccess;
  // The local media must be described first: the codec check, the INVITE and the responses below
  // depend on it.
  if (opened)
    DescribeSession(endpoint, *call, cfm->ice);
  else
    LogMessage(kLogNotice, "MR_SESSION_NEW_req failed: Status=%s, UserName:%s", StatusText(cfm->status),
               SipEndpointGetUserName(endpoint).c_str());

  switch (call->state) {
    case SetupOutgoing:
      if (!opened) return FailCall(*call);
      if (!endpoint.geo_location_pending) SendFirstInvite(*call);
      return;
    case SetupIncoming: return OnIncomingSession(endpoint, *call, opened);
    case SetupIncoming_WaitConnect: return OnRingingSession(endpoint, *call, opened);
    case Terminated: return;
    default: return SipCallUnexpectedState(*call);
  }
}

void SipEndpointRecvResourceCompleteConfirm(SipEndpoint& endpoint, const Signal& signal) {
  const auto* cfm = signal.As<MrCompleteCfm>();
  SipCall* const call = cfm ? FindCallOfSession(endpoint, cfm->session, "MR_COMPLETE_cfm") : nullptr;
  if (!call || IsIn(*call, OutgoingReInvite_WaitResponse, Terminated)) return;
  if (call->state == SetupIncoming && call->auto_connect) return;
  if (!IsEstablished(*call)) return SipCallUnexpectedState(*call);
  if (cfm->status != kMrSuccess) return OnNoConnectivity(endpoint, *call);
  TakeSelectedCandidates(call->local_media, *cfm);
  if (call->local_media.ice.enabled && call->remote_media.ice.enabled)
    SignalSelectedCandidates(endpoint, *call);
}

void SipEndpointRecvRtpStatusInd(SipEndpoint& endpoint, const Signal& signal) {
  const auto* status = signal.As<MrRtpStatusInd>();
  SipCall* const call = endpoint.active_call;
  if (!status || !call) return;
  const auto active_session = static_cast<uint32_t>(call->session_id);
  // With session 0 active, a report for session 1 is only logged, so media of the second call does
  // not count as early media.
  if (status->session != active_session)
    return LogMessage(kLogDebug, "RTP status received for %u while %u is active", status->session.value(),
                      active_session);

  switch (endpoint.state) {
    case Call:
    case TwoCalls_Call:
    case IncomingTransferTransferee:
    case Conference:
      if (call->state == SetupOutgoing_WaitResponse) return OnEarlyMedia(endpoint, *call);
      if (IsIn(*call, ActiveCall, OutgoingReInvite_WaitResponse)) return;
      return LogMessage(kLogDebug, "RtpStatusInd received in unexpected call state: %u",
                        static_cast<unsigned>(call->state));
    case OutgoingHold:
    case TwoCalls_OutgoingHold:
    case IncomingHold:
    case OutgoingTransfer: return;
    default:
      return LogMessage(kLogDebug, "RtpStatusInd received in unexpected endpoint state: %s",
                        SipEndpointStateName(endpoint.state));
  }
}

}  // namespace sip
