#include "server/admin/options/settings.h"

#include <algorithm>
#include <bit>

#include "lib/qsf/config.h"
#include "lib/qsf/qsf.h"
#include "lib/qsf/text.h"
#include "proto/signal/iwu_control.h"
#include "server/admin/admin.h"
#include "server/apps/call_settings.h"

namespace admin {
namespace {

constexpr char kInternalClipKey[] = "system_event.internal_clip_presentation_ab";
constexpr char kSwitchingPermitsKey[] = "system_event.internal_switching_permits";
constexpr char kSendDateTimeKey[] = "system_event.send_date_time";
constexpr char kAuthCallKey[] = "system_event.auth_call";
constexpr char kEncryptVoiceKey[] = "system_event.encrypt_voice_data";
constexpr char kHoMaskAndLalKey[] = "system_event.ho_mask_and_lal";

constexpr int kLargestStoredPermits = 31;
constexpr int kDefaultHoMode = 3;
constexpr int kHoModes[] = {0, 1, 3, 8, 16, 32};

SystemOptionSettings settings;
ConfigSubscription subscription;

uint8_t ValidHoMode(int mode) {
  return std::count(std::begin(kHoModes), std::end(kHoModes), mode) ? mode : kDefaultHoMode;
}

void OnMinRingingTime(std::string_view value) {
  const auto time = LeadingNumber(value);
  if (time >= kShortestRingingTime && time <= kLongestRingingTime) return set_min_ringing_time(time);
  ConfigSetInt(kMinRingingTimeKey, kDefaultRingingTime);
}

void OnSubscriptionAllowed(std::string_view value) {
  const auto mode = LeadingNumber(value);
  settings.subscription_wildcard = mode == kSubscriptionWildcard;
  auto request = NewSignal<IwuSubscriptionModeReq>();
  request->capability = IwuSubscriptionModeReq::kAccessRightsCapability;
  request->allowed = mode == kSubscriptionWildcard || mode == kSubscriptionAllowed;
  SendSignal(std::move(request), IWU_PROCESS_ID);
}

void OnEncryptVoiceData(std::string_view value) {
  settings.encrypt_voice_data = LeadingNumber(value);
  SendSignal(NewSignal(), IWU_PROCESS_ID, IWU_PRIMITIVE, IWU_RF_CONFIG_req);
}

void OnMsfBetweenPp(std::string_view value) {
  settings.msf_between_pp = value == "true";
  LogMessage(kLogDebug, "msf_between_pp = %d %s", settings.msf_between_pp, std::string{value}.c_str());
}

void OnInternalClip(std::string_view value) {
  settings.internal_clip_presentation_ab = value == "true";
  LogMessage(kLogDebug, "internal_clip_presentation_ab = %d value=%s", settings.internal_clip_presentation_ab,
             std::string{value}.c_str());
}

struct FollowedKey {
  std::string_view key;
  void (*on_change)(std::string_view value);
};

// clang-format off
constexpr FollowedKey kFollowedKeys[] = {
    {kMsfBetweenPpKey,                    OnMsfBetweenPp},
    {kInternalClipKey,                    OnInternalClip},
    {"system_event.ringing_mode",         [](auto value) { set_ringing_mode(LeadingNumber(value)); }},
    {kMinRingingTimeKey,                  OnMinRingingTime},
    {"system_event.outgoing_line_prefix", [](auto) { init_outgoing_line_prefix(); }},
    {kSwitchingPermitsKey,                [](auto value) { settings.internal_switching_permits = LeadingNumber(value); }},
    {kSendDateTimeKey,                    [](auto value) { settings.send_date_time = value == "true"; }},
    {kSubscriptionAllowedKey,             OnSubscriptionAllowed},
    {kAuthCallKey,                        [](auto value) { settings.auth_call = LeadingNumber(value); }},
    {kEncryptVoiceKey,                    OnEncryptVoiceData},
};
// clang-format on

void SystemEventConfigChanged(std::string_view key, std::string_view value) {
  for (const FollowedKey& followed : kFollowedKeys) {
    if (followed.key == key) followed.on_change(value);
  }
}

uint8_t LoadSwitchingPermits() {
  const auto permits = static_cast<uint8_t>(ConfigGetIntUpdate(kSwitchingPermitsKey, 0));
  if (permits <= kLargestStoredPermits) return permits;
  ConfigSetInt(kSwitchingPermitsKey, 1);
  return 1;
}

}  // namespace

SystemOptionSettings& system_option_settings() { return settings; }

void LoadSystemOptionSettings() {
  settings = {
      .msf_between_pp = ConfigGetBool(kMsfBetweenPpKey, false),
      .internal_clip_presentation_ab = ConfigGetBool(kInternalClipKey, true),
      .internal_switching_permits = LoadSwitchingPermits(),
      .send_date_time = ConfigGetBool(kSendDateTimeKey, true),
      .subscription_wildcard =
          ConfigGetIntUpdate(kSubscriptionAllowedKey, kSubscriptionWildcard) == kSubscriptionWildcard,
      .auth_call = static_cast<uint8_t>(ConfigGetIntUpdate(kAuthCallKey, kDefaultAuthCall)),
      .encrypt_voice_data = static_cast<uint8_t>(ConfigGetIntUpdate(kEncryptVoiceKey, 0)),
      .ho_mask_and_lal = ValidHoMode(ConfigGetIntUpdate(kHoMaskAndLalKey, kDefaultHoMode)),
      .sio_password = ConfigGetStringUpdate(kSioPasswordKey, "").substr(0, kMaxSioPasswordLength),
  };
  if (!ConfigGet(kHoMaskAndLalKey)) SetHoMaskAndLal(kDefaultHoMode);
  subscription = ConfigSubscribe("system_event.*", SystemEventConfigChanged);
}

void SetInternalSwitchingPermits(uint8_t mask) {
  ConfigSetInt(kSwitchingPermitsKey, (1 << std::bit_width(mask)) - 1);
}

void SetInternalClipPresentationAb(bool on) { ConfigSetBool(kInternalClipKey, on); }

void SetSendDateTime(bool on) {
  settings.send_date_time = on;
  ConfigSetBool(kSendDateTimeKey, on);
}

void SetAuthCall(int security) { ConfigSetInt(kAuthCallKey, security); }

void SetEncryptVoiceData(int setting) { ConfigSetInt(kEncryptVoiceKey, setting); }

void SetHoMaskAndLal(int mode) {
  settings.ho_mask_and_lal = ValidHoMode(mode);
  ConfigSetInt(kHoMaskAndLalKey, settings.ho_mask_and_lal);
}

}  // namespace admin

uint8_t GetInternalSwitchingPermits() { return admin::settings.internal_switching_permits; }
bool GetInternalClipPresentationAb() { return admin::settings.internal_clip_presentation_ab; }
bool GetSendDateTime() { return admin::settings.send_date_time; }
bool GetMsfBetweenPp() { return admin::settings.msf_between_pp; }
uint8_t GetAuthCall() { return admin::settings.auth_call; }
uint8_t GetEncryptVoiceData() { return admin::settings.encrypt_voice_data; }
