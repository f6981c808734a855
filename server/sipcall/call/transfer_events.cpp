// The call state machine: a REFER that we get, and what becomes of one that we have sent.
#include "server/sipcall/call/cucm.h"
#include "server/sipcall/call/machine.h"

namespace sip {
namespace {

bool InCucmConference(const SipEndpoint& endpoint) {
  return endpoint.state == Conference && std::holds_alternative<CUCMConf>(endpoint.conference);
}

// The status code for a REFER that cannot be followed.
std::optional<int> ReferRefusal(const SipEndpoint& endpoint, const SipCall& call) {
  // The order matters: a call that has ended gets its own code, and one not yet set up is told to
  // try later. The remaining two cases are reported and share the final 500.
  if (call.state == Terminated) return SIP_CALL_TRANSACTION_DOES_NOT_EXIST;
  if (call.state != ActiveCall) return SIP_REQUEST_PENDING;
  if (!IsActive(call))
    LogUnexpectedCall(kLogError, endpoint, "SIP REFER");
  else if (!IsIn(endpoint, Call, IncomingHold))
    UnexpectedSignal(endpoint, "SipEndpointRecvRefer");
  else
    return std::nullopt;
  return SIP_INTERNAL_SERVER_ERROR;
}

}  // namespace

void SipEndpointRecvRefer(SipEndpoint& endpoint, TransactionId transaction, SipCall& call,
                          const osip_from_t& refer_to, SipHeaders headers) {
  const std::optional<int> refusal = ReferRefusal(endpoint, call);
  // The REFER is answered in either case, and before the first NOTIFY below, which reports on a
  // transfer already accepted.
  SendResponse(transaction, &call.dialog, refusal.value_or(SIP_ACCEPTED));
  if (refusal) return;
  SendReferNotify(call, SIP_TRYING);
  ShowProgress(endpoint, kSignalDialTone, Config().status_texts.transfer);

  SipCall& referred = PushOutgoingCall(endpoint, Clone(&refer_to));
  // The headers are put in place before the request for a media session starts the setup of the
  // new call.
  referred.invite_headers = std::move(headers);
  SendResourceSessionNewReq(referred);
  Enter(referred, SetupOutgoing);
  Enter(endpoint, IncomingTransferTransferee);
}

void SipEndpointReferAccepted(SipEndpoint& endpoint) {
  // A CUCM conference sends REFERs of its own, so its responses are handed over before the
  // transfer states are checked.
  if (InCucmConference(endpoint)) return CUCMConfReferAccepted(endpoint);
  if (endpoint.state != OutgoingTransfer) return UnexpectedSignal(endpoint);
  SipCall& call = *endpoint.active_call;
  if (call.state == Terminated) {
    // The final NOTIFY has overtaken this response, and the other call must still be ended in time.
    return StartTimer(call.call_timer, kByeTimeout);
  }
  if (call.state != OutgoingTransfer_WaitAccept) return SipCallUnexpectedState(call);
  // With no second call and this setting on, we hang up at once and do not wait for a NOTIFY.
  if (!endpoint.second_call && Config().send_bye_with_refer) return EndCallsAndIdle(endpoint);
  // From here a NOTIFY with a final status should arrive; the timer bounds the wait, and its
  // length depends on whether a second call exists.
  StartTimer(call.call_timer, endpoint.second_call ? kByeTimeout : kTransferTimeout);
  Enter(call, OutgoingTransfer_WaitStatus);
}

void SipEndpointReferFailed(SipEndpoint& endpoint, int) {
  if (InCucmConference(endpoint)) return CUCMConfFailed(endpoint);
  if (endpoint.state != OutgoingTransfer) return UnexpectedSignal(endpoint);
  // Terminated is accepted as well, since a final NOTIFY may end the call before the response to
  // the REFER arrives.
  if (!IsIn(*endpoint.active_call, OutgoingTransfer_WaitAccept, Terminated))
    return SipCallUnexpectedState(*endpoint.active_call);
  EndCallsAndIdle(endpoint);
}

bool SipCallTakesReferNotify(const SipCall& call) {
  return IsIn(call, OutgoingTransfer_WaitAccept, OutgoingTransfer_WaitStatus, Terminated);
}

// A NOTIFY for a call that has already ended is dropped silently, although SipCallTakesReferNotify
// accepts that state.
void SipEndpointRecvReferNotify(SipEndpoint& endpoint, SipCall& call, int code) {
  if (call.state == Terminated || !SipCallTakesReferNotify(call)) return;
  if (!IsActive(call)) return LogUnexpectedCall(kLogError, endpoint, "SIP NOTIFY for REFER");
  // Provisional codes such as 100 or 180 change nothing. Any code from 200 up is final, and
  // success and failure alike end the call.
  if (code < SIP_OK) return;
  EndCall(&call);
  if (!endpoint.second_call) SipEndpointIdle(endpoint);  // else its peer ends it, having been joined
}

}  // namespace sip
