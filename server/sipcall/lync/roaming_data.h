// The roaming data that Lync sends an endpoint about its own user, and the faults of its publications.
#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>

#include "server/sipcall/endpoint/subscriptions.h"
#include "server/sipcall/lync/presence.h"

namespace sip {

struct PresenceSlotKey {
  uint32_t container;
  uint32_t instance;
};
using PresenceSlotKeys = std::array<PresenceSlotKey, kPresenceSlots>;

enum class PrivacySelection : uint8_t { kNone, kOther, kPrivate, kStandard };
enum class CurrentPrivacy : uint8_t { kNone, kOther, kMigratingToPrivacy, kMigratingToStandard, kPrivate };

struct RoamingData {
  std::array<uint32_t, kPresenceSlots> versions{};
  std::string line;
  std::optional<MessageSummary> mwi;
  std::optional<uint8_t> forward_mode;  // 0 off, 1 to voice mail, 2 to a number
  int user = 0;
  int user_timed = 0;
  bool member = false;  // the containers list a sameEnterprise or federated member
  PrivacySelection privacy_selection = PrivacySelection::kNone;
  CurrentPrivacy current_privacy = CurrentPrivacy::kNone;
  uint32_t container_200_version = 0;
  uint32_t container_100_version = 0;
};

// Nothing when the body is not XML and holds no category. The line stays `line` unless the data names one; it
// is returned cleaned: without blanks and line breaks, and empty unless it is a "tel:" URI.
std::optional<RoamingData> LyncRoamingParse(std::string_view body, const PresenceSlotKeys& slots,
                                            std::string_view line = {});

struct PublishFault {
  uint32_t index;
  uint32_t cur_version;
};

// The operations of a 409 fault that name a version.
std::vector<PublishFault> LyncParsePublishFault(std::string_view body);

}  // namespace sip
