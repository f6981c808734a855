// Lync presence of an endpoint: the roaming-self subscription, what its data tells the handset, and when the
// endpoint publishes what.
#include "server/sipcall/lync/presence.h"

#include <cstdlib>

#include "lib/qsf/log.h"
#include "proto/signal/msf_requests.h"
#include "server/sip/config.h"
#include "server/sip/transaction/requests.h"
#include "server/sipcall/endpoint/endpoint.h"
#include "server/sipcall/lync/presence_slots.h"

namespace sip {
namespace {

constexpr char kRoamingType[] = "application/vnd-microsoft-roaming-self+xml";
constexpr char kRoamingList[] =
    "<roamingList xmlns=\"http://schemas.microsoft.com/2006/09/sip/roaming-self\">\r\n"
    "<roaming type=\"categories\"/>\r\n"
    "<roaming type=\"containers\"/>\r\n"
    "</roamingList>";
constexpr auto kIdleStep = 300000ms;
constexpr std::chrono::seconds kRefreshMargin{10};
constexpr std::chrono::seconds kShortestGrant{60};
constexpr uint32_t kMachineInstance = 0x30000000;
constexpr uint32_t kPhoneInstance = 0x80000000;
constexpr uint32_t kUserInstance = 0x20000000;
constexpr uint32_t kUserTimedInstance = 0x24000000;
constexpr uint32_t kLow28Bits = 0x0FFFFFFF;

enum HandsetPresenceKind : uint32_t { kChosen = 1, kCleared = 2 };

void StartIdleSteps(LyncPresence& presence) { StartTimer(presence.idle_timer, kIdleStep); }

void SubscribeAfter(SipEndpoint& endpoint, std::chrono::seconds delay) {
  if (!endpoint.lync_presence) return;
  StartTimer(endpoint.lync_presence->roaming.refresh_timer, std::max(delay, std::chrono::seconds{1}));
}

// The first publication: the device when the server has none of ours, and the machine available.
void PublishFirst(SipEndpoint& endpoint, LyncPresence& presence) {
  presence.published = true;
  LyncPresencePublish(endpoint, presence.versions[kDeviceSlot] == 0, kAvailable, kUnchanged, kUnchanged,
                      kUnchanged);
  StartIdleSteps(presence);
}

void TakeVersions(LyncPresence& presence, const RoamingData& data) {
  for (size_t slot = 0; slot < kPresenceSlots; ++slot) {
    const bool user_slot = slot >= kUserSlot && slot < kRoutingSlot;
    if (user_slot && data.versions[slot] == 0) continue;
    presence.versions[slot] = data.versions[slot];
  }
}

void StartPublishing(SipEndpoint& endpoint, LyncPresence& presence, const RoamingData& data) {
  if (presence.privacy_policy && data.privacy_selection != PrivacySelection::kStandard) {
    if (!data.member) PublishFirst(endpoint, presence);
    return;
  }
  if (data.member || data.current_privacy != CurrentPrivacy::kNone) return PublishFirst(endpoint, presence);
  LyncPresenceSendBootstrap(endpoint, data.container_200_version, data.container_100_version);
}

// What each choice on the handset publishes as user state and time-limited user state.
std::pair<int, int> ChoiceStates(uint32_t choice) {
  switch (choice) {
    case 1: return {kAvailable, kRemoved};
    case 2: return {kInactive, kRemoved};
    case 3: return {kRemoved, kBusy};
    case 4: return {kRemoved, kDoNotDisturb};
    case 5: return {kBeRightBack, kRemoved};
    case 6:
    case 7: return {kAway, kRemoved};
    default: return {kRemoved, kRemoved};
  }
}

}  // namespace

PresenceSlotKeys LyncPresenceSlotKeys(SipEndpoint& endpoint) {
  const std::string epid = SipEndpointGetEpid(endpoint);
  const uint32_t h =
      epid.size() > 8 ? static_cast<uint32_t>(std::strtoull(epid.c_str() + 8, nullptr, 16)) & kLow28Bits : 0;
  return {{{2, h},
           {2, kMachineInstance | h},
           {3, kMachineInstance | h},
           {2, kPhoneInstance | h},
           {3, kPhoneInstance | h},
           {2, kUserInstance},
           {3, kUserInstance},
           {2, kUserTimedInstance},
           {3, kUserTimedInstance},
           {0, 0},
           {100, 0},
           {200, 0},
           {300, 0},
           {400, 0}}};
}

void LyncPresenceCreate(SipEndpoint& endpoint, bool privacy_policy) {
  auto presence = std::make_unique<LyncPresence>();
  presence->roaming.refresh_timer = NewSipTimer(kRoamingTimer, endpoint.user_id);
  presence->idle_timer = NewSipTimer(kPresenceIdleTimer, endpoint.user_id);
  presence->privacy_policy = privacy_policy;
  endpoint.lync_presence = std::move(presence);
  LyncPresenceSubscribeRoamingSelf(endpoint);
}

void LyncPresenceFree(SipEndpoint& endpoint) { endpoint.lync_presence.reset(); }

void LyncPresenceSubscribeRoamingSelf(SipEndpoint& endpoint) {
  if (!endpoint.lync_presence) return;
  SendSubscribe(endpoint, {.dialog = endpoint.lync_presence->roaming.dialog.get(),
                           .event = kRoamingSelfEvent,
                           .headers = {{"Accept", kRoamingType}},
                           .body = {kRoamingType, kRoamingList}});
}

void LyncPresenceSubscribeTimer(SipEndpoint& endpoint) {
  if (endpoint.lync_presence) LyncPresenceSubscribeRoamingSelf(endpoint);
}

void LyncPresenceStartRetryTimer(SipEndpoint& endpoint, int) {
  SubscribeAfter(endpoint, Config().registration_expire);
}

void LyncPresenceStartRefreshTimer(SipEndpoint& endpoint, std::chrono::seconds granted) {
  SubscribeAfter(endpoint,
                 granted > kShortestGrant ? granted - kRefreshMargin : Config().registration_expire);
}

void LyncPresenceParseRoamingSelf(SipEndpoint& endpoint, std::string_view body) {
  if (!endpoint.lync_presence) return;
  LyncPresence& presence = *endpoint.lync_presence;
  const auto data = LyncRoamingParse(body, LyncPresenceSlotKeys(endpoint));
  if (!data) return;
  TakeVersions(presence, *data);
  // A group that we removed starts again from version 0.
  for (auto [value, first] : {std::pair{&presence.machine, kMachineSlot},
                              {&presence.phone, kPhoneSlot},
                              {&presence.user, kUserSlot},
                              {&presence.user_timed, kUserTimedSlot}}) {
    if (*value != kRemoved) continue;
    presence.versions[first] = presence.versions[first + 1] = 0;
    *value = kUnchanged;
  }
}

void LyncPresenceRecvRoamingSelf(SipEndpoint& endpoint, std::string_view body) {
  if (!endpoint.lync_presence) return;
  LyncPresence& presence = *endpoint.lync_presence;
  const auto data = LyncRoamingParse(body, LyncPresenceSlotKeys(endpoint), presence.line);
  if (!data) return;
  TakeVersions(presence, *data);
  presence.line = data->line;

  if (data->mwi && endpoint.mwi_holder) SipEndpointRecvMwi(endpoint, *data->mwi);
  if (data->forward_mode && static_cast<CallForwardMode>(*data->forward_mode) != endpoint.call_forward_mode) {
    endpoint.call_forward_mode = static_cast<CallForwardMode>(*data->forward_mode);
    SipEndpointSendStatusText(endpoint);
  }
  if (data->user != presence.user || data->user_timed != presence.user_timed) {
    presence.user = data->user;
    presence.user_timed = data->user_timed;
    presence.automatic = presence.user == 0 && presence.user_timed == 0;
    SipEndpointSendPresence(endpoint);
  }
  if (!presence.published) StartPublishing(endpoint, presence, *data);
}

void LyncPresenceIdleTimer(SipEndpoint& endpoint) {
  if (!endpoint.lync_presence || !endpoint.lync_presence->published) return;
  LyncPresence& presence = *endpoint.lync_presence;
  if (presence.machine == kAvailable) {
    LyncPresencePublish(endpoint, false, kInactive, kUnchanged, kUnchanged, kUnchanged);
    StartIdleSteps(presence);
  } else if (presence.machine == kInactive) {
    LyncPresencePublish(endpoint, false, kAway, kUnchanged, kUnchanged, kUnchanged);
  }
}

void LyncPresenceSetOnThePhone(SipEndpoint& endpoint, bool on) {
  if (!endpoint.lync_presence || !endpoint.lync_presence->published) return;
  LyncPresence& presence = *endpoint.lync_presence;
  if (on) {
    SuspendTimer(presence.idle_timer);
    LyncPresencePublish(endpoint, false, kAvailable, kBusy, kUnchanged, kUnchanged);
  } else if (presence.phone == kBusy) {
    LyncPresencePublish(endpoint, false, kAvailable, kRemoved, kUnchanged, kUnchanged);
    StartIdleSteps(presence);
  }
}

void LyncPresenceRecvHandsetState(SipEndpoint& endpoint, const Signal& signal) {
  const auto* ind = signal.As<MsfNgPresenceInd>();
  if (!ind || !endpoint.lync_presence) return;
  LyncPresence& presence = *endpoint.lync_presence;
  if (ind->mode == kChosen) {
    if (presence.published) {
      const auto [user, user_timed] = ChoiceStates(ind->presence);
      LyncPresencePublish(endpoint, false, kAvailable, kUnchanged, user, user_timed);
      StartIdleSteps(presence);
    }
    presence.automatic = false;
  } else if (ind->mode == kCleared) {
    if (presence.published) {
      const auto versioned = [&](size_t first) {
        return presence.versions[first] != 0 || presence.versions[first + 1] != 0;
      };
      LyncPresencePublish(endpoint, false, kAvailable, kUnchanged,
                          versioned(kUserSlot) ? kRemoved : kUnchanged,
                          versioned(kUserTimedSlot) ? kRemoved : kUnchanged);
      StartIdleSteps(presence);
    }
    presence.automatic = true;
  }
}

void LyncPresenceSetPrivacyMode(SipEndpoint& endpoint, bool on) {
  if (!endpoint.lync_presence || endpoint.lync_presence->privacy_policy == on) return;
  if (on) {
    endpoint.lync_presence->published = false;
    LyncPresenceSubscribeRoamingSelf(endpoint);
  }
  endpoint.lync_presence->privacy_policy = on;
}

void LyncPresencePublishConflict(SipEndpoint& endpoint, int code, std::string_view body) {
  constexpr int kConflict = 409;
  if (code != kConflict || !endpoint.lync_presence) return;
  LyncPresence& presence = *endpoint.lync_presence;
  const std::string user = SipEndpointGetUserName(endpoint);
  if (body.empty()) {
    LogMessage(kLogError, "Presence (UserName:%s) publish version conflict - missing response body",
               user.c_str());
    return;
  }
  bool categories = false;
  bool routing = false;
  for (const PublishFault& fault : LyncParsePublishFault(body)) {
    if (fault.index == 0) continue;
    for (size_t slot = 0; slot < kPresenceSlots; ++slot) {
      if (presence.op_index[slot] != fault.index) continue;
      presence.versions[slot] = fault.cur_version;
      (slot < kRoutingSlot ? categories : routing) = true;
    }
  }
  const auto value_if_sent = [&](size_t first, int value) {
    return presence.op_index[first] ? value : kUnchanged;
  };
  if (categories) {
    LyncPresencePublish(endpoint, presence.op_index[kDeviceSlot] != 0,
                        value_if_sent(kMachineSlot, presence.machine),
                        value_if_sent(kPhoneSlot, presence.phone), value_if_sent(kUserSlot, presence.user),
                        value_if_sent(kUserTimedSlot, presence.user_timed));
  } else if (routing) {
    const Address target = Clone(presence.forward_target.get());
    LyncPresencePublishRouting(endpoint, presence.forward_enabled, target.get());
  } else {
    LogMessage(kLogError, "Presence (UserName:%s) publish version conflict - expected information not found",
               user.c_str());
  }
}

}  // namespace sip
