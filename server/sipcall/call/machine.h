// The steps that the rows of the call state machine are made of. Only this folder includes it.
//
// An endpoint has an active call in every state from WaitDigits to Conference, and a second one too in the
// two TwoCalls states. A step that deletes a call or makes the endpoint idle leaves no reference to it valid.
#pragma once

#include "lib/qsf/log.h"
#include "server/sip/config.h"
#include "server/sip/transaction/requests.h"
#include "server/sip/transaction/responses.h"
#include "server/sipcall/call/events.h"
#include "server/sipcall/call/handset.h"
#include "server/sipcall/call/media_requests.h"

namespace sip {

using enum SipEndpointState;
using enum SipCallState;

inline constexpr char kCallSource[] = "sipcall";

inline constexpr std::chrono::milliseconds kDigitTimeout = 4s;
inline constexpr std::chrono::milliseconds kFailureDisplayTime = 10s;
inline constexpr std::chrono::milliseconds kByeTimeout =
    10s;  // for the peer to end a call that has been replaced
inline constexpr std::chrono::milliseconds kTransferTimeout = 60s;

// States.

inline void Enter(SipEndpoint& endpoint, SipEndpointState state, const char* caller = __builtin_FUNCTION(),
                  int line = __builtin_LINE()) {
  SipEndpointSetState(endpoint, state, {kCallSource, caller, line});
}

inline void Enter(SipCall& call, SipCallState state, const char* caller = __builtin_FUNCTION(),
                  int line = __builtin_LINE()) {
  SipCallSetState(call, state, {kCallSource, caller, line});
}

template <typename Record, typename... States>
bool IsIn(const Record& record, States... states) {
  return ((record.state == states) || ...);
}

inline bool IsActive(const SipCall& call) { return call.endpoint->active_call == &call; }
inline bool IsUnanswered(const SipCall& call) { return IsIn(call, SetupIncoming, SetupIncoming_WaitConnect); }
inline bool IsEstablished(const SipCall& call) {
  return IsIn(call, ActiveCall, OutgoingTransfer_WaitAccept, OutgoingTransfer_WaitStatus);
}
inline bool HasTwoCalls(const SipEndpoint& endpoint) {
  return IsIn(endpoint, TwoCalls_Call, TwoCalls_OutgoingHold);
}

// What should not happen. An unexpected signal is only logged; the other two make the endpoint idle without a
// word to the handset or the peer.

inline void UnexpectedSignal(const SipEndpoint& endpoint, const char* handler = __builtin_FUNCTION()) {
  SipEndpointLogUnexpected(endpoint, handler);
}
void SipCallUnexpectedState(SipCall& call, const char* handler = __builtin_FUNCTION());
void SipCallFatal(SipCall& call, const std::string& reason);
void LogUnexpectedCall(int level, const SipEndpoint& endpoint, const char* what);

// The endpoint and its slots.

void SipEndpointIdle(SipEndpoint& endpoint);
void SipEndpointSetupWaitingCall(SipEndpoint& endpoint);
void PageHandset(SipEndpoint& endpoint);  // for the active call, which is refused when there is no handset
void ReleaseHandset(SipEndpoint& endpoint, bool completed_elsewhere = false);
void SetOnThePhone(SipEndpoint& endpoint, bool on);
void FollowPeerHold(SipEndpoint& endpoint);  // between Call and IncomingHold; other states stay

SipCall& PushOutgoingCall(SipEndpoint& endpoint, Address target);  // the active call becomes the second
SipCall& PopActiveCall(SipEndpoint& endpoint);  // deletes it, and returns the one in its place
void DropSecondCall(SipEndpoint& endpoint);     // deletes it, and leaves a TwoCalls state

// Setting a call up.

void SendFirstInvite(SipCall& call);
void SipCallSendAnswer(SipCall& call);
void AnswerCall(SipCall& call);  // a ringing one
void JoinLyncConference(SipEndpoint& endpoint);

// Takes the peer's SDP if it is usable and has a codec in common with ours; else nothing changes.
bool AcceptRemoteSdp(SipCall& call, std::string_view sdp);

// During a call.

void HoldCall(SipCall& call, bool music);
void ResumeCall(SipCall& call);
void SendDtmf(SipCall& call, char key);
void ShowMediaFailure(const SipEndpoint& endpoint);
void ShowHoldPrompt(const SipEndpoint& endpoint);

// Whether the dialled digits of the active call make a target.
bool TransferBlind(SipEndpoint& endpoint);

// Refers the held party to the active one.
void TransferAttended(SipEndpoint& endpoint);

// Ending calls.

void RespondToInvite(SipCall& call, int code);
void RejectCall(SipCall& call, int code);

// With CANCEL, BYE or `refusal`, whichever its state takes. It stays in its slot. Null is passed over.
void EndCall(SipCall* call, int refusal = SIP_BUSY_HERE);
void EndCallsAndIdle(SipEndpoint& endpoint, int refusal = SIP_BUSY_HERE);
void LeaveConference(SipEndpoint& endpoint);  // ends both calls and releases the handset

// One of two calls is over. A handset with NG release is told first.
void ReleaseOneOfTwoCalls(SipCall& call);
void SipOneCallReleased(SipCall& call);

}  // namespace sip
