// The handset-to-handset line application. It plays the line for both handsets of an internal call: gives the
// caller dial tone, collects the number, calls the other handset, and joins the two when it answers.
#include "lib/qsf/log.h"
#include "lib/qsf/text.h"
#include "server/apps/apps.h"
#include "server/apps/call/control/control.h"
#include "server/core/text.h"
#include "server/core/trace.h"

namespace app_cc {
namespace {

using enum D2dState;

constexpr uint8_t WAIT_RELEASE_TIMER = 1;
// How long a failure text stands before the call moves on to StartBAnswerTimer.
constexpr std::chrono::milliseconds kFailureDisplayTime = 2s;

// The other handset's call, unless that has ended: the handset may be in a new one by now.
Call* PartnerOf(const Call& call) {
  Call* other = call.d2d->partner ? FindAppCCInstance(*call.d2d->partner) : nullptr;
  // The link has to point both ways. If A still names B, but B has since started a call with C,
  // then B names C and A gets no partner.
  return other && other->d2d && other->d2d->partner == call.pp_address ? other : nullptr;
}

void StartWaitReleaseTimer(Call& call) {
  if (!StartCallTimer(call.d2d->wait_release_timer, APP_CC_DECT2DECT_PROCESS_ID, WAIT_RELEASE_TIMER,
                      kFailureDisplayTime, call, call.pp_address))
    LogMessage(kLogInfo, "WAIT_RELEASE_TIMER was already allocated\n");
}

void FailCall(Call& caller, std::string_view utf8_text) {
  ShowOnHandset(caller, kSignalBusyTone, utf8_text);
  // The call stays up so that the text can be read; the expiry carries it further.
  StartWaitReleaseTimer(caller);
}

void ShowNumberNotFound(const Call& caller) {
  ShowOnHandset(caller, kSignalBusyTone, Translate("Number not found"));
  SendPbxInfoToAppCC(caller, kSignalBusyTone);
}

void CallHandset(Call& caller, Ppid target) {
  Call& called = CreateAppCCInstance(PpidToPmid(target));
  SetInternalCallKind(called, kLineDect);
  // No setup from call control creates this side, so its record is made by hand. Starting in
  // WaitIncoming lets the handset's connect or release find its row. OnNumberComplete has already
  // made sure that the target is in no other call.
  called.d2d = std::make_unique<AppCCD2dData>();
  called.d2d->state = WaitIncoming;
  // Digits pressed on the called handset after the answer must not be taken for a number to call.
  called.d2d->collecting = false;
  called.d2d->partner = caller.pp_address;
  // Both links are needed, or PartnerOf finds nobody from either side.
  caller.d2d->partner = called.pp_address;
  SendPbxSetupToAppCC(called, kSignalAlertingPattern1, caller.local_no, db_get_Name_PPID(caller.ppid));
}

void OnNumberComplete(Call& caller, Ppid target) {
  const DbText name = db_get_Name_PPID(target);
  // Ring back and the name go out before the checks; when one of them fails, the busy tone and the
  // reason follow.
  SendPbxInfoToAppCC(caller, kSignalRingBack, db_get_PresentationText_PPID(target));
  TracePrint(3, "p", caller.ppid, "Dialed number %s belong to ppid 0x%04X named \"%s\" \n",
             caller.d2d->digits.c_str(), target, name.c_str());

  // The caller's own call is found too when it dials itself, so this case must be told apart
  // before the target counts as busy.
  const Call* existing = FindLineInstance(target);
  if (existing == &caller) {
    FailCall(caller, Translate("Own Number"));
  } else if (existing) {
    FailCall(caller, Format(Translate("%s is busy"), name.empty() ? "???" : DectToUtf8String(name).c_str()));
  } else if (InternalRoutingAllowed(caller, target)) {
    CallHandset(caller, target);
  } else {
    FailCall(caller, Translate("Number not allowed"));
  }
}

void AnalyseDigits(Call& caller, std::string_view more) {
  AppCCD2dData& line = *caller.d2d;
  // Once a number has matched or failed, further digits are ignored.
  if (!line.collecting) return;
  if (const Barring barring = db_get_Disabled_PPID(caller.ppid); barring != Barring::kAllowed) {
    SendPbxReleaseComToAppCC(caller);
    return TracePrint(
        3, "p", caller.ppid, "%s %s\n", AppCCKindName(caller.kind),
        barring == Barring::kVoiceDisabled ? "voice calls disabled" : "outgoing voice calls disabled");
  }
  // Checked before the digits are added, so the collected number stays within kMaxCallText.
  if (line.digits.size() + more.size() > kMaxCallText) return ShowNumberNotFound(caller);

  line.digits += more;
  Ppid target = kNoPpid;
  const NumberMatch match = db_match_LocalNo(line.digits, &target);
  // With a local number 204, "2" is a prefix and collecting goes on; "04" then makes it exact,
  // collecting stops and the other handset is called.
  line.collecting = match == NumberMatch::kPrefix;
  switch (match) {
    case NumberMatch::kPrefix: return SendPbxInfoToAppCC(caller, kSignalTonesOff);
    case NumberMatch::kExact: return OnNumberComplete(caller, target);
    case NumberMatch::kNone: ShowNumberNotFound(caller); return StartWaitReleaseTimer(caller);
  }
}

void log_unexpected(const Signal& signal, Call& call) {
  TraceUnexpectedSignal("app_cc_dect2dect.c", signal, call, call.d2d->state);
}

void ccsetup_idle_appcc_appccdect2dect(const Signal& signal, Call& call) {
  SendPbxConnectToAppCC(call);
  SendPbxInfoToAppCC(call, kSignalDialTone);
  const auto* setup = signal.As<PbxCcSetup>();
  // The setup may already carry the number. It is analysed after the connect and the dial tone, so
  // that the tones it causes come last.
  if (setup && !setup->called_number.empty()) AnalyseDigits(call, setup->called_number.view());
}

void ccsetup_connected_appcc_appccdect2dect(const Signal&, Call& call) {
  SendPbxReleaseToAppCC(call);
  // The partner only gets a release. By the time its release complete arrives, this side has no
  // record any more and is not released again.
  if (const Call* other = PartnerOf(call)) SendPbxReleaseToAppCC(*other);
}

void ccinfo_connected_appcc_appccdect2dect(const Signal& signal, Call& call) {
  if (const auto* info = signal.As<PbxCcInfo>()) AnalyseDigits(call, info->text.view());
}

void ccconnect_wait_inc_appcc_appccdect2dect(const Signal&, Call& called) {
  SendPbxConnectAckToAppCC(called);
  Call* caller = PartnerOf(called);
  if (!caller) return;
  for (Call* side : {&called, caller}) {
    SendPbxInfoToAppCC(*side, kSignalTonesOff);
    // Set on both sides, because ccrelease_wait_conn_appcc_appccdect2dect reads it from whichever
    // side hangs up first.
    side->d2d->connected = true;
  }
  // Each request names one handset and its peer, so joining the two takes one for each direction.
  SendPpConnectReq(called.pp_address, caller->pp_address);
  SendPpConnectReq(caller->pp_address, called.pp_address);
}

// A call that an application started may go on without a handset, and then nobody would hang up.
bool ReleaseIfUnattended(const Call& call) {
  // True means that the release has been sent, and the caller of this function then leaves out its
  // tone or timer.
  if (!call.current_dect) SendPbxReleaseToAppCC(call);
  return !call.current_dect;
}

void ccrelease_wait_inc_appcc_appccdect2dect(const Signal&, Call& called) {
  SendPbxReleaseComToAppCC(called);
  Call* caller = PartnerOf(called);
  if (!caller) return;
  // The link is cut so that the caller, who stays on to hear the busy tone, does not reach back to
  // this ended call when it hangs up.
  caller->d2d->partner.reset();
  if (!ReleaseIfUnattended(*caller)) SendPbxInfoToAppCC(*caller, kSignalBusyTone);
}

void ccrelease_wait_conn_appcc_appccdect2dect(const Signal&, Call& call) {
  if (Call* other = PartnerOf(call)) {
    other->d2d->partner.reset();
    // Hanging up before the answer stops the ringing of the other handset. After it, the other
    // side stays up until the timer of StartBAnswerTimer takes over, unless no handset is attached
    // to it.
    if (!call.d2d->connected) {
      SendPbxReleaseToAppCC(*other);
    } else if (!ReleaseIfUnattended(*other)) {
      StartBAnswerTimer(*other);
    }
  }
  SendPbxReleaseComToAppCC(call);
}

void ccrelease_com_wait_appcc_appccdect2dect(const Signal&, Call& call) {
  // This side has already finished its release, so only the partner still has to be told.
  if (const Call* other = PartnerOf(call)) SendPbxReleaseToAppCC(*other);
}

void wait_rel_timer_wait_appcc_appccdect2dect(const Signal&, Call& call) { StartBAnswerTimer(call); }

// clang-format off
const StateTable kTable{
    .name = "App_cc_d2d",
    .event_not_found = Always(no_action, kStay),
    .sub_event_not_found = Always(no_action, kStay),
    .rows = {
        {INITIALIZE_EVENT, {{0, {}}}},
        {APP_CC_PRIMITIVE, {
            {PBX_CC_SETUP_prim, {
                On({Idle},                    ccsetup_idle_appcc_appccdect2dect,        Connected),
                On({WaitIncoming},            log_unexpected,                           kStay),
                On({Connected},               ccsetup_connected_appcc_appccdect2dect,   Idle),
            }},
            {PBX_CC_INFO_prim, {
                On({Idle, WaitIncoming},      log_unexpected,                           kStay),
                On({Connected},               ccinfo_connected_appcc_appccdect2dect,    kStay),
            }},
            {PBX_CC_ALERTING_prim, {}},
            {PBX_CC_CONNECT_prim, {
                On({WaitIncoming},            ccconnect_wait_inc_appcc_appccdect2dect,  Connected),
            }},
            {PBX_CC_RELEASE_prim, {
                On({WaitIncoming},            ccrelease_wait_inc_appcc_appccdect2dect,  Idle),
                On({Connected},               ccrelease_wait_conn_appcc_appccdect2dect, Idle),
            }},
            {PBX_CC_RELEASE_COM_prim, {
                On({WaitIncoming, Connected}, ccrelease_com_wait_appcc_appccdect2dect,  Idle),
            }},
        }},
        {TIMEOUT_EVENT, {
            {WAIT_RELEASE_TIMER, {
                On({WaitIncoming, Connected}, wait_rel_timer_wait_appcc_appccdect2dect, kStay),
            }},
        }},
    },
};
// clang-format on

Call& InstanceFor(const Signal& signal) {
  if (signal.event() == TIMEOUT_EVENT) {
    if (Call* call = FindTimerInstance(signal)) return *call;
  } else if (signal.event() == APP_CC_PRIMITIVE) {
    // The call is found by the ppid in the signal's body, not by the address in its header.
    if (const auto* head = signal.As<PbxHead>()) return CreateAppCCInstance(PpidToPmid(head->up_ppid));
  }
  return CreateDummyAppCCInstance();
}

}  // namespace
}  // namespace app_cc

void AppCCDect2DectSignalHandler(Signal signal) {
  using namespace app_cc;
  Call& call = InstanceFor(signal);
  // The state is read from the record below, so even a signal for an unknown call needs one.
  if (!call.d2d) call.d2d = std::make_unique<AppCCD2dData>();
  RunStateTable(kTable, signal, call, call.d2d->state);
  // With the record gone, PartnerOf on the other side finds nobody, even if its link to this call
  // is still set.
  if (call.d2d->state == D2dState::Idle || call.kind == kLineDummy) call.d2d.reset();
  ReleaseAppCCInstance(call);
}
