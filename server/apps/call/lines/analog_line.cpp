// The analog line application. It puts a handset's call on its user's line of an analog line card: seizes
// and releases the line, dials the digits, follows the ringing and tells the handset who calls, and lights
// the line's LEDs. A handset that calls a local user through a line that comes back in is shown who it calls,
// and the called one who calls it.
#include <array>

#include "lib/qsf/log.h"
#include "lib/qsf/text.h"
#include "proto/signal/app_cc_analog.h"
#include "server/admin/admin.h"
#include "server/apps/apps.h"
#include "server/apps/call/lines/analog_clip.h"
#include "server/apps/call/pbx_primitives.h"
#include "server/apps/call/settings/settings.h"
#include "server/apps/call/state_table.h"
#include "server/apps/call_settings.h"
#include "server/core/statistics.h"
#include "server/core/text.h"
#include "server/core/trace.h"

namespace app_cc {
namespace {

using enum AnalogLineState;

// An id comes back as the sub-event of TIMEOUT_EVENT, so a new timer needs its own group of rows
// in kTable. Without one, its expiry ends in SubeventNotFound, which takes the call to Idle.
enum AnalogTimer : uint8_t {
  RING_DETECT_TIMER = 1,
  DIAL_TONE_DETECT_TIMER = 2,
  RINGING_PERIODE_TIMER = 3,
  DTMF_DETECT_TIMER = 4,
  DETACH_DETECT_TIMER = 6,
};

// The limit for an unfinished DTMF identity; when it expires, the characters gathered so far are
// dropped.
constexpr std::chrono::milliseconds kDtmfDetectTime = 8s;
// The minimum ringing time is counted in these units: a setting of 200 gives 2000 ms.
constexpr std::chrono::milliseconds kRingingTimeUnit = 10ms;

// The line's caller-identity type.
constexpr uint8_t kClipFskBellcore = 1;
constexpr uint8_t kClipDtmf = 2;
constexpr uint8_t kClipFskV23 = 3;

constexpr size_t kMaxNameInSetup = 25;
constexpr uint16_t kScmNotifiedChannel = 12;
constexpr SubEvent kScmRingingOnChannel = 60;

constexpr const char* kUnit = "app_cc_analog.c";

// The handsets that a local user calls through an analog line, with who calls them.
std::array<Ppid, kMaxPpid + 1>& internal_calls() {
  // The table is indexed by the called handset and holds its caller. Filling it on first use makes
  // an untouched entry read as "no local caller" and not as ppid 0.
  static std::array<Ppid, kMaxPpid + 1> table = [] {
    std::array<Ppid, kMaxPpid + 1> empty;
    empty.fill(kNoPpid);
    return empty;
  }();
  return table;
}

// The check keeps an invalid ppid from indexing outside the table; such a handset counts as having
// no local caller.
Ppid InternalCallerOf(Ppid handset) { return IsValidPpid(handset) ? internal_calls()[handset] : kNoPpid; }

bool IsFsk(uint8_t clip_type) { return clip_type == kClipFskBellcore || clip_type == kClipFskV23; }

// --- To the card

void SendToLine(const Call& call, SubEvent command, AnalogPortKey port, ByteView data = {}) {
  auto signal = NewSignal<AnalogLineSignal>(data);
  SetPpAddress(signal->header, call.pp_address);
  // The destination is taken from the port key alone, not from the call, so the key passed in
  // decides which card acts on the command.
  signal->header.DstShelfNo = AnalogShelf(port);
  signal->header.DstCardNo = signal->header.OrgSrcCardNo = AnalogCard(port);
  signal->port = port;
  signal->ppid = call.ppid;
  SendSignal(std::move(signal), QAP_IF_ADDANALOG_PROCESS_ID, APP_CC_ANALOG_PRIMITIVE, command);
}

void SeizeLine(const Call& call) { SendToLine(call, CC_LINE_SEIZE_REQ, call.line_key); }

// A call that call control routed internally has no line of its own left.
void ReleaseLine(const Call& call) {
  // For such a call the port that the card named is used. AddRecord stores it only when a signal
  // from the card created the record.
  SendToLine(call, CC_LINE_RELEASE_REQ, call.kind == kLineDect ? call.analog->port_key : call.line_key);
}

// The state of the ringing LED is remembered so that ReleaseRecord switches it off only when it is
// lit. The busy LED is not remembered, and is set again at each release of a user's line.
void SetLed(const Call& call, AnalogLedReq::Led led, uint8_t value) {
  if (led == AnalogLedReq::kRinging) call.analog->ring_led = value != 0;
  SendToLine(call, CC_LED_REQ, call.line_key, Octets<2>{led, value});
}

void SetRingLed(const Call& call, bool on) { SetLed(call, AnalogLedReq::kRinging, on ? 1 : 0); }
// The busy LED takes 2 for in use and 1 for free, unlike the ringing LED with its 1 and 0.
void SetLineInUse(const Call& call, bool in_use) { SetLed(call, AnalogLedReq::kLineBusy, in_use ? 2 : 1); }

// --- Timers

bool StartTimer(const Call& call, Timer& timer, uint8_t id, std::chrono::milliseconds interval) {
  // The expiry is sent to this application's own process, where InstanceFor looks up the call that
  // the timer belongs to.
  return StartCallTimer(timer, APP_CC_ANALOG_PROCESS_ID, id, interval, call, call.pp_address);
}

// The old timer goes first, so that the full interval counts from now and not from an earlier
// start.
void RestartTimer(const Call& call, Timer& timer, uint8_t id, std::chrono::milliseconds interval) {
  DeleteTimer(timer);
  StartTimer(call, timer, id, interval);
}

std::chrono::milliseconds RingTimeout(const Call& call) { return GetAbChannelRingTimeout(call.pp_address); }

// Bounds the wait for a dial tone, both after the line is seized and after a prefix is dialled. An
// expiry sends the waiting digits just as a detected tone would, unless the card is found to be
// absent.
void StartDialToneTimer(const Call& call) {
  StartTimer(call, call.analog->dial_tone_timer, DIAL_TONE_DETECT_TIMER,
             GetAbChannelDialToneDetectTimeout(call.pp_address));
}

// While this timer runs, the end of a ring burst does not silence the handset. With a minimum of
// 2000 ms, a burst that ends after 1000 ms leaves the handset alerting until the expiry.
void StartRingingPeriodTimer(const Call& call) {
  StartTimer(call, call.analog->ringing_period_timer, RINGING_PERIODE_TIMER,
             get_min_ringing_time() * kRingingTimeUnit);
}

// --- To itself

void SendFakeSignalToSelf(const Call& call) {
  // A handler cannot choose the next state, since its table row does. This signal has a row that
  // leads to Idle, so a handler whose row stays elsewhere can still end the call. The address in
  // the header is what leads InstanceFor back to the same call.
  auto signal = NewSignal<PbxCcReleaseCom>();
  signal->up_ppid = call.ppid;
  SetPpAddress(signal->header, call.pp_address);
  SendSignal(std::move(signal), APP_CC_ANALOG_PROCESS_ID, APP_CC_PRIMITIVE, FAKE_SIGNAL);
}

// --- Digits

// The prefix goes first, and the rest waits for the second dial tone; without a prefix all goes at once.
void SendAnalogDigits(Call& call) {
  // With "0123456" dialled, one digit to send and a matched prefix, "0" goes out as the dial
  // request and "123456" stays here until a dial tone or the timer's expiry brings
  // SendPendingDigits.
  std::string& dialled = call.dialled_digits;
  const size_t count = std::min<size_t>(call.digits_to_send, dialled.size());
  // A count is spent once. If the analysis below asks for another round without setting a new
  // count, the zero check ends the recursion.
  call.digits_to_send = 0;
  if (count == 0) return;
  // The digits are copied before they are erased from the dialled string, because the signal is
  // built from them afterwards.
  const std::string digits = dialled.substr(0, count);
  dialled.erase(0, count);
  // Nothing more is analysed in this branch: digits sent before the second dial tone would reach a
  // line that is not ready for them.
  if (call.prefix_matched) {
    StartDialToneTimer(call);
    return SendToLine(call, CC_DTMF_DIAL_REQ, call.line_key, wire::AsBytes(digits));
  }
  SendToLine(call, CC_DTMF_SEND_REQ, call.line_key, wire::AsBytes(digits));
  // The analysis can release the digits in portions, so the rest is offered again until it holds
  // them back or none are left.
  if (!dialled.empty() && AnalyseAnalogDigits(call, false, "")) SendAnalogDigits(call);
}

// The empty text adds no digits; it only has those already gathered judged again.
void SendPendingDigits(Call& call) {
  if (AnalyseAnalogDigits(call, false, "")) SendAnalogDigits(call);
}

void CheckInternalCaller(Call& call) {
  AppCCAnalogData& line = *call.analog;
  // The flag makes this a one-time step for each record: once a local user is found it is cleared,
  // which also stops the collecting of digits for the comparison.
  if (!line.internal_clip || line.clip_digits.empty()) return;
  Ppid called = kNoPpid;
  // Only a complete local number counts. After a partial match the function returns with the flag
  // still set, and later digits bring another try.
  if (db_match_LocalNo(line.clip_digits, &called) != NumberMatch::kExact || !IsValidPpid(called)) return;
  call.analog_ppid = called;
  // The entry is stored under the called handset, because the call that comes back in on that
  // handset's line knows only its own ppid. It outlives this call, until ClearAnalogInternalCall
  // or an initialize event removes it.
  internal_calls()[called] = call.ppid;
  line.internal_clip = false;
  SendPbxInfoToAppCC(call, kNoSignal, std::string_view{db_get_PresentationText_PPID(called)});
}

// Nothing is sent to the line from here. The digits wait until a dial tone is detected or its
// timer expires, and SendPendingDigits then takes them.
void AppendDigits(const Signal& signal, Call& call) {
  const auto* info = signal.As<PbxCcInfo>();
  if (!info) return;
  AppendDialledDigits(*info, call);
  if (call.analog->internal_clip) AppendAnalogDigits(call, info->text.view());
}

// --- Who calls

struct Caller {
  std::string number;
  // Without a value the name is unknown, and the setup then carries no name at all.
  std::optional<std::string> name;
};

// A local user who calls through the line is shown as that user, whatever the line says.
std::optional<Caller> InternalCaller(const Call& call, const char* handler) {
  const Ppid caller = InternalCallerOf(call.ppid);
  if (caller == kNoPpid) return std::nullopt;
  const DbText number = db_get_LocalNo_PPID(caller);
  // A missing local number is only logged; the caller is still shown by name, with an empty
  // number.
  if (!number) LogMessage(kLogError, "%s No LocalNumber for ppid=%d", handler, caller);
  // The name is given a value even when it is empty, so the log line below can dereference it.
  Caller found{number ? std::string{number} : std::string{}, std::string{db_get_Name_PPID(caller)}};
  LogMessage(kLogInfo, "local clip and name in setup to handset: clip=%s name=%s\n", found.number.c_str(),
             found.name->c_str());
  return found;
}

// Sources are tried in rising priority: the text that came with the ring, then the identity kept
// from an earlier CC_CLIP, whose number replaces the one from the ring.
Caller LineCaller(Call& call, std::string_view data) {
  Caller found;
  // A single octet is not taken for a number; in later ringing signals the first octet tells
  // whether the burst is on.
  if (data.size() >= 2) {
    found.number = data;
    Ppid local = kNoPpid;
    if (db_match_LocalNo(data, &local) == NumberMatch::kExact) {
      // This changes the call itself, so the setup must be sent after this function to alert with
      // the pattern for a local caller.
      call.alert_signal = kSignalAlertingPattern0;
      found.name = std::string{db_get_Name_PPID(local)};
    }
  }
  AppCCAnalogData& line = *call.analog;
  if (IsFsk(line.clip_type)) {
    if (!line.clip_number.empty()) {
      found.number = line.clip_number;
      TracePrint(3, "p", call.ppid, "Clip in setup to handset: %s\n", found.number.c_str());
    }
    if (!line.clip_name.empty()) {
      found.name = Utf8ToDectString(line.clip_name, kMaxNameInSetup);
      TracePrint(3, "p", call.ppid, "Name in setup to handset: %s\n", found.name->c_str());
    }
  } else if (line.clip_type == kClipDtmf && !line.dtmf_number.empty()) {
    found.number = line.dtmf_number;
    // The identity has been used, so the index returns to the start for the next one.
    line.dtmf_index = 0;
    TracePrint(3, "p", call.ppid, "DTMF clip in setup to handset: %s\n", found.number.c_str());
  }
  return found;
}

const char* ConnectorName(uint16_t channel) {
  static constexpr const char* kNames[] = {"A (top)", "B", "C", "D (bottom)"};
  // Four channels share a connector: channel 5 gives index 1, "B", and the trace names it pair 5 %
  // 4 + 1 = 2. Channel 16 gives index 4, past the table, and so "?".
  return channel / 4 < std::size(kNames) ? kNames[channel / 4] : "?";
}

void NotifyScmOfRinging(const Call& call) {
  // A line without a user has only the port that the card reported.
  const AnalogPortKey port = call.kind == kLineDummy ? call.analog->port_key : call.line_key;
  if ((port & 0xFF) != kScmNotifiedChannel) return;
  Signal notice = NewSignal();
  // The address holds the shelf in the top octet, then card and channel, with the lowest octet
  // zero. Shelf 1, card 3, channel 12 gives 0x01030C00.
  notice.header().Address = AnalogShelf(port) << 24 | AnalogCard(port) << 16 | (AnalogPort(port) & 0xFF) << 8;
  SendSignal(std::move(notice), SCM_PROCESS_ID, SCM_PRIMITIVE, kScmRingingOnChannel);
}

// --- From call control

void log_unexpected(const Signal& signal, Call& call) {
  TraceUnexpectedSignal(kUnit, signal, call, call.analog->state);
}

void ccsetup_idle_appcc_analog(const Signal&, Call& call) {
  // The handset is connected before a digit has been dialled, so the user can go on dialling;
  // those digits are gathered while the line waits for its dial tone.
  SeizeLine(call);
  SendPbxConnectToAppCC(call);
  StartDialToneTimer(call);
  // While this is false, cconhook_wait_inc_analog does not release the call on an on-hook report,
  // unless the automatic answer flag is set.
  if (GetAlwaysOnHookOnBusyTone()) call.ab_real_connected = false;
}

// Both a setup and a connect from call control answer a ringing line, and both lead here.
void ccsetup_wait_inc_appcc_analog(const Signal&, Call& call) {
  SendPbxConnectAckToAppCC(call);
  SeizeLine(call);
  AppCCAnalogData& line = *call.analog;
  // The detach timer has to go before the call is connected: its expiry in Connected would take
  // the call to Idle in the middle of the conversation. The other two would merely be cleared
  // there.
  DeleteTimer(line.detach_timer);
  DeleteTimer(line.ring_detect_timer);
  DeleteTimer(line.ringing_period_timer);
  SetRingLed(call, false);
  SetLineInUse(call, true);
  if (GetAlwaysOnHookOnBusyTone()) call.ab_real_connected = true;
}

void ccinfo_wait_dial_appcc_analog(const Signal& signal, Call& call) { AppendDigits(signal, call); }

void ccinfo_wait_inc_appcc_analog(const Signal& signal, Call& call) {
  const auto* info = signal.As<PbxCcInfo>();
  if (!info) return;
  // Both conditions mean that the line still waits for a dial tone. Digits are then only gathered;
  // otherwise they are analysed and sent at once.
  if (call.prefix_matched || IsTimerRunning(call.analog->dial_tone_timer)) return AppendDigits(signal, call);
  // The digits must be added for the comparison before CheckInternalCaller runs below, or the last
  // one would be missing from the number.
  if (call.analog->internal_clip) AppendAnalogDigits(call, info->text.view());
  if (AnalyseAnalogDigits(call, false, info->text.view())) SendAnalogDigits(call);
  CheckInternalCaller(call);
}

// An alerting handset is present. If the detach timer ran on, its expiry would drop the ringing
// call to Idle.
void cc_alerting_wait_inc_appcc_analog(const Signal&, Call& call) { DeleteTimer(call.analog->detach_timer); }

void ccrelease_wait_inc_appcc_analog(const Signal&, Call& call) {
  // The record still exists here, and ReleaseLine may need its port key; it is dropped only after
  // the table has moved the call to Idle.
  ReleaseLine(call);
  SendPbxReleaseComToAppCC(call);
}

// An absent handset leaves the line to ring unanswered, until it stops.
void ccrelease_com_inc_appcc_analog(const Signal& signal, Call& call) {
  const auto* complete = signal.As<PbxCcReleaseCom>();
  // The row keeps WaitIncoming for the sake of an absent handset, so for other reasons, or a
  // signal without a readable body, the call is ended through the signal to itself.
  if (!complete || complete->reason != kReleaseUserDetached) return SendFakeSignalToSelf(call);
  AppCCAnalogData& line = *call.analog;
  // Left running, this timer would release the line and send a release for a handset that has
  // already ended its part.
  DeleteTimer(line.ring_detect_timer);
  DeleteTimer(line.ringing_period_timer);
  // Each further ring starts this time anew, so the call goes to Idle one ring timeout after the
  // last ring.
  RestartTimer(call, line.detach_timer, DETACH_DETECT_TIMER, RingTimeout(call));
  TracePrint(3, "p", call.ppid, "Handset is not available\n");
}

// The handset's side has already completed its release, so only the line is left to free and no
// answer is sent.
void ccrelease_com_con_appcc_analog(const Signal&, Call& call) { ReleaseLine(call); }

// --- From the card

void ccringing_idle_analog(const Signal& signal, Call& call) {
  const std::string_view data = wire::AsText(signal.Tail<AnalogLineSignal>());
  // A local caller goes before everything the line delivered, and LineCaller is then not even
  // asked.
  std::optional<Caller> caller = InternalCaller(call, "ccringing_idle_analog");
  if (!caller) caller = LineCaller(call, data);

  // Only a call of this kind rings a handset. Other calls leave a trace, which takes the port from
  // the card's signal.
  if (call.kind == kLineAnalog) {
    const OptionalText name = caller->name ? OptionalText{*caller->name} : std::nullopt;
    SendPbxSetupToAppCC(call, call.alert_signal, caller->number, name);
    AppCCAnalogData& line = *call.analog;
    // Running here only for the identity that came before: the line rings for a ring timeout from now.
    RestartTimer(call, line.ring_detect_timer, RING_DETECT_TIMER, RingTimeout(call));
    StartRingingPeriodTimer(call);
    SetRingLed(call, true);
  } else {
    const AnalogPortKey port = call.analog->port_key;
    TracePrint(2, "p", call.ppid,
               "Detected ringing on shelf=%02d slot=%02d connector=%s pair=%d (ch=%02d) - No analog user "
               "configured (ppid %d)\n",
               AnalogShelf(port), AnalogCard(port), ConnectorName(AnalogPort(port)), AnalogPort(port) % 4 + 1,
               AnalogPort(port), call.ppid);
    // The row goes to WaitIncoming even though nobody was rung, so the call is brought back to
    // Idle here. A dummy call needs no such signal, because the signal handler drops its record in
    // whatever state it is.
    if (call.kind != kLineDummy) SendFakeSignalToSelf(call);
  }
  // The notice goes out whether or not the line has a user.
  NotifyScmOfRinging(call);
}

void ccringing_wait_inc_analog(const Signal& signal, Call& call) {
  AppCCAnalogData& line = *call.analog;
  // A running detach timer means that the handset is absent. The ring then only prolongs the wait
  // and lights the LED, and nothing is sent to the handset.
  if (IsTimerRunning(line.detach_timer)) {
    RestartTimer(call, line.detach_timer, DETACH_DETECT_TIMER, RingTimeout(call));
    return SetRingLed(call, true);
  }
  // Burst starts and burst ends both count as a sign of life, so the line is taken to have stopped
  // only after a full ring timeout without a signal.
  RestartTimer(call, line.ring_detect_timer, RING_DETECT_TIMER, RingTimeout(call));
  const Caller caller = InternalCaller(call, "ccringing_wait_inc_analog").value_or(Caller{});
  // In other ringing modes the handset is not driven by the bursts of the line.
  if (get_ringing_mode() != kRingingExchange) return;

  const ByteView data = signal.Tail<AnalogLineSignal>();
  // A first octet other than 0 starts a burst; 0 or no data at all ends it.
  const bool burst_on = !data.empty() && data[0] != 0;
  if (!burst_on) {
    // If the minimum ringing time has not run out yet, the alert stays on and the expiry of that
    // timer ends it.
    if (!IsTimerRunning(line.ringing_period_timer) && line.alerting_on) {
      SendPbxInfoToAppCC(call, kSignalAlertingOff);
      line.alerting_on = false;
    }
    return;
  }
  SendPbxInfoToAppCC(call, call.alert_signal);
  SendPbxInfoToAppCC(call, kNoSignal, caller.name.value_or(""), caller.number);
  line.alerting_on = true;
  StartRingingPeriodTimer(call);
}

// A ring has come in while the line was waiting for a dial tone, and the call becomes connected at
// once. The dial tone timer is left running, and its expiry in Connected still sends the gathered
// digits.
void ccringing_wait_dial_analog(const Signal&, Call& call) {
  SeizeLine(call);
  SetLineInUse(call, true);
}

void ccringing_connected_analog(const Signal&, Call& call) { SendPbxInfoToAppCC(call, kSignalAlertingOff); }

// True when a DTMF identity is complete.
bool TakeDtmfClip(const Signal& signal, Call& call) {
  AppCCAnalogData& line = *call.analog;
  // Each signal carries one character, and only its first octet is read. The timer guards against
  // an identity whose end never comes.
  StartTimer(call, line.dtmf_detect_timer, DTMF_DETECT_TIMER, kDtmfDetectTime);
  const ByteView data = signal.Tail<AnalogLineSignal>();
  if (data.empty() || !DecodeDtmfClip(static_cast<char>(data[0]), line)) return false;
  // The expiry clears the number along with the buffer, so the timer has to stop as soon as the
  // number is complete.
  DeleteTimer(line.dtmf_detect_timer);
  return true;
}

// An identity without a ring, such as a message-waiting message, would keep the handset busy and could
// label a later call: it is forgotten one ring timeout after it came.
void ccinfo_rec_clip_analog(const Signal& signal, Call& call) {
  AppCCAnalogData& line = *call.analog;
  RestartTimer(call, line.ring_detect_timer, RING_DETECT_TIMER, RingTimeout(call));
  if (IsFsk(line.clip_type)) {
    // The result is not needed here: what was decoded stays in the record, and LineCaller picks it
    // up at the first ring. The row leads to ClipReceived, which keeps the record of a user's line
    // alive until then.
    DecodeFskClip(signal.Tail<AnalogLineSignal>(), call.ppid, line);
  } else if (line.clip_type == kClipDtmf && TakeDtmfClip(signal, call)) {
    TracePrint(3, "p", call.ppid, "DTMF received: %s\n", line.dtmf_number.c_str());
  }
}

void ccinfo_wait_inc_analog(const Signal& signal, Call& call) {
  // The handset already shows the local user, and the line's own identity must not replace that.
  if (InternalCallerOf(call.ppid) != kNoPpid) return;
  AppCCAnalogData& line = *call.analog;
  if (IsFsk(line.clip_type)) {
    // An identity with a name but no number is not passed on to the handset.
    if (DecodeFskClip(signal.Tail<AnalogLineSignal>(), call.ppid, line) && !line.clip_number.empty())
      SendPbxInfoToAppCC(call, kNoSignal, std::string_view{line.clip_name}, line.clip_number);
  } else if (line.clip_type == kClipDtmf && TakeDtmfClip(signal, call)) {
    TracePrint(3, "p", call.ppid, "DTMF received : %s\n", line.dtmf_number.c_str());
    SendPbxInfoToAppCC(call, kNoSignal, std::nullopt, line.dtmf_number);
    line.dtmf_index = 0;
  }
}

// Serves the first dial tone after seizure as well as the second one after a prefix.
void OnDialTone(Call& call) {
  DeleteTimer(call.analog->dial_tone_timer);
  SetRingLed(call, false);
  SetLineInUse(call, true);
  // This must come before the digits are sent: with the flag still set, SendAnalogDigits would
  // treat the rest as another prefix and wait for one more dial tone.
  call.prefix_matched = false;
  SendPendingDigits(call);
  CheckInternalCaller(call);
}

void cc_cpt_detect_wait_dial_analog(const Signal&, Call& call) { OnDialTone(call); }
void cc_cpt_detect_connected_analog(const Signal&, Call& call) { OnDialTone(call); }

void cconhook_wait_inc_analog(const Signal&, Call& call) {
  // The automatic answer flag releases the call whatever the busy-tone setting says; without it,
  // both the setting and a real connection are required.
  if (call.auto_b_answer) {
    LogMessage(kLogInfo, "Released by automatic B answer flag\n");
    return SendPbxReleaseToAppCC(call);
  }
  if (!GetAlwaysOnHookOnBusyTone())
    return LogMessage(kLogDebug, "AllwaysDetectBusytoneOnAbLines is false \n");
  if (!call.ab_real_connected) {
    return LogMessage(kLogDebug, "AllwaysDetectBusytoneOnAbLines is true, but ABRealConnected is false\n");
  }
  LogMessage(kLogDebug, "Auto release of line\n");
  // This only asks for the release, and the state stays as it is. In Connected, the line is freed
  // when the release complete arrives.
  SendPbxReleaseToAppCC(call);
}

void cc_hook_state(const Signal& signal, Call& call) {
  const ByteView data = signal.Tail<AnalogLineSignal>();
  // The octets are the expected and the actual state, compared as on or off, so 1 and 2 agree. {1,
  // 0} is traced as expected on-hook but actually off-hook, {1, 1} is passed over.
  if (data.size() < 2 || (data[0] != 0) == (data[1] != 0)) return;
  const bool expected_on_hook = data[0] != 0;
  TracePrint(3, "p", call.ppid, "Analogue line: %s %s\n",
             expected_on_hook ? "Expected state is On-hook" : "Expected state is Off-hook",
             expected_on_hook ? ", but actual state is Off-hook" : ", but actual state is On-hook");
}

// --- Timers

void clear_ring_detect_timer(const Signal&, Call& call) { DeleteTimer(call.analog->ring_detect_timer); }
void clear_dial_tone_timer(const Signal&, Call& call) { DeleteTimer(call.analog->dial_tone_timer); }
void clear_ringing_periode_timer(const Signal&, Call& call) {
  DeleteTimer(call.analog->ringing_period_timer);
}
void clear_dtmf_detect_timer(const Signal&, Call& call) { DeleteTimer(call.analog->dtmf_detect_timer); }

void ring_detect_timer_wait_inc_analog(const Signal&, Call& call) {
  // The caller gave up before an answer. The row goes to Idle at once, and the handset's release
  // complete then arrives there and is ignored.
  SendPbxReleaseToAppCC(call);
  ReleaseLine(call);
  DeleteTimer(call.analog->ring_detect_timer);
}

void dial_tone_detect_timer_wait_dial_analog(const Signal&, Call& call) {
  DeleteTimer(call.analog->dial_tone_timer);
  SetLineInUse(call, true);
  // The missing tone is treated as if it had come, so the flag is cleared before the pending
  // digits are sent.
  call.prefix_matched = false;
  const uint8_t shelf = AnalogShelf(call.line_key);
  const uint8_t slot = AnalogCard(call.line_key);
  if (is_card_present(shelf - 1U, slot - 1U) == EMPTY) {  // the line's key counts shelves and slots from 1
    TracePrint(2, "p", call.ppid,
               "timer expire - No dial tone - ABxx card is not present at shelf %d, card position %d!\n",
               shelf, slot);
    // The digits stay unsent without a card, but the row still moves the call to Connected, so the
    // user can read the text and hang up.
    return ShowOnHandset(call, kNoSignal, Translate("Analog card is not present"));
  }
  TracePrint(3, "p", call.ppid, "%s (dial tone) timer expire\n", "dial_tone_detect_timer_wait_dial_analog");
  SendPendingDigits(call);
  CheckInternalCaller(call);
}

void dial_tone_detect_timer_connected_analog(const Signal&, Call& call) {
  DeleteTimer(call.analog->dial_tone_timer);
  call.prefix_matched = false;
  TracePrint(3, "p", call.ppid, "%s timer expire\n", "dial_tone_detect_timer_connected_analog");
  SendPendingDigits(call);
  CheckInternalCaller(call);
}

void ringing_periode_timer_wait_inc_analog(const Signal&, Call& call) {
  AppCCAnalogData& line = *call.analog;
  DeleteTimer(line.ringing_period_timer);
  // The flag is still set when no burst end has silenced the handset, and then the alert is ended
  // here. If it is clear, there is nothing to stop.
  if (get_ringing_mode() != kRingingExchange || !line.alerting_on) return;
  SendPbxInfoToAppCC(call, kSignalAlertingOff);
  line.alerting_on = false;
}

void dtmf_detect_timer_recived_clip_analog(const Signal&, Call& call) {
  AppCCAnalogData& line = *call.analog;
  DeleteTimer(line.dtmf_detect_timer);
  // A full buffer may have no terminator; the search then stops at its end and does not run past
  // it.
  const std::string buffer{line.dtmf_buffer.data(),
                           std::find(line.dtmf_buffer.begin(), line.dtmf_buffer.end(), '\0')};
  TracePrint(3, "p", call.ppid, "Can not decode DTMF : %s\n", buffer.c_str());
  // Remains of the broken identity would otherwise mix with the next one, or show up as its number
  // at the next ring.
  line.dtmf_buffer.fill('\0');
  line.dtmf_number.clear();
  line.dtmf_index = 0;
}

void clear_detach_timer(const Signal&, Call& call) {
  DeleteTimer(call.analog->detach_timer);
  // Nothing is sent to call control, because the absent handset ended its part before this timer
  // was started.
  SetRingLed(call, false);
  TracePrint(3, "p", call.ppid, "%s %s call released by line (%d active voice calls) \n", DirectionName(call),
             AppCCKindName(call.kind), GetActiveCallCount());
}

void AppCCInitialize(const Signal&, Call&) { internal_calls().fill(kNoPpid); }

// Besides the warning, the table takes the call to Idle, so an unknown event also costs the call
// its analog record.
void EventNotFound(const Signal& signal, Call&) {
  LogMessage(kLogWarning, "App_cc_analog - Event not found: %d", signal.event());
}

void SubeventNotFound(const Signal& signal, Call&) {
  LogMessage(kLogWarning, "App_cc_analog - Subevent not found: %d", signal.sub_event());
}

// clang-format off
const StateTable kTable{
    .name = "App_cc_analog",
    .event_not_found = Always(EventNotFound, Idle),
    .sub_event_not_found = Always(SubeventNotFound, Idle),
    .rows = {
        {INITIALIZE_EVENT, {{0, {Always(AppCCInitialize, Idle)}}}},
        {APP_CC_PRIMITIVE, {
            {PBX_CC_SETUP_prim, {
                On({Idle, ClipReceived},                   ccsetup_idle_appcc_analog,          WaitDialTone),
                On({WaitIncoming},                         ccsetup_wait_inc_appcc_analog,      Connected),
                On({WaitDialTone, Connected},              log_unexpected,                     kStay),
            }},
            {PBX_CC_INFO_prim, {
                On({Idle, ClipReceived},                   log_unexpected,                     Idle),
                On({WaitIncoming, Connected},              ccinfo_wait_inc_appcc_analog,       kStay),
                On({WaitDialTone},                         ccinfo_wait_dial_appcc_analog,      WaitDialTone),
            }},
            {PBX_CC_ALERTING_prim, {
                On({Idle},                                 no_action,                          Idle),
                On({ClipReceived},                         log_unexpected,                     Idle),
                On({WaitIncoming},                         cc_alerting_wait_inc_appcc_analog,  WaitIncoming),
                On({WaitDialTone, Connected},              log_unexpected,                     kStay),
            }},
            {PBX_CC_CONNECT_prim, {
                On({Idle, ClipReceived},                   log_unexpected,                     Idle),
                On({WaitIncoming},                         ccsetup_wait_inc_appcc_analog,      Connected),
                On({WaitDialTone, Connected},              log_unexpected,                     kStay),
            }},
            {PBX_CC_RELEASE_prim, {
                On({Idle, ClipReceived},                   log_unexpected,                     Idle),
                Otherwise(                                 ccrelease_wait_inc_appcc_analog,    Idle),
            }},
            {PBX_CC_RELEASE_COM_prim, {
                On({Idle},                                 no_action,                          Idle),
                On({ClipReceived},                         log_unexpected,                     Idle),
                On({WaitIncoming},                         ccrelease_com_inc_appcc_analog,     WaitIncoming),
                On({WaitDialTone, Connected},              ccrelease_com_con_appcc_analog,     Idle),
            }},
            {FAKE_SIGNAL,  {Always(no_action, Idle)}},
            {DUMMY_SIGNAL, {
                On({Idle, ClipReceived},                   no_action,                          Idle),
                Otherwise(                                 no_action,                          kStay),
            }},
        }},
        {APP_CC_ANALOG_PRIMITIVE, {
            {CC_RINGING, {
                On({Idle, ClipReceived},                   ccringing_idle_analog,              WaitIncoming),
                On({WaitIncoming},                         ccringing_wait_inc_analog,          WaitIncoming),
                On({WaitDialTone},                         ccringing_wait_dial_analog,         Connected),
                On({Connected},                            ccringing_connected_analog,         Connected),
            }},
            {CC_CLIP, {
                On({Idle, ClipReceived},                   ccinfo_rec_clip_analog,             ClipReceived),
                Otherwise(                                 ccinfo_wait_inc_analog,             kStay),
            }},
            {CC_CPT_DETECT, {
                On({Idle, ClipReceived},                   no_action,                          Idle),
                On({WaitIncoming},                         no_action,                          WaitIncoming),
                On({WaitDialTone},                         cc_cpt_detect_wait_dial_analog,     Connected),
                On({Connected},                            cc_cpt_detect_connected_analog,     Connected),
            }},
            {CC_ON_HOOK, {
                On({Idle, ClipReceived},                   no_action,                          Idle),
                Otherwise(                                 cconhook_wait_inc_analog,           kStay),
            }},
            {CC_HOOK_STATE_CFM, {Always(cc_hook_state, kStay)}},
            {DUMMY_SIGNAL, {
                On({Idle, ClipReceived},                   no_action,                          Idle),
                Otherwise(                                 no_action,                          kStay),
            }},
        }},
        {TIMEOUT_EVENT, {
            {RING_DETECT_TIMER, {
                // A caller identity that no ring followed is forgotten.
                On({Idle, ClipReceived},                   clear_ring_detect_timer,            Idle),
                On({WaitIncoming},                         ring_detect_timer_wait_inc_analog,  Idle),
                Otherwise(                                 clear_ring_detect_timer,            kStay),
            }},
            {DIAL_TONE_DETECT_TIMER, {
                On({WaitDialTone},                         dial_tone_detect_timer_wait_dial_analog, Connected),
                On({Connected},                            dial_tone_detect_timer_connected_analog, Connected),
                Otherwise(                                 clear_dial_tone_timer,              kStay),
            }},
            {RINGING_PERIODE_TIMER, {
                On({WaitIncoming},                         ringing_periode_timer_wait_inc_analog, WaitIncoming),
                Otherwise(                                 clear_ringing_periode_timer,        kStay),
            }},
            {DTMF_DETECT_TIMER, {
                On({Idle},                                 clear_dtmf_detect_timer,            Idle),
                Otherwise(                                 dtmf_detect_timer_recived_clip_analog, kStay),
            }},
            {DETACH_DETECT_TIMER, {
                On({Idle, ClipReceived},                   clear_detach_timer,                 kStay),
                Otherwise(                                 clear_detach_timer,                 Idle),
            }},
            {DUMMY_SIGNAL, {
                On({WaitDialTone},                         log_unexpected,                     WaitDialTone),
                Otherwise(                                 no_action,                          kStay),
            }},
        }},
    },
};
// clang-format on

// The line's user, or a call of nobody's for a line that has none.
Call& InstanceForLine(const Signal& signal) {
  const auto* line = signal.As<AnalogLineSignal>();
  const AnalogPortKey port = line ? line->port.value() : kNoAnalogPort;
  const Ppid ppid = line ? db_get_PPID_by_AnalogPort(port) : kNoPpid;
  // A port without a user, or a signal that cannot be read, gets a dummy call, so the table has
  // something to run on.
  return IsValidPpid(ppid) ? CreateAppCCInstance(PpidToPmid(ppid), port) : CreateDummyAppCCInstance();
}

Call& InstanceFor(const Signal& signal) {
  switch (signal.event()) {
    case TIMEOUT_EVENT:
      // The call may have ended before its timer's signal was handled; the expiry then runs on a
      // dummy call.
      if (Call* call = FindTimerInstance(signal)) return *call;
      return CreateDummyAppCCInstance();
    case APP_CC_PRIMITIVE: return CreateAppCCInstance(GetPpAddress(signal.header()));
    case APP_CC_ANALOG_PRIMITIVE: return InstanceForLine(signal);
    default: return CreateDummyAppCCInstance();
  }
}

void AddRecord(const Signal& signal, Call& call) {
  // The record lives from the first signal until the call is back in Idle. Creating it again in
  // between would lose the state, the timers and the identity received.
  if (call.analog) return;
  call.analog = std::make_unique<AppCCAnalogData>();
  AppCCAnalogData& line = *call.analog;
  line.internal_clip = call.kind == kLineDummy || GetInternalClipPresentationAb();
  // The type is read once, when the record is created, so a changed setting takes effect with the
  // next record.
  line.clip_type = GetAbChannelClipType(call.line_key);
  if (const auto* from_card =
          signal.event() == APP_CC_ANALOG_PRIMITIVE ? signal.As<AnalogLineSignal>() : nullptr)
    line.port_key = from_card->port;
}

// The line is free again: its LEDs say so.
void ReleaseRecord(Call& call) {
  // A dummy call stands for no user's line, so there are no LEDs to set.
  if (call.kind != kLineDummy) {
    if (call.analog->ring_led) SetRingLed(call, false);
    SetLineInUse(call, false);
  }
  // The record goes last, since SetRingLed still writes to it.
  call.analog.reset();
}

}  // namespace

void ClearAnalogInternalCall(Ppid ppid) {
  // An entry left behind would label a later outside call to this handset with the earlier local
  // caller.
  if (IsValidPpid(ppid)) internal_calls()[ppid] = kNoPpid;
}

}  // namespace app_cc

