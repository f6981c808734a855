// What an application may do with a handset's call: start it, end it, dial in it, and change what the user
// hears and sees.
#include "proto/emd/call_control.h"
#include "server/apps/call/control/handlers.h"
#include "server/core/trace.h"

namespace app_cc {
namespace {

using enum CallState;
using enum ClickToDialType;

// Carries out the requests of an application and brings the two sides of a click-to-dial call
// together. Each request is first stored in the call, because the answer is addressed from the
// stored copy and the later steps read their call type from it. The type decides whether handset
// or line is called first, and the two connect handlers then bring in or acknowledge the other
// side. A signal of another kind is stored as a request with default fields.
const CallControlFields& StoreClickToDialRequest(const Signal& signal, Call& call) {
  const auto* request = signal.As<CallControlRequest>();
  call.click_to_dial_request = request ? request->fields : CallControlFields{};
  call.alert_signal = call.click_to_dial_request.signal;
  return call.click_to_dial_request;
}

// A number without an enumerator is kept as it is, passes through the switches unmatched and is
// refused in StartClickToDial.
ClickToDialType TypeOf(const Call& call) { return ClickToDialType{call.click_to_dial_request.call_type}; }

bool IsBeingReleased(CallState state) { return state == WaitIntfRelease || state == WaitPpRelease; }

void StartClickToDialLine(Call& call) {
  SendPbxSetupToIntf(call);
  SendInfoToIntf(call, call.click_to_dial_request.digits.view());
}

void StartClickToDialPp(Call& call) {
  const CallControlFields& request = call.click_to_dial_request;
  // The two plain alert types leave the alert parameter of the call untouched. For the others the
  // flag is added to the first byte, which marks the pair as present.
  if (TypeOf(call) != kAlertPlain && TypeOf(call) != kAlertPlainAlternative)
    call.alert_param = {static_cast<uint8_t>(request.alert_param[0] | kAlertParamPresent),
                        request.alert_param[1]};
  call.alert_signal = request.signal;
  if (!request.calling_number.empty())
    call.calling_ie = CallingPartyNumber(request.calling_number.view(), kNumberTypeUnknown);
  call.display_text = request.display.view();
  SendCcSetupToPp(call, *call.current_dect);
  // The text belongs to this set-up alone, so it must not stay behind in the call.
  call.display_text.clear();
  // With kLineFirst this is reached only once the line has connected, so the start time is then
  // later than the request.
  CountCallStart(call);
}

// A SIP call needs the handset's link for its media, so the handset must come first.
void AdaptTypeToSip(Call& call) {
  const ClickToDialType type = TypeOf(call);
  if (call.kind != kLineSip || (type != kLineFirst && type != kLineOnly && type != kLineOnlyThenRelease))
    return;
  TracePrint(2, "p", call.ppid, "Call type 2,4,8 Not possible on SIP extensions, changing too call type 1\n");
  // The stored request is changed, not a local copy, so that the connect handlers follow the new
  // order too. For example, kLineFirst on a SIP line becomes kHandsetFirst, while the alert types
  // stay as they are.
  call.click_to_dial_request.call_type = static_cast<uint8_t>(kHandsetFirst);
}

bool StartClickToDial(Call& call) {
  if (db_get_Disabled_PPID(call.ppid) == Barring::kVoiceDisabled) {
    TracePrint(2, "p", call.ppid, "%s voice calls disabled\n", AppCCKindName(call.kind));
    return false;
  }
  // For the handset this is an incoming call, whichever side is called first.
  call.direction = CallDirection::kIncoming;
  AdaptTypeToSip(call);
  switch (TypeOf(call)) {
    case kHandsetFirst:
    case kAlert:
    case kAlertPlain:
    case kAlertPlainAlternative: StartClickToDialPp(call); return true;
    case kLineFirst:
    case kLineOnly:
    case kLineOnlyThenRelease:
      if (AppCCKindToPid(call.kind) == APP_CC_PROCESS_ID) break;  // no line would ever answer
      // The state is set before any digits go out: CheckInternalRouting takes a call off its line
      // only in WaitOutgoing or Connected, so in ClickToDial the number always goes to the line.
      call.current_dect->state = ClickToDial;
      StartClickToDialLine(call);
      return true;
  }
  TracePrint(3, "p", call.ppid, "wrong call type\n");
  return false;
}

// Whatever is not idle, in release or in set-up counts as in a call, and that includes
// ClickToDial.
uint8_t DisplayResult(CallState state) {
  if (state == Idle) return kDisplayNoCall;
  if (IsBeingReleased(state)) return kDisplayInRelease;
  return state == WaitOutgoing || state == WaitIncoming ? kDisplayInSetup : kDisplayInCall;
}

}  // namespace

void click2dial_idle_intf_appcc(const Signal& signal, Call& call) {
  StoreClickToDialRequest(signal, call);
  const bool started = StartClickToDial(call);
  AnswerApplication(call, CLICK_TO_DIAL_req, started ? kCallRequestDone : kCallRequestRefused);
  // ClickToDial is also the state in which call events are reported, so a refused request leads to
  // no events.
  call.current_dect->state = started ? ClickToDial : Idle;
  if (started && call.current_dect->ppid != call.ppid) call.active_ppid = call.current_dect->ppid;
}

void click2dial_busy(const Signal& signal, Call& call) {
  StoreClickToDialRequest(signal, call);
  AnswerApplication(call, CLICK_TO_DIAL_req, kCallRequestRefused);
}

// The handset has answered. With kHandsetFirst the line is dialled only now; with the other types
// that call a handset, the acknowledgement completes its side.
void ccconnect_click2dial_iwu_appcc(const Signal& signal, Call& call) {
  switch (TypeOf(call)) {
    case kHandsetFirst:
      if (call.kind != kLineSip) SendCcConnectAckToPp(call);  // a SIP call has no media until it is answered
      StartClickToDialLine(call);
      break;
    case kLineFirst:
    case kAlert:
    case kAlertPlain:
    case kAlertPlainAlternative: SendCcConnectAckToPp(call); break;
    case kLineOnly:
    case kLineOnlyThenRelease: break;
  }
  ReportPpCallEvent(signal, call);
}

// The line has answered. A SIP call with kHandsetFirst gets here the acknowledgement held back
// when the handset answered, and kLineFirst calls the handset only now.
void connect_click2dial_intf_appcc(const Signal& signal, Call& call) {
  switch (TypeOf(call)) {
    case kHandsetFirst:
      if (call.kind == kLineSip) SendCcConnectAckToPp(call);
      break;
    case kLineFirst: StartClickToDialPp(call); break;
    case kLineOnly:
    case kLineOnlyThenRelease: StartClickToDialReleaseTimer(call); break;
    case kAlert:
    case kAlertPlain:
    case kAlertPlainAlternative: SendCcConnectAckToPp(call); break;
  }
  ReportLineCallEvent(signal, call);
}

void c2d_release_intf_click2dial(const Signal&, Call& call) {
  // Only this type releases the line here. For the others, clearing line_engaged keeps
  // FreeAllParts from releasing it; a handset-to-handset record without a partner leaves the flag
  // set, so that line is still released.
  if (TypeOf(call) == kLineOnlyThenRelease) return SendPbxReleaseComToIntf(call, kReleaseUnknown);
  // The line is left to itself, unless it has nobody who would end the call.
  if (!call.d2d || call.d2d->partner) call.line_engaged = false;
}

void feedback_intf(const Signal& signal, Call& call) { ReportLineCallEvent(signal, call); }

void destroy_voice_call_wait_outg(const Signal& signal, Call& call) {
  StoreClickToDialRequest(signal, call);
  const CallState state = call.current_dect->state;
  if (state == Idle) return AnswerApplication(call, CALL_RELEASE_req, kCallRequestRefused);
  // The release under way is left to finish, and neither side is told a second time.
  if (IsBeingReleased(state)) return AnswerApplication(call, CALL_RELEASE_req, kAlreadyReleasing);

  AnswerApplication(call, CALL_RELEASE_req, kCallRequestDone);
  SendCcReleaseToPp(call);
  SendPbxReleaseComToIntf(call, kReleaseUnknown);
  TracePrint(3, "p", call.ppid, "%s %s call released after %s from Call Control events\n",
             DirectionName(call), AppCCKindName(call.kind), GetCallDurationText(call).c_str());
  CountCallRelease(call);
  // The request itself is the signal reported. Its row has no mask bit, so a click-to-dial
  // application hears just that the call has ended.
  ReportLineCallEvent(signal, call);
}

void send_digits_to_interface(const Signal& signal, Call& call) {
  const CallControlFields& request = StoreClickToDialRequest(signal, call);
  const CallState state = call.current_dect->state;
  if (state == Idle || IsBeingReleased(state))
    return AnswerApplication(call, SEND_DIGITS_req, kCallRequestRefused);

  AnswerApplication(call, SEND_DIGITS_req, kCallRequestDone);
  // The mute setting is passed on only when the call is connected, but the digits go out in every
  // state not refused above.
  if (state == Connected || state == InternalConnected) SendMuteReq(call, request.mute);
  SendInfoToIntf(call, request.digits.view());
}

void send_alerting_and_tones(const Signal& signal, Call& call) {
  // This request is neither checked against the state nor answered here.
  SendPbxInfoToAppCC(call, StoreClickToDialRequest(signal, call).signal);
}

void send_display_update_to_pp(const Signal& signal, Call& call) {
  const CallControlFields& request = StoreClickToDialRequest(signal, call);
  const CallState state = call.current_dect->state;
  AnswerApplication(call, CALL_DISPLAY_req, DisplayResult(state));
  // The answer above tells the application the state, but only an idle handset is left without the
  // update; one in release still gets it.
  if (state != Idle)
    SendPbxInfoToAppCC(call, kNoSignal, request.display.view(), request.calling_number.view());
}

}  // namespace app_cc
