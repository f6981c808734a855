// Handset sharing: whoever picks up a shared handset logs it on to a shared line of its group by a prompt
// on its display, and it rings and calls as that line until a long press, a charger rack, a registration,
// another user or a timer logs it off. Every prompt and text goes to the handset as a messaging request
// that this service sends to itself, as an application would.
#include "server/apps/messaging/sharing.h"

#include <cstdlib>
#include <string>
#include <unordered_map>
#include <utility>

#include "lib/qsf/config.h"
#include "lib/qsf/log.h"
#include "lib/qsf/text.h"
#include "lib/qsf/timer.h"
#include "lib/wire/writer.h"
#include "proto/emd/message.h"
#include "proto/emd/msf.h"
#include "server/apps/apps.h"
#include "server/apps/messaging/instance.h"
#include "server/apps/messaging/release.h"
#include "server/core/trace.h"
#include "server/db/db.h"

namespace app_ss {
namespace {

constexpr size_t kMaxText = 47;
constexpr size_t kMaxExtension = 24;
constexpr size_t kMaxStandbyText = 24;
constexpr auto kPromptDelay = 8000ms;
constexpr auto kDeassignDelay = 5000ms;
constexpr auto kRefusalDelay = 500ms;
constexpr auto kRackDelay = 800ms;
constexpr auto kPendingDelay = 500ms;
constexpr auto kCloseDelay = 500ms;
constexpr uint8_t kSetupFunction = 0x80;
constexpr uint8_t kLineBusyDisplay = 7;
constexpr uint8_t kClearScreen = 0x0C;  // the one character that clears a display of series 1 and 2
constexpr Octets<3> kExtensionPrompt{1, 1, 12};
constexpr Octets<3> kPasswordPrompt{1, 0, 8};

// Bits of hs_react_multicharger: a set bit switches the reaction off.
constexpr uint8_t kIgnoreCharger = 0x01;
constexpr uint8_t kIgnoreRack = 0x02;
constexpr uint8_t kIgnoreRegistration = 0x04;
constexpr uint8_t kIgnoreLongPress = 0x08;

enum class HsState : uint8_t {
  HsIdle = 0,
  HsWaitExtension = 2,
  HsWaitPassword = 3,
  HsLoggedOn = 4,
  HsRackLogoff = 6,
  HsClearDisplay = 11,
  HsClosing = 15,
  HsWaitPrompt = 20,
};
using enum HsState;

enum DeassignReason : uint32_t {
  kNotDeassigned = 0,
  kByOtherUser = 1,
  kByCoexistTimer = 2,
  kLineBusy = 3,
  kByChargerRack = 4,
};

enum PendingAction : uint32_t { kNoAction = 0, kAssignTimeout = 7, kSimulUsersTimeout = 8 };

struct HsSharingSettings {
  uint8_t max_simul_users = 1;
  uint8_t timeout_simul_users = 5;  // minutes
  uint8_t timeout_assigned = 24;    // hours
  uint8_t hs_react_multicharger = 1;
  std::string text1 = "Enter extension";
  std::string text2 = "Failed: re-enter extension";
  std::string text3 = "Enter password";
  std::string text4 = "Failed: re-enter password";
  std::string linebusy = "Extension busy";
  std::string deAssign1 = "Logged out by another user";
  std::string deAssign2 = "Logged out by coexist timer";
  std::string deAssign3 = "Logged out by charger";
  ConfigSubscription keys;
};

struct HsSharingEntry {
  HsState state = HsIdle;
  std::string extension;
  uint32_t deassign_reason = kNotDeassigned;
  uint32_t pending_action = kNoAction;
  Ppid waiting_ppid = 0;
  std::unordered_map<uint8_t, Timer> timers;  // by timer id; a slot that holds one is not empty
};

HsSharingSettings& settings() {
  static HsSharingSettings all;
  return all;
}

// Entries are made when first used; one that is missing is all zero.
HsSharingEntry& entry(Ppid ppid) {
  static std::unordered_map<Ppid, HsSharingEntry> entries;
  return entries[ppid];
}

bool IsPpid(Ppid ppid) { return ppid >= 1 && ppid <= kMaxPpid; }

// The ids are those of the messaging service's timers; the expiry names the handset in its address.
void Start(Ppid ppid, SsTimerId id, std::chrono::milliseconds time) {
  Timer& slot = entry(ppid).timers[id];
  if (slot) return;  // a timer that runs keeps its time
  slot = NewTimer(APP_SS_PROCESS_ID, id, ppid);
  const Pmid pmid = PpidToPmid(ppid);
  slot.set_address(static_cast<uint32_t>(pmid[0]) << 24 | pmid[1] << 16 | pmid[2] << 8);
  StartTimer(slot, time);
}

void Stop(Ppid ppid, std::initializer_list<SsTimerId> ids) {
  HsSharingEntry& e = entry(ppid);
  for (const SsTimerId id : ids) e.timers.erase(id);
}

void Log(Ppid ppid, const std::string& line) {
  LogMessage(kLogInfo, "%s", line.c_str());
  TracePrint(2, "p", ppid, "%s", line.c_str());
}

void LogLogOff(Ppid ppid, std::string_view cause) {
  Log(ppid, Format("ppid=%d is logged off shared line %s: %.*s\n", ppid, entry(ppid).extension.c_str(),
                   static_cast<int>(cause.size()), cause.data()));
}

void LogRefusal(Ppid ppid) {
  Log(ppid, Format("ppid=%d could not log on shared line %s: %s\n", ppid, entry(ppid).extension.c_str(),
                   settings().linebusy.c_str()));
}

std::string_view Cut(std::string_view text, size_t length) { return text.substr(0, length); }

// To the handset's own local number, as an application's request: `before` goes ahead of the number.
void SendToHandset(const char* name, Ppid ppid, EmdSubEvent code, ByteView before, ByteView after) {
  const DbText local_no = db_get_LocalNo_PPID(ppid);
  if (local_no.empty()) {
    LogMessage(kLogError, "%s No LocalNumber for ppid=%d", name, ppid);
    return;
  }
  wire::Writer payload;
  payload.bytes(before).text(local_no).bytes(after);
  Signal request = NewEmdSignal(MsfEvent, code, payload.view());
  SendSignal(std::move(request), APP_SS_PROCESS_ID, APP_EMD_PRIMITIVE, EMD_TO_APP_SS);
}

void send_emd_msf_setup1(Ppid ppid) {
  SendToHandset(__func__, ppid, MSFSetupReq_old1100, Octets<1>{kSetupFunction},
                wire::Writer{}.text("please wait.").u8(0).view());
}

void send_emd_msf_ascii_str_setup(Ppid ppid, std::string_view text, const Octets<3>& options) {
  SendToHandset(__func__, ppid, MSF_ASCII_STR_req, {},
                wire::Writer{}.bytes(options).text(Cut(text, kMaxText)).view());
}

void send_emd_msf_setup2_feedback(Ppid ppid, std::string_view text, bool flag) {
  const Octets<8> setup = flag ? Octets<8>{0, 0, 0, 0, 1, 7, 4, 0} : Octets<8>{};
  SendToHandset(__func__, ppid, MSF_SETUP_req, setup,
                wire::Writer{}.text(Cut(text, kMaxText)).u8(0).u8(0).view());
}

void send_emd_msf_setup2_cls(Ppid ppid) {
  SendToHandset(__func__, ppid, MSF_SETUP_req, Octets<8>{0, 0, 0, 0, 0, 0, 0, 1},
                wire::Writer{}.text("unassigned").u8(0).u8(0).view());
}

void send_emd_msf_release(Ppid ppid) { SendToHandset(__func__, ppid, MSF_RELEASE_req, {}, Octets<2>{0, 0}); }

void send_emd_msf_display_req(Ppid ppid) {
  SendToHandset(__func__, ppid, MSF_DISP_req, Octets<1>{kLineBusyDisplay},
                wire::Writer{}.text(Cut(settings().linebusy, kMaxText)).u8(0).view());
}

void send_emd_px7_msf_display_req(Ppid ppid) {
  SendToHandset(__func__, ppid, MSF_DISP_req, Octets<1>{0}, Octets<3>{kClearScreen, 0, 0});
}

void send_emd_msf_partial_clear(Ppid ppid) {
  SendToHandset(__func__, ppid, MSF_PARTIAL_CLEAR_req, {}, Octets<2>{0x7F, 0x00});
}

void send_emd_stbtxt_update(Ppid ppid, std::string_view text) {
  SendToHandset(__func__, ppid, TEMP_STAND_BY_TXT_REQ, {}, wire::Writer{}.text(Cut(text, kMaxText)).view());
}

void RestoreOwnStandbyText(Ppid ppid) { send_emd_stbtxt_update(ppid, db_get_StandbyText_PPID(ppid)); }

// What the handset shows while it is logged on: the line's forwarding and its stand-by text.
void hs_sharing_show_line_standby(Ppid ppid, UserId line) {
  const DbText cfu = db_get_CfuNumber(line);
  const std::string text = Format("%s %s", cfu.empty() ? "" : "(CFU)", db_get_StandbyText(line).c_str());
  send_emd_stbtxt_update(ppid, Cut(text, kMaxStandbyText));
}

// Logs the handset on to the entry's extension. False when it was refused.
bool hs_sharing_log_on(Ppid ppid, UserId line) {
  HsSharingEntry& e = entry(ppid);
  if (db_shared_line_add_handset(ppid, e.extension)) return true;
  if (!db_release_first_shared_handset(line)) {
    send_emd_msf_release(ppid);
    e.deassign_reason = kLineBusy;
    Start(ppid, kHsDeassignTimer, kRefusalDelay);
    return false;
  }
  if (db_shared_line_add_handset(ppid, e.extension)) return true;
  LogRefusal(ppid);
  send_emd_msf_display_req(ppid);
  return false;
}

void LogOn(Ppid ppid, UserId line) {
  if (!hs_sharing_log_on(ppid, line)) return;
  hs_sharing_show_line_standby(ppid, line);
  HsSharingEntry& e = entry(ppid);
  e.state = HsLoggedOn;
  e.pending_action = kNoAction;  // what waited belongs to the earlier log-on
  e.waiting_ppid = 0;
  Log(ppid, Format("ppid=%d Log in to extension %s\n", ppid, entry(ppid).extension.c_str()));
}

bool OnExtension(Ppid ppid, std::optional<std::string_view> text) {
  HsSharingEntry& e = entry(ppid);
  if (!text) return true;
  const UserId line = db_get_UserId_by_LocalNo(*text);
  if (line < 1 || line > kMaxUsers || db_get_Sharing(line) != Sharing::kLine ||
      !db_same_SharingGroup_PPID(line, ppid)) {
    send_emd_msf_ascii_str_setup(ppid, settings().text2, kExtensionPrompt);
    e.state = HsWaitExtension;
    return false;
  }
  e.extension = std::string{Cut(*text, kMaxExtension)};
  if (!db_get_AC(line).empty()) {
    send_emd_msf_ascii_str_setup(ppid, settings().text3, kPasswordPrompt);
    e.state = HsWaitPassword;
    return true;
  }
  LogOn(ppid, line);
  return true;
}

// A wrong password is taken here too, or it would go on in clear to whoever listens to the answers.
bool OnPassword(Ppid ppid, std::optional<std::string_view> text) {
  const UserId line = db_get_UserId_by_LocalNo(entry(ppid).extension);
  const bool is_user = line >= 1 && line <= kMaxUsers;
  if (is_user && !text) return true;
  if (!is_user || !text || !db_check_AC(line, *text)) {
    send_emd_msf_ascii_str_setup(ppid, settings().text4, kPasswordPrompt);
    entry(ppid).state = HsWaitPassword;
    return true;
  }
  LogOn(ppid, line);
  return true;
}

// The dialogue is closed, and the time of the log-on starts to run.
void Close(Ppid ppid) {
  entry(ppid).state = HsIdle;  // before the release, whose report comes back here
  ReleaseSsCallOfPpid(ppid, false);
  const HsSharingSettings& s = settings();
  if (s.timeout_assigned != 0) Start(ppid, kHsAssignTimer, std::chrono::hours{s.timeout_assigned});
  if (db_count_line_SharedNumbers_PPID(ppid) > 1 && s.timeout_simul_users != 0)
    Start(ppid, kHsSimulUsersTimer, std::chrono::minutes{s.timeout_simul_users});
}

void OnLoggedOn(Ppid ppid) {
  if (!db_is_handset_series_1(ppid) && !db_is_handset_series_2(ppid)) return Close(ppid);
  send_emd_px7_msf_display_req(ppid);
  LogMessage(10, "PX7 clear screen before release");
  entry(ppid).state = HsClosing;
  Start(ppid, kHsCloseTimer, kCloseDelay);
}

void ShowPrompt(Ppid ppid) {
  Stop(ppid, {kHsRackTimer});
  send_emd_msf_setup1(ppid);
  send_emd_msf_ascii_str_setup(ppid, settings().text1, kExtensionPrompt);
  entry(ppid).state = HsWaitExtension;
}

// The handset goes off its line; its own stand-by text comes back, and 5 s later the cause.
void LogOffLater(Ppid ppid) {
  db_remove_from_shared_line_PPID(ppid);
  Stop(ppid, {kHsAssignTimer, kHsSimulUsersTimer, kHsPromptDelayTimer});
  RestoreOwnStandbyText(ppid);
  Start(ppid, kHsDeassignTimer, kDeassignDelay);
}

bool Ignores(uint8_t bits) { return (settings().hs_react_multicharger & bits) != 0; }

bool OnRegistration(Ppid ppid) {
  if (Ignores(kIgnoreRegistration)) return false;
  if (db_remove_from_shared_line_PPID(ppid)) LogLogOff(ppid, "By Location registration");
  Stop(ppid, {kHsPromptDelayTimer, kHsDeassignTimer});
  Start(ppid, kHsPromptDelayTimer, kPromptDelay);
  return true;
}

bool OnIntoRack(Ppid ppid) {
  if (Ignores(kIgnoreRack) || is_phone_in_active_call(ppid)) return false;
  if (db_remove_from_shared_line_PPID(ppid)) entry(ppid).deassign_reason = kByChargerRack;
  Stop(ppid, {kHsAssignTimer, kHsSimulUsersTimer, kHsPromptDelayTimer, kHsRackTimer, kHsCloseTimer});
  entry(ppid).state = HsRackLogoff;
  Start(ppid, kHsDeassignTimer, kDeassignDelay);
  Start(ppid, kHsRackTimer, kRackDelay);
  return true;
}

bool OnOutOfRack(Ppid ppid) {
  if (Ignores(kIgnoreRack) || is_phone_in_active_call(ppid) || db_is_signed_in_shared_handset_PPID(ppid))
    return false;
  db_remove_from_shared_line_PPID(ppid);
  Stop(ppid, {kHsPromptDelayTimer, kHsDeassignTimer, kHsRackTimer, kHsCloseTimer});
  entry(ppid).state = HsWaitPrompt;
  Start(ppid, kHsRackTimer, kRackDelay);
  return true;
}

bool OnLongPress(Ppid ppid) {
  if (Ignores(kIgnoreLongPress)) return false;
  HsSharingEntry& e = entry(ppid);
  const Ppid line = db_get_line_PPID(ppid);
  if (line == 0 || line == ppid) {
    Stop(ppid, {kHsAssignTimer, kHsSimulUsersTimer, kHsPromptDelayTimer, kHsDeassignTimer, kHsCloseTimer});
    send_emd_msf_ascii_str_setup(ppid, settings().text1, kExtensionPrompt);
    e.state = HsWaitExtension;
    return true;
  }
  db_remove_from_shared_line_PPID(ppid);
  Stop(ppid, {kHsPromptDelayTimer, kHsDeassignTimer, kHsAssignTimer, kHsSimulUsersTimer, kHsCloseTimer});
  LogLogOff(ppid, "By Long-press");
  e.extension.clear();
  RestoreOwnStandbyText(ppid);
  e.state = HsClearDisplay;
  return true;
}

bool OnDetach(Ppid ppid) {
  if (Ignores(kIgnoreRegistration)) return false;
  db_remove_from_shared_line_PPID(ppid);
  Stop(ppid, {kHsPromptDelayTimer, kHsDeassignTimer});
  LogLogOff(ppid, "By Detach (power down)");
  entry(ppid).extension.clear();
  return true;
}

// Timer 9: what the handset is shown once it has been logged off, or refused.
void ShowDeassignReason(Ppid ppid) {
  HsSharingEntry& e = entry(ppid);
  const HsSharingSettings& s = settings();
  const auto logged_off = [&](const std::string& text, bool flag) {
    LogLogOff(ppid, text);
    send_emd_msf_setup2_feedback(ppid, text, flag);
    e.extension.clear();
    e.state = HsClearDisplay;
  };
  switch (e.deassign_reason) {
    case kByOtherUser: return logged_off(s.deAssign1, true);
    case kByCoexistTimer: return logged_off(s.deAssign2, true);
    case kLineBusy: LogRefusal(ppid); return send_emd_msf_setup2_feedback(ppid, s.linebusy, true);
    case kByChargerRack:
      if (e.extension.empty()) {
        e.state = HsIdle;
        return;
      }
      return logged_off(s.deAssign3, false);
    default: return send_emd_msf_setup2_cls(ppid);
  }
}

void OnAssignTimeout(Ppid ppid) {
  if (is_phone_in_active_call(ppid)) {
    entry(ppid).pending_action = kAssignTimeout;  // the end of its call runs it
    return;
  }
  LogOffLater(ppid);
}

void OnSimulUsersTimeout(Ppid ppid) {
  const Ppid busy = db_release_earlier_shared_handsets_PPID(ppid);
  if (!IsPpid(busy)) return;
  entry(ppid).pending_action = kSimulUsersTimeout;
  entry(busy).waiting_ppid = ppid;
}

// A log-off that waited for a call to end.
void OnPending(Ppid ppid) {
  HsSharingEntry& e = entry(ppid);
  const uint32_t action = e.pending_action;
  e.pending_action = kNoAction;
  if (action == kSimulUsersTimeout) db_release_earlier_shared_handsets_PPID(ppid);
  if (action == kAssignTimeout) LogOffLater(ppid);
}

void SetNumber(uint8_t& field, std::string_view value) {
  const std::string text{value};
  field = static_cast<uint8_t>(std::strtol(text.c_str(), nullptr, 0));
}

void SetText(std::string& field, std::string_view value) { field = std::string{Cut(value, kMaxText)}; }

}  // namespace

void hs_sharing_init() {
  HsSharingSettings& s = settings();
  s.keys = ConfigSubscribe("Handset_sharing.*", hs_sharing_config_changed);
  s.max_simul_users = static_cast<uint8_t>(ConfigGetInt("Handset_sharing.max_simul_users", 1));
  s.timeout_simul_users = static_cast<uint8_t>(ConfigGetInt("Handset_sharing.timeout_simul_users", 5));
  s.timeout_assigned = static_cast<uint8_t>(ConfigGetInt("Handset_sharing.timeout_assigned", 24));
  s.hs_react_multicharger = static_cast<uint8_t>(ConfigGetInt("Handset_sharing.hs_react_multicharger", 1));
  const auto text = [](const char* key, const char* fallback) {
    return std::string{Cut(ConfigGetString(key, fallback), kMaxText)};
  };
  s.text1 = text("Handset_sharing.text1", "Enter extension");
  s.text2 = text("Handset_sharing.text2", "Failed: re-enter extension");
  s.text3 = text("Handset_sharing.text3", "Enter password");
  s.text4 = text("Handset_sharing.text4", "Failed: re-enter password");
  s.linebusy = text("Handset_sharing.linebusy", "Extension busy");
  s.deAssign1 = text("Handset_sharing.deAssign1", "Logged out by another user");
  s.deAssign2 = text("Handset_sharing.deAssign2", "Logged out by coexist timer");
  s.deAssign3 = text("Handset_sharing.deAssign3", "Logged out by charger");
}

void hs_sharing_config_changed(std::string_view key, std::string_view value) {
  HsSharingSettings& s = settings();
  struct NumberKey {
    const char* key;
    uint8_t HsSharingSettings::*field;
  };
  struct TextKey {
    const char* key;
    std::string HsSharingSettings::*field;
  };
  static constexpr NumberKey kNumbers[] = {
      {"Handset_sharing.max_simul_users", &HsSharingSettings::max_simul_users},
      {"Handset_sharing.timeout_simul_users", &HsSharingSettings::timeout_simul_users},
      {"Handset_sharing.timeout_assigned", &HsSharingSettings::timeout_assigned},
      {"Handset_sharing.hs_react_multicharger", &HsSharingSettings::hs_react_multicharger},
  };
  static constexpr TextKey kTexts[] = {
      {"Handset_sharing.text1", &HsSharingSettings::text1},
      {"Handset_sharing.text2", &HsSharingSettings::text2},
      {"Handset_sharing.text3", &HsSharingSettings::text3},
      {"Handset_sharing.text4", &HsSharingSettings::text4},
      {"Handset_sharing.linebusy", &HsSharingSettings::linebusy},
      {"Handset_sharing.deAssign1", &HsSharingSettings::deAssign1},
      {"Handset_sharing.deAssign2", &HsSharingSettings::deAssign2},
      {"Handset_sharing.deAssign3", &HsSharingSettings::deAssign3},
  };
  for (const NumberKey& k : kNumbers) {
    if (key == k.key) return SetNumber(s.*k.field, value);
  }
  for (const TextKey& k : kTexts) {
    if (key == k.key) return SetText(s.*k.field, value);
  }
}

bool hs_sharing_dialogue(Ppid ppid, std::optional<std::string_view> text, HsDialogueEvent) {
  if (!IsPpid(ppid)) return false;
  HsSharingEntry& e = entry(ppid);
  switch (e.state) {
    case HsWaitExtension: return OnExtension(ppid, text);
    case HsWaitPassword: return OnPassword(ppid, text);
    case HsLoggedOn: OnLoggedOn(ppid); return false;
    case HsClosing: Close(ppid); return false;
    case HsRackLogoff:
      RestoreOwnStandbyText(ppid);
      e.state = HsIdle;
      return false;
    case HsClearDisplay:
      send_emd_msf_partial_clear(ppid);
      e.state = HsIdle;
      return false;
    case HsWaitPrompt: ShowPrompt(ppid); return false;
    default: return false;
  }
}

void hs_sharing_timer(const Signal& signal) {
  const Ppid ppid = PmidToPpid(GetPpAddress(signal.header()));
  if (!IsPpid(ppid)) return;
  const auto id = static_cast<SsTimerId>(signal.sub_event());
  Stop(ppid, {id});
  HsSharingEntry& e = entry(ppid);
  switch (id) {
    case kHsPromptDelayTimer:
      e.state = HsWaitPrompt;
      hs_sharing_dialogue(ppid, std::nullopt, HsDialogueEvent::kPromptTimer);
      return;
    case kHsAssignTimer: return OnAssignTimeout(ppid);
    case kHsSimulUsersTimer: return OnSimulUsersTimeout(ppid);
    case kHsDeassignTimer: return ShowDeassignReason(ppid);
    case kHsRackTimer:
      if (e.state == HsWaitPrompt) {
        set_instance_owner(ppid);
        send_emd_msf_ascii_str_setup(ppid, settings().text1, kExtensionPrompt);
        e.state = HsWaitExtension;
      } else {
        RestoreOwnStandbyText(ppid);
        e.state = HsIdle;
      }
      return;
    case kHsPendingTimer: return OnPending(ppid);
    case kHsCloseTimer: hs_sharing_dialogue(ppid, std::nullopt, HsDialogueEvent::kCloseTimer); return;
    default: return;
  }
}

}  // namespace app_ss

