// The keys of a handset on their way to the line: pauses, nurse calls, and numbers that turn out to be local.
#include <algorithm>

#include "lib/qsf/config.h"
#include "lib/qsf/log.h"
#include "lib/qsf/text.h"
#include "proto/info_elements.h"
#include "server/admin/admin.h"
#include "server/apps/call/control/handlers.h"
#include "server/core/trace.h"

namespace app_cc {
namespace {

// Takes keys from a handset or an application to the line. SendInfoToIntf is the common path: it
// lengthens pauses, watches for the nurse-call prefix, and then either sends the digits to the
// line or releases the line because the call can be handled internally. What was dialled so far is
// collected in the call, as a number may arrive key by key. The settings are shared by all calls
// and must be loaded first; afterwards only the pause multiplier follows changes.
constexpr char kPauseMultiplierKey[] = "msf.pause_digit_multiplier";
constexpr size_t kMaxNurseCallText = 15;
constexpr std::string_view kPauseLetters = "SsPp,";
constexpr size_t kElementHeadSize = 2;

// The bits of `system_event.internal_switching_permits`.
constexpr uint8_t kPermitWithDectUsers = 1 << 0;
constexpr uint8_t kPermitInternalCallKey = 1 << 1;
constexpr uint8_t kPermitAll = 1 << 5;

struct DigitSettings {
  int pause_multiplier = 1;
  std::string nurse_prefix;         // with its pauses
  std::string nurse_prefix_digits;  // without them
  std::string nurse_release_command;
  ConfigSubscription subscription;
} settings;

void LoadNurseCallPrefix() {
  settings.nurse_prefix = ConfigGetString("TAP.shelf1.card0.port1.CBNprefix").substr(0, kMaxNurseCallText);
  const std::string lower = ToLower(settings.nurse_prefix);
  // A SIP address is no key sequence. It leaves nurse_prefix_digits empty, which turns
  // WatchForNurseCall off.
  if (Contains(lower, "@") && (Contains(lower, "sip:") || Contains(lower, "sips:"))) return;
  // For example, "12p3" becomes 1, 2, pause, 3 in nurse_prefix and "123" in nurse_prefix_digits.
  for (char& key : settings.nurse_prefix) {
    if (kPauseLetters.find(key) == std::string_view::npos) {
      settings.nurse_prefix_digits += key;
    } else {
      key = kKeyPause;
    }
  }
}

void SettingChanged(std::string_view key, std::string_view value) {
  // The subscription covers every msf key, so the others have to be passed over here.
  if (key != kPauseMultiplierKey) return;
  settings.pause_multiplier = ConfigParseInt(value);
  LogMessage(kLogInfo, "SettingChanged %s|%s|%d", kPauseMultiplierKey, std::string{value}.c_str(),
             settings.pause_multiplier);
}

// With each key of `keys` replaced by the letter at its place in `letters`.
std::string Printable(std::string_view digits, std::string_view keys, std::string_view letters) {
  std::string text{digits};
  for (char& key : text) {
    // With keys "\x05\x15" and letters ",R", 0x05 turns into a comma and 0x15 into R. There must
    // be a letter for each key.
    if (const size_t place = keys.find(key); place != std::string_view::npos) key = letters[place];
  }
  return text;
}

void TraceDigits(const Call& call, std::string_view digits) {
  std::string codes;
  for (const uint8_t key : wire::AsBytes(digits)) codes += Format(" 0x%02X", key);
  const bool is_recall = digits.size() == 1 && digits[0] == kKeyRecall;
  const std::string text = is_recall ? "R" : Printable(digits, "\x05\x12\x16\x14", ",PTL");
  TracePrint(3, "p", call.ppid, "digits to interface card: %s (%s)\n", text.c_str(), codes.c_str());
}

std::string MultiplyPauses(std::string_view digits) {
  // A multiplier of 0 or below changes nothing either, which also keeps the subtraction below from
  // wrapping.
  if (settings.pause_multiplier <= 1) return std::string{digits};
  const size_t added = settings.pause_multiplier - 1;
  size_t total = digits.size();
  std::string longer;
  for (const char key : digits) {
    longer += key;
    // The total starts with all the digits, so later ones have their room reserved. With a
    // multiplier of 3, the keys 1, pause, 2 grow from 3 to 5; a pause that would bring the total
    // to kMaxCallText stays single.
    if (key != kKeyPause || total + added >= kMaxCallText) continue;
    longer.append(added, kKeyPause);
    total += added;
  }
  return longer;
}

void WatchForNurseCall(Call& call, std::string_view digits) {
  if (settings.nurse_prefix_digits.empty() || call.nurse_digits.size() >= kMaxCollectedDigits) return;
  CollectDigits(call.nurse_digits, digits);
  // The prefix may be spread over several messages, hence the comparison with the collected
  // digits. The flag is only set here, never cleared.
  if (call.nurse_digits.starts_with(settings.nurse_prefix_digits)) call.nurse_call = true;
}

// Whether the call leaves its line for the handset-to-handset application.
bool CheckInternalRouting(Call& call, std::string_view digits) {
  // In any other state the table could not hand the call over, and it would be left without a line.
  const CallState state = call.current_dect->state;
  if (state != CallState::WaitOutgoing && state != CallState::Connected) return false;
  // A service code that has been answered gives true as well, so its call leaves the line just as
  // one to a local number does.
  if (db_is_native_device(call.ppid) && AnswerServiceCode(call, digits)) return true;
  if (!call.internal_analysis || !HasNativeHandset(call) || GetInternalSwitchingPermits() == 0 ||
      digits.size() > kMaxCollectedDigits)
    return false;

  CollectDigits(call.internal_digits, digits);
  Ppid target = kNoPpid;
  const NumberMatch match = db_match_LocalNo(call.internal_digits, &target);
  // The analysis goes on only while the digits could still become a local number. If 234 is the
  // only one, 2 and 23 keep it going and 234 matches, but 29 ends it and later digits go straight
  // to the line.
  call.internal_analysis = match == NumberMatch::kPrefix;
  return match == NumberMatch::kExact && InternalRoutingAllowed(call, target);
}

void RouteInternally(Call& call, const std::string& digits) {
  call.routed_internally = true;
  TracePrint(3, "p", call.ppid, "digits to interface card: %s\n", digits.c_str());
  TracePrint(3, "p", call.ppid, "Call is local (routed internally) \n");
  // The old line is let go first; the signal that follows brings the call back to call control as
  // an internal one.
  SendPbxReleaseComToIntf(call);
  SendToAppCC(NewSignal<PbxHead>(), CC_INTERNAL_CALL, call);
}

bool IsExternalLine(char line_type) { return line_type == kLineAnalog || line_type == kLineSip; }

}  // namespace

void LoadDigitSettings() {
  // The subscription doubles as the mark that the settings are loaded. A second run would append
  // the prefix digits once more.
  if (settings.subscription) return;
  settings.subscription = ConfigSubscribe("msf.*", SettingChanged);
  settings.pause_multiplier = ConfigGetInt(kPauseMultiplierKey, 1);
  settings.nurse_release_command =
      ConfigGetString("TAP.shelf1.card0.port1.NCReleaseCmd").substr(0, kMaxNurseCallText);
  LoadNurseCallPrefix();
}

bool InternalRoutingAllowed(const Call& call, Ppid target) {
  if (!db_is_native_device(target)) return false;
  const uint8_t permits = GetInternalSwitchingPermits();
  const char target_kind = db_get_LineType_PPID(target);
  if (call.kind == kLineDect && target_kind == kLineDect) return true;

  const bool is_with_dect_user = (target_kind == kLineDect && IsExternalLine(call.kind)) ||
                                 (call.kind == kLineDect && IsExternalLine(target_kind));
  const bool used_internal_key =
      call.current_dect && call.current_dect->service_class == ServiceClass::kInternalCall;
  // With permits of 1, a DECT user and a SIP user may reach each other, but two SIP users may not.
  // With 2 the call must have been set up as an internal call, and with 32 any native target is
  // allowed.
  return (is_with_dect_user && (permits & kPermitWithDectUsers)) ||
         (used_internal_key && (permits & kPermitInternalCallKey)) || (permits & kPermitAll);
}

void SendInfoToIntf(Call& call, std::string_view keys) {
  if (keys.empty()) return;
  const std::string digits = MultiplyPauses(keys.substr(0, kMaxCallText));
  // This comes before the routing check, so digits of a call that leaves its line are watched too.
  WatchForNurseCall(call, digits);
  if (CheckInternalRouting(call, digits)) return RouteInternally(call, digits);

  auto info = NewSignal<PbxCcInfo>();
  info->text = digits;
  SendToIntf(std::move(info), PBX_CC_INFO_prim, call);
  TraceDigits(call, digits);
}

// The nurse-call system must hear its command before the line is released.
void SendNcTapReleaseCmd(Call& call, SubEvent release_prim) {
  // The command must reach the line, so it is not to be matched against the local numbers.
  call.internal_analysis = false;
  SendInfoToIntf(call, settings.nurse_release_command);
  StartNcTapReleaseTimer(call, settings.nurse_release_command.size(), release_prim);
}

void ccinfo_wait_out_iwu_appcc(const Signal& signal, Call& call) {
  if (!FindInfoElement(IWU_TO_IWU, signal.payload()).empty()) return HandleProprietaryInfo(signal, call);

  const ByteView keypad = FindInfoElement(MULTI_KEYPAD, signal.payload());
  // The subtraction is unsigned: an element of one byte wraps round to a huge size and is refused,
  // so the two head bytes can be skipped below.
  if (keypad.empty() || keypad[0] != MULTI_KEYPAD || keypad.size() - kElementHeadSize > kMaxCallText)
    return LogMessage(kLogInfo, "%s : Proprietary content, most likely an alien handset", __func__);
  const std::string_view keys = wire::AsText(keypad.subspan(kElementHeadSize));
  if (keys.empty()) return;

  // Decided afresh for each message, here with the pauses in the prefix; WatchForNurseCall may
  // still set it from the collected digits.
  call.nurse_call = !settings.nurse_release_command.empty() && keys.starts_with(settings.nurse_prefix);
  const std::string printable = Printable(keys, "\x05\x15", ",R");
  SendPpCallActionInd(CallAction::kDigits, call.ppid, wire::AsBytes(printable));
  // The application gets the readable form, while the line gets the keys as they came.
  ReportPpCallEvent(signal, call, printable);
  SendInfoToIntf(call, keys);
}

}  // namespace app_cc
