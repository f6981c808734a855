/*
 * Drives a CUCM conference through its three steps: a "Select" REFER for the second call, a "Join"
 * REFER for the active one, then a timed wait for the BYE that completes it. Each accepted REFER
 * moves it one step on. Success and failure both end in CUCMConfDelete, and the endpoint then
 * enters the state that fits its remaining calls.
 */
#include "server/sipcall/call/cucm.h"
#include "server/sipcall/call/machine.h"

namespace sip {
namespace {

using enum CUCMConfState;

// Needs the active call, whose timer may be running for the BYE, so it has to be called before
// either call is dropped.
void CUCMConfDelete(SipEndpoint& endpoint, bool joined) {
  SuspendTimer(endpoint.active_call->call_timer);
  SipSendNgJoinRes(endpoint, joined);
  endpoint.conference = {};
}

}  // namespace

void CUCMConfCreate(SipEndpoint& endpoint) {
  endpoint.conference = CUCMConf{};
  SendRemoteCCRefer(endpoint, "Select", endpoint.second_call->dialog.get(), nullptr);
  Enter(endpoint, Conference);
}

// The slot must hold a CUCMConf, or std::get throws.
void CUCMConfReferAccepted(SipEndpoint& endpoint) {
  auto& conference = std::get<CUCMConf>(endpoint.conference);
  SipCall& call = *endpoint.active_call;
  switch (conference.state) {
    case CUCMConfSelectPending:
      SendRemoteCCRefer(endpoint, "Join", call.dialog.get(), call.dialog.get());
      return CUCMConfSetState(conference, CUCMConfJoinPending, kCallSource);
    case CUCMConfJoinPending:
      StartTimer(call.call_timer, kByeTimeout);
      return CUCMConfSetState(conference, CUCMConfByeWait, kCallSource);
    case CUCMConfByeWait:
      return LogMessage(kLogError, "CUCM Conf (UserName:%s) unexpected SipEndpointReferAccepted in state %s",
                        SipEndpointGetUserName(endpoint).c_str(), CUCMConfStateName(conference.state));
  }
}

void CUCMConfRecvBye(SipEndpoint& endpoint, SipCall& call) {
  // A BYE before both REFERs are accepted does not complete the conference.
  if (std::get<CUCMConf>(endpoint.conference).state != CUCMConfByeWait) return LeaveConference(endpoint);
  CUCMConfDelete(endpoint, true);
  // CUCM may end either call, so the one that received the BYE is dropped and the other remains.
  if (IsActive(call)) {
    PopActiveCall(endpoint);
    Enter(endpoint, OutgoingHold);  // until CUCM has us retrieve it
  } else {
    DropSecondCall(endpoint);
    Enter(endpoint, Call);
  }
}

void CUCMConfFailed(SipEndpoint& endpoint) {
  CUCMConfDelete(endpoint, false);
  Enter(endpoint, TwoCalls_Call);
}

}  // namespace sip
