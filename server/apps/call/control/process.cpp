// The call-control process: finds the call and the handset that a signal concerns, runs the table, and lets
// go of what is idle afterwards.
#include "server/apps/apps.h"
#include "server/apps/call/control/control.h"

namespace app_cc {
namespace {

using enum CallState;

constexpr uint8_t kDefaultPmidMask = 0x0F;
constexpr uint8_t kDefaultPmidMark = 0x0E;

// Nothing for a signal that concerns no handset.
std::optional<Pmid> AddressOf(const Signal& signal) {
  switch (signal.event()) {
    case APP_CC_PRIMITIVE: {
      const auto* head = signal.As<PbxHead>();
      return PpidToPmid(head ? head->down_ppid.value() : kNoPpid);
    }
    case TIMEOUT_EVENT:
    case IWU_PRIMITIVE:
    case LCE_PRIMITIVE:
    case HL_ME_PRIMITIVE:
    case APP_SS_PRIMITIVE: return GetPpAddress(signal.header());
    default: return std::nullopt;
  }
}

Call& InstanceFor(const Signal& signal, const std::optional<Pmid>& address) {
  if (!address) return CreateDummyAppCCInstance();
  // A timer stays with its call even if the handset has left the shared line meanwhile.
  Call* call = signal.event() == TIMEOUT_EVENT ? FindTimerInstance(signal) : nullptr;
  return call ? *call : CreateAppCCInstance(*address);
}

void NoteLineEngagement(const Signal& signal, Call& call) {
  if (signal.event() != APP_CC_PRIMITIVE) return;
  switch (signal.sub_event()) {
    case PBX_CC_SETUP_prim: call.line_engaged = true; break;
    case PBX_CC_RELEASE_prim: call.line_engaged |= call.has_side_record(); break;
    case PBX_CC_RELEASE_COM_prim: call.line_engaged = false; break;
    default: break;
  }
}

// The state of the part that the signal concerns, as it is when asked: a handler may turn to another part.
auto CurrentPartState(Call& call) {
  return [&call]() -> CallState& { return call.current_dect->state; };
}

// Once a handset has the call of a shared line, nothing that another does may reach the line.
void HandleBystander(const Signal& signal, Call& call) {
  AppCCDectInstance& part = *call.current_dect;
  switch (signal.sub_event()) {
    case CC_SETUP_prim:
    case CC_CONNECT_prim: return RunStateTable(CallControlTable(), signal, call, CurrentPartState(call));
    case CC_RELEASE_prim: SendCcReleaseComToPp(part); [[fallthrough]];
    case CC_RELEASE_COM_prim: part.state = Idle; break;
    default: break;
  }
}

// However a release came to be waited for, the wait has an end: a path through the table that enters a wait
// without its timer would otherwise hold the handset and its line for good.
void GuardRelease(Call& call) {
  const AppCCDectInstance& part = *call.current_dect;
  if (part.state == WaitIntfRelease && !IsTimerRunning(part.intf_release_timer) &&
      !IsTimerRunning(call.nc_tap_release_timer))
    StartIntfReleaseTimer(call);
  if (part.state == WaitPpRelease && !IsTimerRunning(part.pp_release_timer) &&
      !IsTimerRunning(part.delayed_release_timer))
    StartPpReleaseTimer(call);
}

void Handle(const Signal& signal, Call& call) {
  AppCCDectInstance& part = *call.current_dect;
  const CallState before = part.state;
  NoteLineEngagement(signal, call);
  if (signal.event() == IWU_PRIMITIVE && IsBystander(call)) {
    HandleBystander(signal, call);
  } else {
    RunStateTable(CallControlTable(), signal, call, CurrentPartState(call));
  }

  if (part.state != Idle && call.kind != kLineDummy) return GuardRelease(call);
  if (before == WaitIntfRelease || before == WaitPpRelease) RestoreSignals(part.held_signals);
  ReleaseDectInstances(call, signal, before);
}

}  // namespace

void SendFakeSignal(const Call& call) {
  // Were it to queue behind the handset's next set-up, it would end that call instead.
  Signal signal = NewSignal();
  SetPpAddress(signal.header(), call.pp_address);
  SendSignalPrio(std::move(signal), Priority::kHigh, APP_CC_PROCESS_ID, IWU_PRIMITIVE, FAKE_SIGNAL);
}

}  // namespace app_cc

void AppCCSignalHandler(Signal signal) {
  using namespace app_cc;
  if (signal.event() == INITIALIZE_EVENT) LoadDigitSettings();

  const std::optional<Pmid> address = AddressOf(signal);
  if (address && ((*address)[0] & kDefaultPmidMask) == kDefaultPmidMark) return;
  Call& call = InstanceFor(signal, address);
  SelectDectInstance(call, PmidToPpid(address.value_or(call.pp_address)), signal.event());
  Handle(signal, call);
  ReleaseAppCCInstance(call);
}