void send_analog_test_mode(uint8_t shelf, uint8_t card, uint16_t channel, uint8_t value) {
  using namespace app_cc;
  const AnalogPortKey port = MakeAnalogPortKey(shelf, card, channel);
  // No call is involved: unlike in SendToLine, neither a handset address nor a ppid is filled in,
  // and the shelf and card come straight from the arguments.
  auto signal = NewSignal<AnalogLineSignal>(Octets<1>{value});
  signal->header.DstShelfNo = shelf;
  signal->header.DstCardNo = signal->header.OrgSrcCardNo = card;
  signal->port = port;
  SendSignal(std::move(signal), QAP_IF_ADDANALOG_PROCESS_ID, APP_CC_ANALOG_PRIMITIVE, CC_TEST_MODE_REQ);
}

void AppCCAnalogSignalHandler(Signal signal) {
  using namespace app_cc;
  Call& call = InstanceFor(signal);
  // The record must exist before the state is read from it below. It must also survive the table
  // run, so handlers may not drop it themselves.
  AddRecord(signal, call);
  RunStateTable(kTable, signal, call, call.analog->state);
  // A dummy call keeps nothing from one signal to the next, whatever state its row led to.
  if (call.analog->state == AnalogLineState::Idle || call.kind == kLineDummy) ReleaseRecord(call);
  ReleaseAppCCInstance(call);
}
