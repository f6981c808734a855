// What qif_mr exchanges with the administration on behalf of its card.
#pragma once

#include "proto/signal/system_option.h"

// clang-format off

// Of MEDIA_RESOURCE_MANAGE_PRIMITIVE, to the system options process.
inline constexpr SubEvent MR_CARD_NETWORK_ind   = 111;
inline constexpr SubEvent MR_CARD_IP_STATUS_ind = 112;  // a text with its NUL

// Of SYSTEM_OPTION_PRIMITIVE. The answer goes to the administration process.
inline constexpr SubEvent CARD_REMOTE_ACCESS_req = 53;
inline constexpr SubEvent CARD_REMOTE_ACCESS_cfm = 54;

// Of ADMIN_PRIMITIVE, to the administration process of the card itself.
inline constexpr SubEvent ADMIN_REBOOT_req = 0;

// clang-format on

// The MTUs, the VLAN and the prefix length are kNotReported where the card has none.
struct MrCardNetworkInd {
  static constexpr Event kEvent = MEDIA_RESOURCE_MANAGE_PRIMITIVE;
  static constexpr SubEvent kSubEvent = MR_CARD_NETWORK_ind;
  static constexpr uint32_t kNotReported = 0xFFFFFFFF;

  SignalHeader header;
  GeneralSettingsEntry settings;
  uint8_t shelf;
  uint8_t card;
};
static_assert(sizeof(MrCardNetworkInd) == 936);

enum RemoteAccessType : uint8_t { kRemoteAccessSsh = 1, kRemoteAccessLogging = 2 };

struct CardRemoteAccessReq {
  static constexpr Event kEvent = SYSTEM_OPTION_PRIMITIVE;
  static constexpr SubEvent kSubEvent = CARD_REMOTE_ACCESS_req;

  SignalHeader header;
  uint8_t start;
  be32 type;
};
static_assert(sizeof(CardRemoteAccessReq) == 41);

struct CardRemoteAccessCfm {
  static constexpr Event kEvent = SYSTEM_OPTION_PRIMITIVE;
  static constexpr SubEvent kSubEvent = CARD_REMOTE_ACCESS_cfm;

  SignalHeader header;
  uint8_t start;
  be32 type;
  be32 status;  // 0 done, 1 failed
};
static_assert(sizeof(CardRemoteAccessCfm) == 45);

struct AdminRebootReq {
  static constexpr Event kEvent = ADMIN_PRIMITIVE;
  static constexpr SubEvent kSubEvent = ADMIN_REBOOT_req;

  SignalHeader header;
  uint8_t reboot;
  Spare<3> spare;
};
static_assert(sizeof(AdminRebootReq) == 40);
