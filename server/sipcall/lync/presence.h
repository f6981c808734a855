// Lync presence: the roaming subscription and what the endpoint publishes.
#pragma once

#include <array>

#include "lib/qsf/signal.h"
#include "server/sipcall/endpoint/subscriptions.h"

namespace sip {

inline constexpr char kRoamingSelfEvent[] = "vnd-microsoft-roaming-self";

// Each (category, instance, container) that the endpoint publishes.
enum PresenceSlot : uint8_t {
  kDeviceSlot,
  kMachineSlot,  // and the next, in containers 2 and 3
  kPhoneSlot = 3,
  kUserSlot = 5,
  kUserTimedSlot = 7,
  kRoutingSlot = 9,  // to 13, in containers 0 to 400
  kPresenceSlots = 14,
};

// Lync's availabilities.
enum Availability : int {
  kRemoved = -1,  // published as a removal
  kUnchanged = 0,
  kAvailable = 3500,
  kInactive = 4500,
  kBusy = 6500,
  kDoNotDisturb = 9500,
  kBeRightBack = 12500,
  kAway = 15500,
};

struct LyncPresence {
  SipSubscription roaming;  // timer 9
  bool automatic = true;    // no state chosen on the handset is in force
  std::array<uint32_t, kPresenceSlots> versions{};
  std::array<uint32_t, kPresenceSlots> op_index{};  // position in the last publication, 0 when not in it
  Timer idle_timer;                                 // timer 10
  int machine = kUnchanged;                         // the last published availabilities
  int phone = kUnchanged;
  int user = kUnchanged;
  int user_timed = kUnchanged;
  bool published = false;  // since the first roaming data
  std::string line;        // the user's "tel:" URI
  bool forward_enabled = false;
  Address forward_target;
  bool privacy_policy = false;
};

// Creates the endpoint's record and subscribes to its roaming data.
void LyncPresenceCreate(SipEndpoint& endpoint, bool privacy_policy);
void LyncPresenceFree(SipEndpoint& endpoint);
void LyncPresenceSubscribeRoamingSelf(SipEndpoint& endpoint);

// A value of 0 leaves the group out; -1 removes it.
void LyncPresencePublish(SipEndpoint& endpoint, bool device, int machine, int phone, int user,
                         int user_timed);

void LyncPresenceSetOnThePhone(SipEndpoint& endpoint, bool on);

// Without a target, calls are forwarded to voice mail. The endpoint may have no presence record yet.
void LyncPresencePublishRouting(SipEndpoint& endpoint, bool enable, const osip_from_t* target);

void LyncPresenceSetPrivacyMode(SipEndpoint& endpoint, bool on);

void LyncPresenceSubscribeTimer(SipEndpoint& endpoint);
void LyncPresenceIdleTimer(SipEndpoint& endpoint);
void LyncPresenceStartRefreshTimer(SipEndpoint& endpoint, std::chrono::seconds granted);
void LyncPresenceStartRetryTimer(SipEndpoint& endpoint, int code);
void LyncPresenceRecvHandsetState(SipEndpoint& endpoint, const Signal& signal);
void LyncPresenceRecvRoamingSelf(SipEndpoint& endpoint, std::string_view body);
void LyncPresenceParseRoamingSelf(SipEndpoint& endpoint, std::string_view body);
void LyncPresencePublishConflict(SipEndpoint& endpoint, int code, std::string_view body);

}  // namespace sip
