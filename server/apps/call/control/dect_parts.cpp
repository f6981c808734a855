// The handsets of a call. An ordinary line has one. A shared line has a part for each handset that is logged
// on to it, and the first to answer or to call holds the call.
#include <algorithm>

#include "server/apps/apps.h"
#include "server/apps/call/control/control.h"

namespace app_cc {
namespace {

using enum CallState;

AppCCDectInstance* FindPart(const Call& call, Ppid handset) {
  for (const auto& part : call.dect_parts) {
    if (part->ppid == handset) return part.get();
  }
  return nullptr;
}

AppCCDectInstance* AddPart(Call& call, Ppid handset) {
  return call.dect_parts.emplace_back(std::make_unique<AppCCDectInstance>(handset)).get();
}

// What comes from the line reaches all its handsets.
void SetupDectInstances(Call& call, Ppid sender, Event event) {
  const bool is_for_all = sender != call.ppid || event == APP_CC_PRIMITIVE || event == LCE_PRIMITIVE;
  if (is_for_all && !call.suota && db_get_Sharing_PPID(sender) != Sharing::kNone) {
    for (const std::string& number : db_get_SharedNumbers_PPID(call.ppid)) {
      const Ppid handset = number.empty() ? kNoPpid : db_get_PPID_by_LocalNo(number);
      if (IsValidPpid(handset)) AddPart(call, handset);
    }
  }
  call.current_dect = call.dect_parts.empty() ? AddPart(call, sender) : call.dect_parts.front().get();
}

void set_dect_instance(Call& call, Ppid sender) {
  const bool is_line = sender == call.ppid;
  if (AppCCDectInstance* part = FindPart(call, is_line ? call.active_ppid : sender)) {
    call.current_dect = part;
  } else if (!is_line) {
    call.current_dect = AddPart(call, sender);
  }
}

template <typename Predicate>
bool AnyOtherPart(const Call& call, Predicate holds) {
  return std::any_of(call.dect_parts.begin(), call.dect_parts.end(),
                     [&](const auto& part) { return part.get() != call.current_dect && holds(part->state); });
}

bool IsFromOneHandset(const Call& call, const Signal& signal) {
  return signal.event() != APP_CC_PRIMITIVE && signal.event() != TIMEOUT_EVENT &&
         GetPpAddress(signal.header()) != call.pp_address;
}

bool GoesOnWithoutCurrentPart(const Call& call, const Signal& cause, CallState state_before) {
  if (call.active_ppid != kNoPpid) return IsBystander(call);
  if (state_before == Idle && IsFromOneHandset(call, cause))  // it had no share in the call
    return AnyOtherPart(call, [](CallState state) { return state != Idle; });
  return OthersAreStillCalled(call, cause);
}

void FreeCurrentPart(Call& call) {
  std::erase_if(call.dect_parts, [&](const auto& part) { return part.get() == call.current_dect; });
  const auto busy = std::find_if(call.dect_parts.begin(), call.dect_parts.end(),
                                 [](const auto& part) { return part->state != Idle; });
  call.current_dect = (busy == call.dect_parts.end() ? call.dect_parts.front() : *busy).get();
}

// A side record may be left that the end of the call does not reach: an internally routed call has had two
// line applications, and a set-up may have crossed a release. One that is being told already ignores this.
void ReleaseStrayRecords(const Call& call) {
  const auto release = [&](ProcessId process) {
    SendToIntf(NewSignal<PbxCcReleaseCom>(), PBX_CC_RELEASE_COM_prim, call, process);
  };
  if (call.d2d && call.kind != kLineDect) release(APP_CC_DECT2DECT_PROCESS_ID);
  if (!call.sip) return;
  const bool is_next_call = call.sip->state == SipLineState::WaitReserve ||
                            (call.sip->state == SipLineState::WaitIncoming && call.kind == kLineSip);
  if (!is_next_call) release(APP_CC_SIP_PROCESS_ID);
}

// Neither a handset nor the line is left waiting for a call that call control forgets.
void FreeAllParts(Call& call) {
  for (const auto& part : call.dect_parts) {
    if (part->told_to_release) continue;
    if (part->state == WaitIncoming) SendCcReleaseToPp(*part);
    if (part->state == WaitIntfRelease) SendCcReleaseComToPp(*part);
  }
  if (call.line_engaged) SendPbxReleaseComToIntf(call);
  if (call.direction) ReleaseStrayRecords(call);
  if (call.direction) CountCallRelease(call);
  StopCallTimers(call);
  call.dect_parts.clear();
  call.current_dect = nullptr;
  call.active_ppid = kNoPpid;

  // A side record may keep the instance for the next call, which is the user's own line's again.
  if (call.direction && call.kind == kLineDect) RenewAppCCInstance(call);
}

}  // namespace

void SelectDectInstance(Call& call, Ppid sender, Event event) {
  if (!call.current_dect) SetupDectInstances(call, sender, event);
  set_dect_instance(call, sender);
}

void ReleaseDectInstances(Call& call, const Signal& cause, CallState state_before) {
  if (IsSharedHandset(*call.current_dect)) hs_sharing_call_ended(call.current_dect->ppid);
  GoesOnWithoutCurrentPart(call, cause, state_before) ? FreeCurrentPart(call) : FreeAllParts(call);
}

bool IsSharedHandset(const AppCCDectInstance& part) {
  return db_get_Sharing_PPID(part.ppid) == Sharing::kHandset;
}

bool IsSharedLine(const Call& call) { return db_get_Sharing_PPID(call.ppid) == Sharing::kLine; }

bool IsBystander(const Call& call) {
  return call.active_ppid != kNoPpid && call.active_ppid != call.current_dect->ppid;
}

bool OthersAreStillCalled(const Call& call, const Signal& signal) {
  return IsFromOneHandset(call, signal) &&
         AnyOtherPart(call, [](CallState state) { return state == WaitIncoming || state == WaitPaging; });
}

}  // namespace app_cc
