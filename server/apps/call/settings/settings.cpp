// The settings that every call reads. Older firmware kept three of them in files of their own, which are
// taken over into the configuration at the first start.
#include "server/apps/call/settings/settings.h"

#include "lib/qsf/config.h"
#include "lib/qsf/file.h"
#include "lib/qsf/log.h"
#include "lib/qsf/text.h"
#include "server/apps/apps.h"
#include "server/apps/call_settings.h"

namespace {

constexpr char kPrefixKey[] = "system_event.outgoing_line_prefix";
constexpr char kRingingModeKey[] = "system_event.ringing_mode";
constexpr char kMinRingingTimeKey[] = "system_event.min_ringing_time";
constexpr char kNgCallControlKey[] = "dect.ng_call_control";

constexpr size_t kMaxPrefix = 11;
constexpr uint8_t kDefaultMinRingingTime = 50;

// The ringing modes as they used to be stored.
constexpr char kOldExchange = 'E';
constexpr char kOldStation = 'S';

struct CallSettings {
  std::string outgoing_line_prefix;
  uint8_t min_ringing_time = kDefaultMinRingingTime;
  uint8_t ringing_mode = kRingingExchange;
  bool ng_call_control = true;
  bool always_on_hook_on_busy_tone = false;
  ConfigSubscription subscription;
} settings;

// The content of the file, which is deleted; empty when there is none.
std::string TakeOldFile(const std::string& path) {
  const auto content = ReadFile(path);
  if (content) RemoveFile(path);
  return content.value_or("");
}

std::string FirstWord(std::string_view text) {
  text = Trim(text);
  return std::string{text.substr(0, text.find_first_of(" \t\r\n"))};
}

void LoadOutgoingLinePrefix() {
  const std::string old = FirstWord(TakeOldFile("/bp_data/sysinfo/outgoing_line_prefix"));
  if (old.empty()) return init_outgoing_line_prefix();
  set_outgoing_line_prefix(old);
  LogMessage(kLogDebug, "OLP read and stored in variable %s\n", settings.outgoing_line_prefix.c_str());
}

void LoadRingingMode() {
  const std::string old = TakeOldFile("/bp_data/sysinfo/ringning_mode");
  if (!old.empty()) store_ringing_mode(old.front() != kOldStation);

  const int stored = ConfigGetIntUpdate(kRingingModeKey, kRingingExchange);
  const bool exchange = stored == kRingingExchange || stored == kOldExchange;
  settings.ringing_mode = exchange ? kRingingExchange : kRingingStation;
  if (stored != settings.ringing_mode) store_ringing_mode(exchange);
}

void LoadMinRingingTime() {
  if (const auto old = ParseNumber<int>(FirstWord(TakeOldFile("/bp_data/sysinfo/min_ringning_time"))))
    ConfigSetInt(kMinRingingTimeKey, static_cast<uint8_t>(*old));
  settings.min_ringing_time = ConfigGetIntUpdate(kMinRingingTimeKey, kDefaultMinRingingTime);
}

void LoadCallSettings() {
  LoadOutgoingLinePrefix();
  LoadRingingMode();
  LoadMinRingingTime();
  settings.ng_call_control = ConfigGetBool(kNgCallControlKey, true);
  settings.subscription = ConfigSubscribe(kNgCallControlKey, [](std::string_view, std::string_view value) {
    settings.ng_call_control = value != "false";
  });
  settings.always_on_hook_on_busy_tone = ConfigGetBool("app_db.ab_always_onhook_on_busytone", false);
}

}  // namespace

void AppCCManagerSignalHandler(Signal signal) {
  if (signal.event() == INITIALIZE_EVENT) LoadCallSettings();
  if (signal.event() == APP_EMD_PRIMITIVE) app_cc::HandleTsiConnectReq(signal);
}

const std::string& app_cc::OutgoingLinePrefix() { return settings.outgoing_line_prefix; }

std::string get_outgoing_line_prefix() { return ConfigGetStringUpdate(kPrefixKey, "").substr(0, kMaxPrefix); }

void set_outgoing_line_prefix(std::string_view prefix) {
  settings.outgoing_line_prefix = prefix.substr(0, kMaxPrefix);
  ConfigSetString(kPrefixKey, settings.outgoing_line_prefix);
}

void init_outgoing_line_prefix() { settings.outgoing_line_prefix = get_outgoing_line_prefix(); }

uint8_t get_ringing_mode() { return settings.ringing_mode; }

void set_ringing_mode(uint8_t mode) { settings.ringing_mode = mode; }

void store_ringing_mode(bool exchange) {
  ConfigSetInt(kRingingModeKey, exchange ? kRingingExchange : kRingingStation);
}

uint8_t get_min_ringing_time() { return settings.min_ringing_time; }

void set_min_ringing_time(uint8_t time) { settings.min_ringing_time = time; }

bool GetNgCallControl() { return settings.ng_call_control; }

bool GetAlwaysOnHookOnBusyTone() { return settings.always_on_hook_on_busy_tone; }
