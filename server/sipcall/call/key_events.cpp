// The call state machine: keys. A handset without the NG set holds, swaps and transfers with the R key.
#include "lib/qsf/text.h"
#include "server/sipcall/call/dialling.h"
#include "server/sipcall/call/machine.h"

namespace sip {
namespace {

bool IsDtmfKey(char key) { return (key >= '0' && key <= '9') || key == '*' || key == '#'; }

// With two calls, these end one of them.
bool IsEndKey(char key) { return key == 0x14 || key == 0x17; }

void LogUnexpectedKey(char key) {
  LogMessage(kLogDebug, "CC_INFO received with unexpected data 0x%x", static_cast<uint8_t>(key));
}

void Discard(const SipCall& call) {
  LogMessage(kLogDebug, "CC_INFO discarded in call state %s", SipCallStateName(call.state));
}

void SendKey(SipCall& call, char key) {
  if (key == kKeyRecall || IsEndKey(key)) return;
  if (!IsDtmfKey(key)) return LogUnexpectedKey(key);
  SendDtmf(call, key);
  LogMessage(kLogDebug, "CC_INFO received with key %c(0x%x) pressed", key, key);
}

void AppendDigits(SipCall& call, std::string_view keys) {
  call.digits += keys.substr(0, kMaxDigits - std::min(call.digits.size(), kMaxDigits));
  StartTimer(call.call_timer, kDigitTimeout);
}

void Dial(SipEndpoint& endpoint, SipCall& call, std::string keys) {
  if (call.state != Setup) return SipCallUnexpectedState(call);
  const bool en_bloc = keys.size() > 1 && call.digits.empty();
  if (!SipCheckDialledNumber(keys)) {
    if (en_bloc) return LogMessage(kLogDebug, "CC_INFO received with unexpected called party number");
    SuspendTimer(call.call_timer);
    return SipEndpointShowError(endpoint, Config().status_texts.error);
  }
  AppendDigits(call, keys);
  if (en_bloc) return SipEndpointDialComplete(endpoint);
  if (Config().pound_dials_overlap && call.digits.ends_with('#')) {
    call.digits.pop_back();
    SipEndpointDialComplete(endpoint);
  }
}

void KeyInCall(SipEndpoint& endpoint, SipCall& call, char key) {
  switch (call.state) {
    case SetupIncoming_WaitConnect:
      if (key != kKeyRecall) return;
      AnswerCall(call);
      return SipEndpointShowCallStatus(endpoint);
    case ActiveCall:
      if (key != kKeyRecall) return SendKey(call, key);
      if (call.emergency) return;
      HoldCall(call, true);
      return Enter(endpoint, OutgoingHold);
    case SetupOutgoing_WaitResponse:
      if (endpoint.handset_connected) SendKey(call, key);
      return;
    default: return Discard(call);
  }
}

void KeyWhileHolding(SipEndpoint& endpoint, SipCall& call, char key) {
  if (call.state != ActiveCall) return Discard(call);
  if (key == kKeyRecall) {
    ResumeCall(call);
    return Enter(endpoint, Call);
  }
  if (!IsDtmfKey(key) && key != '+') return LogUnexpectedKey(key);
  if (call.digits.empty()) PlayTone(endpoint, kSignalTonesOff);
  if (key == '#' && Config().pound_dials_overlap) return SipEndpointHoldDialComplete(endpoint);
  AppendDigits(call, {&key, 1});
  LogMessage(kLogDebug, "CC_INFO received with %c pressed now keypad is: %s", key, call.digits.c_str());
}

// Refuses a waiting call, or else ends the active one and goes back to the held one.
void EndOneCall(SipEndpoint& endpoint) {
  if (endpoint.second_call->state != ActiveCall) {
    EndCall(endpoint.second_call);
    DropSecondCall(endpoint);
    return SipEndpointShowCallStatus(endpoint);
  }
  endpoint.call_waiting = false;
  EndCall(endpoint.active_call);
  ResumeCall(PopActiveCall(endpoint));
  Enter(endpoint, Call);
}

void AbandonSecondDialling(SipEndpoint& endpoint) {
  PlayTone(endpoint, kSignalTonesOff);
  ShowHoldPrompt(endpoint);
  EndCall(endpoint.active_call);
  PopActiveCall(endpoint);
  Enter(endpoint, OutgoingHold);
}

void KeyWithTwoCalls(SipEndpoint& endpoint, SipCall& call, char key) {
  switch (call.state) {
    case ActiveCall:
      if (IsEndKey(key)) return EndOneCall(endpoint);
      if (key != kKeyRecall) return SendKey(call, key);
      if (endpoint.second_call->state == SetupIncoming) return;  // not yet announced
      HoldCall(call, true);
      return Enter(endpoint, TwoCalls_OutgoingHold);
    case SetupOutgoing_WaitResponse:
    case Terminated:
      if (key != kKeyRecall) return SendKey(call, key);
      if (endpoint.second_call->state == ActiveCall) return AbandonSecondDialling(endpoint);
      EndCall(&call);
      return SipOneCallReleased(call);
    default: return Discard(call);
  }
}

}  // namespace

void SipEndpointRecvCCInfo(SipEndpoint& endpoint, const Signal& signal) {
  const auto* info = signal.As<PbxCcInfo>();
  if (!info || info->text.empty()) return;
  if (endpoint.state == WaitDigits) return Dial(endpoint, *endpoint.active_call, info->text.str());

  for (const char key : info->text.view()) {
    switch (endpoint.state) {
      case Call: KeyInCall(endpoint, *endpoint.active_call, key); break;
      case OutgoingHold: KeyWhileHolding(endpoint, *endpoint.active_call, key); break;
      case TwoCalls_Call: KeyWithTwoCalls(endpoint, *endpoint.active_call, key); break;
      case Idle:
      case ResourceAlloc:
      case TwoCalls_OutgoingHold:
      case IncomingHold:
      case IncomingTransferTransferee:
      case Conference:
      case Releasing: return;
      default: return UnexpectedSignal(endpoint);
    }
  }
}

}  // namespace sip
