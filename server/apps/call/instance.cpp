/*
 * Keeps the calls of call control in one map, keyed by the three octets of a handset's address,
 * and answers questions about a call's kind, line, direction and duration. CreateAppCCInstance
 * finds or adds a call and fills in its user's number and line, while the Find functions only
 * look. ReleaseAppCCInstance removes a call once nothing hangs on it, and references to it are
 * dangling from then on. Until then a Call& stays good, because std::unordered_map does not move
 * its elements when it grows. Timers carry the key and not a pointer, so an expiry that outlives
 * its call does not touch freed memory.
 */
#include "server/apps/call/instance.h"

#include <cstdlib>
#include <unordered_map>

#include "lib/qsf/config.h"
#include "lib/qsf/log.h"
#include "lib/qsf/text.h"
#include "server/admin/admin.h"
#include "server/core/trace.h"

namespace app_cc {
namespace {

constexpr uint8_t kEncryptionMandatory = 2;

struct KindRow {
  AppCCKind kind;
  const char* name;
  ProcessId process;
};

// clang-format off
constexpr KindRow kKinds[] = {
    {kLineAnalog, "Analogue",  APP_CC_ANALOG_PROCESS_ID},
    {kLineDect,   "DECT2DECT", APP_CC_DECT2DECT_PROCESS_ID},
    {kLineSip,    "SIP",       APP_CC_SIP_PROCESS_ID},
    {kLineSuota,  "FOTA",      APP_CC_SUOTA_PROCESS_ID},
};
constexpr KindRow kOtherKind{kLineDummy, "DUMMY_KIND", APP_CC_PROCESS_ID};
// clang-format on

const KindRow& RowOf(AppCCKind kind) {
  // A kind without a row gets kOtherKind, so callers need not check for a missing name or process.
  for (const KindRow& row : kKinds) {
    if (row.kind == kind) return row;
  }
  return kOtherKind;
}

// It is never destroyed: the timers in it must not outlive the framework's schedule.
std::unordered_map<uint32_t, Call>& instances() {
  static auto& table = *new std::unordered_map<uint32_t, Call>;
  return table;
}

// The octets {0x01, 0x23, 0x45} give 0x012345. A key fills 24 bits, which lets StartCallTimer
// shift one left by 8 to make room for a fourth octet.
uint32_t KeyOf(const Pmid& address) { return address[0] << 16 | address[1] << 8 | address[2]; }

Call* FindByKey(uint32_t key) {
  const auto found = instances().find(key);
  return found == instances().end() ? nullptr : &found->second;
}

void TakeLineOfUser(Call& call) {
  call.kind = db_get_LineType_PPID(call.ppid);
  if (call.kind == kLineAnalog) call.line_key = db_get_AnalogPort_PPID(call.ppid);
}

void FreeAppCCInstance(Call& call) {
  if (call.kind != kLineDummy) {
    ClearAnalogInternalCall(call.ppid);
    SendPpCallActionInd(CallAction::kCallFreed, call.ppid);
    ClearAnalogInternalCall(call.analog_ppid);
  }
  // Erasing comes last, since it destroys call and the lines above still read it.
  instances().erase(KeyOf(call.pp_address));
}

}  // namespace

const char* AppCCKindName(AppCCKind kind) { return RowOf(kind).name; }

ProcessId AppCCKindToPid(AppCCKind kind) { return RowOf(kind).process; }

const char* AppCCStateName(CallState state) {
  // The names are picked by position, so they must stay in the order of CallState.
  static constexpr const char* kNames[] = {
      "Idle",
      "Wait Outgoing",
      "Wait Incoming",
      "Connected",
      "Wait INTF Release",
      "Wait PP Release",
      "Internal Wait Outgoing",
      "Internal Connected",
      "Click to Dial",
      "Wait Paging",
  };
  const auto index = static_cast<size_t>(state);
  return index < std::size(kNames) ? kNames[index] : "DUMMY_STATE";
}

AppCCDectInstance::AppCCDectInstance(Ppid handset)
    : ppid(handset),
      pp_address(PpidToPmid(handset)),
      encrypt_voice(GetEncryptVoiceData() != 0),
      encrypt_mandatory(GetEncryptVoiceData() == kEncryptionMandatory),
      acoustic_feedback(ConfigGetInt("system_event.acustic_feedback_on_release", 0) != 0),
      auth_call(GetAuthCall()) {}

Call& CreateAppCCInstance(const Pmid& address, uint32_t line_key, Addressing addressing) {
  const Ppid handset = PmidToPpid(address);
  // With Addressing::kLine the call is filed under the user the database names for the line, so
  // handsets with the same line user share one call, and FindLineInstance finds it by the same
  // lookup.
  const Ppid ppid = addressing == Addressing::kLine ? db_get_line_PPID(handset) : handset;
  const Pmid key = ppid == handset ? address : PpidToPmid(ppid);
  const auto [place, is_new] = instances().try_emplace(KeyOf(key));
  Call& call = place->second;
  // A call that exists is returned as it stands; line_key is not applied to it.
  if (!is_new) return call;

  call.pp_address = key;
  call.line_key = line_key;
  // Without a valid user there is nothing to look up, so the call keeps the line_key it was given
  // and its default kind.
  if (!IsValidPpid(ppid)) return call;

  call.ppid = ppid;
  const DbText local_no = db_get_LocalNo_PPID(ppid);
  if (!local_no && !db_handset_login_enabled())
    LogMessage(kLogError, "%s No LocalNumber for ppid=%d", __func__, ppid);
  call.local_no = local_no;
  TakeLineOfUser(call);
  return call;
}

Call& CreateDummyAppCCInstance() {
  // No handset's address has an odd first octet.
  const auto bits = static_cast<uint32_t>(random());
  return CreateAppCCInstance(
      {static_cast<uint8_t>(bits | 1), static_cast<uint8_t>(bits >> 8), static_cast<uint8_t>(bits >> 16)});
}

Call* FindAppCCInstance(const Pmid& address) { return FindByKey(KeyOf(address)); }

Call* FindLineInstance(Ppid handset) { return FindAppCCInstance(PpidToPmid(db_get_line_PPID(handset))); }

void ReleaseAppCCInstance(Call& call) {
  // Either one can still need the call: the last handset to leave must not take it away from a
  // side record, nor the other way round.
  if (call.dect_parts.empty() && !call.has_side_record()) FreeAppCCInstance(call);
}

void RenewAppCCInstance(Call& call) {
  // The cast limits the reset to the CallDetails base, and members that Call adds itself keep
  // their values. The line is then looked up again, which undoes a kind set by
  // SetInternalCallKind.
  static_cast<CallDetails&>(call) = {};
  if (call.kind != kLineDummy) TakeLineOfUser(call);
}

size_t CountAppCCInstances() { return instances().size(); }

void SetInternalCallKind(Call& call, AppCCKind kind) {
  call.routed_internally = true;
  call.kind = kind;
  if (kind == kLineDect) call.line_key = kNoAnalogPort;
}

bool HasNativeHandset(const Call& call) {
  return db_is_native_device(call.current_dect ? call.current_dect->ppid : call.ppid);
}

std::chrono::seconds GetCallDuration(const Call& call) { return GetStatisticsUptime() - call.start_time; }

std::string GetCallDurationText(const Call& call) {
  const auto seconds = static_cast<int>(GetCallDuration(call).count());
  if (seconds < 60) return Format("%d sec", seconds);
  if (seconds < 3600) return Format("%d min %d sec", seconds / 60, seconds % 60);
  // 3725 s gives 1 hour, 3725 / 60 % 60 = 2 min and 5 sec.
  return Format(" %d hour %d min %d sec", seconds / 3600, seconds / 60 % 60, seconds % 60);
}

const char* DirectionName(const Call& call) {
  return call.direction == CallDirection::kOutgoing ? "Outg" : "Inc";
}

bool StartCallTimer(Timer& timer, ProcessId process, uint8_t id, std::chrono::milliseconds interval,
                    const Call& call, const Pmid& address, uint8_t fourth_octet) {
  if (IsTimerRunning(timer)) return false;
  // The context names the call and the address names the handset, which differ when a part's own
  // address is passed in.
  timer = NewTimer(process, id, KeyOf(call.pp_address));
  timer.set_address(KeyOf(address) << 8 | fourth_octet);
  StartTimer(timer, interval);
  return true;
}

Call* FindTimerInstance(const Signal& expiry) {
  const auto* timer = expiry.As<TimerExpiry>();
  // Null when the signal is no timer expiry or when no call has that key any more.
  return timer ? FindByKey(timer->context) : nullptr;
}

void CollectDigits(std::string& digits, std::string_view more) {
  digits += more;
  // Digits over the limit are dropped from the end, so the first ones collected stay.
  if (digits.size() > kMaxCollectedDigits) digits.resize(kMaxCollectedDigits);
}

}  // namespace app_cc
