// The copy of the `system_event.*` keys that the server consults on every call. Its getters are in admin.h.
// A setter writes the key, and the copy follows by its subscription.
#pragma once

#include <cstdint>
#include <string>

namespace admin {

inline constexpr char kSubscriptionAllowedKey[] = "system_event.subscription_allowed";
enum SubscriptionMode : uint8_t {
  kSubscriptionDenied = 0,
  kSubscriptionAllowed = 1,
  kSubscriptionWildcard = 2
};

inline constexpr char kSioPasswordKey[] = "system_event.sio_passwd";
inline constexpr char kMsfBetweenPpKey[] = "system_event.msf_between_pp";
inline constexpr char kMinRingingTimeKey[] = "system_event.min_ringing_time";

// In units of 10 ms.
inline constexpr int kShortestRingingTime = 10;
inline constexpr int kLongestRingingTime = 120;
inline constexpr int kDefaultRingingTime = 50;

inline constexpr int kDefaultAuthCall = 7;
inline constexpr size_t kMaxSioPasswordLength = 31;

struct SystemOptionSettings {
  bool msf_between_pp;
  bool internal_clip_presentation_ab;
  uint8_t internal_switching_permits;
  bool send_date_time;
  bool subscription_wildcard;
  uint8_t auth_call;
  uint8_t encrypt_voice_data;
  uint8_t ho_mask_and_lal;
  std::string sio_password;
};

SystemOptionSettings& system_option_settings();

// Reads the keys and follows them from then on.
void LoadSystemOptionSettings();

// Permitting a kind of call permits all below it too.
void SetInternalSwitchingPermits(uint8_t mask);
void SetInternalClipPresentationAb(bool on);
void SetSendDateTime(bool on);
void SetAuthCall(int security);
void SetEncryptVoiceData(int setting);
void SetHoMaskAndLal(int mode);

}  // namespace admin