using namespace app_ss;

bool hs_sharing_pp_event(Ppid ppid, HsEvent event) {
  if (!IsPpid(ppid) || db_get_Sharing_PPID(ppid) != Sharing::kHandset) return false;
  const uint8_t code = event;
  switch (code) {
    case kHsLocationRegistration: return OnRegistration(ppid);
    case 9:
    case 10: return false;
    case kHsInCharger: return !Ignores(kIgnoreCharger) && OnIntoRack(ppid);
    case kHsInChargerRack: return OnIntoRack(ppid);
    case kHsOutOfCharger: return !Ignores(kIgnoreCharger) && OnOutOfRack(ppid);
    case kHsOutOfChargerRack: return OnOutOfRack(ppid);
    case kHsLongPress: return OnLongPress(ppid);
    case kHsDetach: return OnDetach(ppid);
    default: return true;
  }
}

void hs_sharing_deassign_pp(Ppid ppid, HsDeassignReason reason) {
  if (!IsPpid(ppid)) return;
  Stop(ppid, {kHsAssignTimer, kHsSimulUsersTimer, kHsPromptDelayTimer});
  RestoreOwnStandbyText(ppid);
  entry(ppid).deassign_reason = reason;
  Start(ppid, kHsDeassignTimer, kDeassignDelay);
}

// The handset's own log-off, and that of another whose coexist time-out this call held up.
void hs_sharing_call_ended(Ppid ppid) {
  if (!IsPpid(ppid)) return;
  HsSharingEntry& e = entry(ppid);
  if (e.pending_action == kAssignTimeout) Start(ppid, kHsPendingTimer, kPendingDelay);
  const Ppid waiting = std::exchange(e.waiting_ppid, 0);
  if (IsPpid(waiting) && entry(waiting).pending_action != kNoAction)
    Start(waiting, kHsPendingTimer, kPendingDelay);
}

uint8_t hs_sharing_max_simul_users() { return settings().max_simul_users; }
