// The call state machine: the requests of a handset that speaks the PBX_NG_* set.
#include "server/sipcall/call/cucm.h"
#include "server/sipcall/call/dialling.h"
#include "server/sipcall/call/machine.h"

namespace sip {
namespace {

using SendResult = void (*)(const SipEndpoint&, bool);

// Sends the handset its negative result first, then reports the state. The default argument is
// evaluated where the function is called, so the report carries the name of the handler that
// refused and not of this helper.
void RefuseInState(SipCall& call, SendResult result, const char* handler = __builtin_FUNCTION()) {
  result(*call.endpoint, false);
  SipCallUnexpectedState(call, handler);
}

// The counterpart of RefuseInState for a request that does not fit the state of the endpoint, as
// opposed to that of one call.
void RefuseSignal(const SipEndpoint& endpoint, SendResult result,
                  const char* handler = __builtin_FUNCTION()) {
  result(endpoint, false);
  UnexpectedSignal(endpoint, handler);
}

// Whether both calls are established. If not, the request has been dealt with.
bool RequireTwoCalls(SipEndpoint& endpoint, SendResult result, const char* handler = __builtin_FUNCTION()) {
  // While releasing, the request is dropped without a result or a report. The other failures below
  // send a negative result, so a caller that gets false has nothing left to answer.
  if (endpoint.state == Releasing) return false;
  // The handler is passed on explicitly below; the default would name this function instead of the
  // one that asked.
  if (endpoint.state != TwoCalls_Call)
    RefuseSignal(endpoint, result, handler);
  else if (endpoint.active_call->state != ActiveCall)
    RefuseInState(*endpoint.active_call, result, handler);
  else if (endpoint.second_call->state != ActiveCall)
    result(endpoint, false);
  else
    return true;
  return false;
}

// A request for what is already the case counts as a success, so that the handset does not show a
// failure.
void NothingToDo(const SipEndpoint& endpoint, const char* remark) {
  LogMessage(kLogDebug, "%s", remark);
  SipSendNgHoldRes(endpoint, true);
}

void HoldIndInCall(SipEndpoint& endpoint, SipCall& call, bool hold) {
  switch (call.state) {
    case ActiveCall:
      if (!hold) return NothingToDo(endpoint, "Trying to resume call that is not held");
      // No result is sent yet. OnActiveCallAccepted sends it when the peer accepts the re-INVITE
      // and finds the endpoint in OutgoingHold, the state entered here.
      HoldCall(call, true);  // the result follows the re-INVITE's
      return Enter(endpoint, OutgoingHold);
    // For a call that still waits to be answered, "resume" means "answer", and "hold" has nothing
    // to act on.
    case SetupIncoming_WaitConnect:
      if (hold) return NothingToDo(endpoint, "Trying to hold call waiting");
      AnswerCall(call);
      SipEndpointShowCallStatus(endpoint);
      return SipSendNgHoldRes(endpoint, true);
    // An INVITE of ours is still unanswered, so no other offer can be made now. That is an
    // ordinary coincidence, hence a plain refusal without a report.
    case SetupOutgoing_WaitResponse:
    case OutgoingReInvite_WaitResponse: return SipSendNgHoldRes(endpoint, false);
    default: return RefuseInState(call, SipSendNgHoldRes);
  }
}

void HoldIndWhileHolding(SipEndpoint& endpoint, SipCall& call, bool hold) {
  switch (call.state) {
    case ActiveCall:
      if (hold) return NothingToDo(endpoint, "Trying to hold call that is already held");
      // Unlike a hold, a resume is confirmed at once. The endpoint is back in Call before the peer
      // responds, so its response is handled there as a later answer of an established call.
      ResumeCall(call);
      Enter(endpoint, Call);
      return SipSendNgHoldRes(endpoint, true);
    case OutgoingReInvite_WaitResponse: return SipSendNgHoldRes(endpoint, false);
    default: return RefuseInState(call, SipSendNgHoldRes);
  }
}

void TransferIndWithTwoCalls(SipEndpoint& endpoint, SipCall& call) {
  // The call to the transfer target may still be unanswered, but the held call, checked next, has
  // to be established.
  if (!IsIn(call, ActiveCall, SetupOutgoing_WaitResponse, OutgoingReInvite_WaitResponse))
    return RefuseInState(call, SipSendNgTransferRes);
  const bool possible = endpoint.second_call->state == ActiveCall;
  // A positive result says that the transfer has been started, not that it has succeeded.
  SipSendNgTransferRes(endpoint, possible);
  if (!possible) return;

  // There are three ways on. An unanswered INVITE is awaited under a time limit; an established
  // call is put on hold first if so configured; otherwise the transfer goes out at once. The first
  // two meet again in the OutgoingTransfer case of OnActiveCallAccepted, which stops the timer and
  // calls TransferAttended.
  if (call.state != ActiveCall)
    StartTimer(call.call_timer, kTransferTimeout);
  else if (Config().hold_before_refer)
    HoldCall(call, false);
  else
    return TransferAttended(endpoint);
  Enter(endpoint, OutgoingTransfer);
}

void EndActiveOfTwoCalls(SipEndpoint& endpoint) {
  // Both facts are noted before the call is ended and popped, because afterwards active_call is
  // the other call.
  const bool talking = endpoint.active_call->state == ActiveCall;
  const bool was_over = endpoint.active_call->state == Terminated;
  endpoint.call_waiting = false;
  EndCall(endpoint.active_call);
  SipCall& other = PopActiveCall(endpoint);
  // The user goes on talking to the other party only if this call was a conversation. After a
  // failed or abandoned attempt the other call stays on hold until the user resumes it.
  if (talking && other.state == ActiveCall) ResumeCall(other);
  // Read after ResumeCall, so the order matters: a call still in ActiveCall has been left on hold,
  // while one with an INVITE under way, or one not yet answered, belongs in Call.
  Enter(endpoint, other.state == ActiveCall ? OutgoingHold : Call);
  if (!was_over) SipEndpointShowCallStatus(endpoint);
}

void EndIndWithTwoCalls(SipEndpoint& endpoint, SipCall& call, bool other) {
  switch (call.state) {
    // With an attempt still in progress, `other` is not looked at: the attempt itself is what
    // ends.
    case SetupOutgoing:
    case SetupOutgoing_WaitResponse: return EndActiveOfTwoCalls(endpoint);
    case ActiveCall:
    // A refused call stays the active one, in Terminated, while its error is shown, so the user
    // can still end either of the two.
    case Terminated:
      if (!other) return EndActiveOfTwoCalls(endpoint);
      EndCall(endpoint.second_call);
      DropSecondCall(endpoint);
      // The active call was over already, so with the second one gone no call is left for the
      // handset.
      if (call.state == Terminated) ReleaseHandset(endpoint);
      return;
    default: return SipCallUnexpectedState(call);
  }
}

}  // namespace

void SipEndpointRecvNGHoldInd(SipEndpoint& endpoint, const Signal& signal) {
  const auto* hold = signal.As<PbxNgValue>();
  if (!hold) return;
  switch (endpoint.state) {
    case Call: return HoldIndInCall(endpoint, *endpoint.active_call, hold->value != 0);
    case OutgoingHold: return HoldIndWhileHolding(endpoint, *endpoint.active_call, hold->value != 0);
    // The hold belongs to the other side or to a procedure in progress; the handset is refused,
    // but its request is not unexpected.
    case IncomingHold:
    case IncomingTransferTransferee:
    case Conference: return SipSendNgHoldRes(endpoint, false);
    case Releasing: return;
    default: return RefuseSignal(endpoint, SipSendNgHoldRes);
  }
}

void SipEndpointRecvNGTransferInd(SipEndpoint& endpoint, const Signal& signal) {
  const auto* transfer = signal.As<PbxNgNumber>();
  if (!transfer) return;
  SipCall* const call = endpoint.active_call;
  switch (endpoint.state) {
    case OutgoingHold:
      if (call->state != ActiveCall) return RefuseInState(*call, SipSendNgTransferRes);
      // The target has to be stored before TransferBlind, which is given only the endpoint and
      // returns whether the result is positive.
      call->digits = transfer->number.view();
      return SipSendNgTransferRes(endpoint, TransferBlind(endpoint));
    case TwoCalls_Call: return TransferIndWithTwoCalls(endpoint, *call);
    case Call:
      if (call->state != SetupIncoming_WaitConnect) return RefuseInState(*call, SipSendNgTransferRes);
      return SipSendNgTransferRes(endpoint, false);
    case Releasing: return;
    default: return RefuseSignal(endpoint, SipSendNgTransferRes);
  }
}

void SipEndpointRecvNGAcceptInd(SipEndpoint& endpoint, const Signal&) {
  SipCall* const call = endpoint.active_call;
  switch (endpoint.state) {
    case TwoCalls_Call:
      if (endpoint.second_call->state != SetupIncoming_WaitConnect)
        return LogMessage(kLogError, "NG_ACCEPT_ind received while no call is waiting");
      if (call->state != ActiveCall) return SipCallUnexpectedState(*call);
      // Two steps: the current call is held here, and SwapCalls answers the waiting one when the
      // peer has accepted the hold. If the peer refuses, OnReInviteRefused returns to
      // TwoCalls_Call.
      HoldCall(*call, true);  // the waiting call is answered when that has succeeded
      return Enter(endpoint, TwoCalls_OutgoingHold);
    case Call:
      if (call->state == SetupIncoming_WaitConnect) return AnswerCall(*call);
      // The caller may have given up just before the user accepted; then the handset is released.
      return call->state == Terminated ? SipSendCcRelease(endpoint) : SipCallUnexpectedState(*call);
    case Releasing: return;
    default: return UnexpectedSignal(endpoint);
  }
}

void SipEndpointRecvNGEndInd(SipEndpoint& endpoint, const Signal& signal) {
  const auto* end = signal.As<PbxNgValue>();
  if (!end) return;
  SipCall* const call = endpoint.active_call;
  switch (endpoint.state) {
    // A value other than zero selects the second call. With one call, below, the value makes no
    // difference.
    case TwoCalls_Call: return EndIndWithTwoCalls(endpoint, *call, end->value != 0);
    case Call:
    case OutgoingHold:
      if (call->state != ActiveCall) return SipCallUnexpectedState(*call);
      EndCall(call);
      return ReleaseHandset(endpoint);
    case Releasing: return;
    default: return UnexpectedSignal(endpoint);
  }
}

void SipEndpointRecvNGSwapInd(SipEndpoint& endpoint, const Signal&) {
  if (!RequireTwoCalls(endpoint, SipSendNgSwapRes)) return;
  // Confirmed before the hold has been accepted; the calls change places only in SwapCalls.
  SipSendNgSwapRes(endpoint, true);
  HoldCall(*endpoint.active_call, true);
  Enter(endpoint, TwoCalls_OutgoingHold);
}

void SipEndpointRecvNGJoinInd(SipEndpoint& endpoint, const Signal&) {
  // RequireTwoCalls has sent the result if it refuses. Otherwise nothing is answered here and
  // CUCMConfCreate takes over.
  if (RequireTwoCalls(endpoint, SipSendNgJoinRes)) CUCMConfCreate(endpoint);
}

void SipEndpointRecvNGNewInd(SipEndpoint& endpoint, const Signal& signal) {
  const auto* request = signal.As<PbxNgNumber>();
  if (!request) return;
  SipCall* const call = endpoint.active_call;
  switch (endpoint.state) {
    // The number completes the dialling of a first call; in OutgoingHold it starts a second one
    // beside the held call.
    case WaitDigits:
      if (call->state != Setup) return SipCallUnexpectedState(*call);
      call->digits = request->number.view();
      return SipEndpointDialComplete(endpoint);
    case OutgoingHold:
      // No second call can start while the re-INVITE is unanswered, so the handset is asked to
      // release the new one. A waiting call in Call is treated alike.
      if (call->state == OutgoingReInvite_WaitResponse) return SipSendNgReleaseReq(*call);
      if (call->state != ActiveCall) return SipCallUnexpectedState(*call);
      call->digits = request->number.view();
      return SipEndpointHoldDialComplete(endpoint);
    case Call:
      if (call->state != SetupIncoming_WaitConnect) return SipCallUnexpectedState(*call);
      return SipSendNgReleaseReq(*call);
    case Releasing: return;
    default: return UnexpectedSignal(endpoint);
  }
}

void SipEndpointRecvNGReleaseCfm(SipEndpoint& endpoint, const Signal&) {
  // The confirmation is not asked which call it means: the first one with a release pending takes
  // it.
  for (SipCall* call : endpoint.calls())
    if (call->release_pending) return SipOneCallReleased(*call);
  LogMessage(kLogDebug, "Received NG_RELEASE_cfm, but not ReleasePending call");
}

}  // namespace sip
