// The primitives of the system options process (SYSTEM_OPTION_PRIMITIVE), and the network settings of a card.
#pragma once

#include "proto/emd/emd.h"

// clang-format off
inline constexpr SubEvent GENERAL_SETTINGS_WRITE_req = 0x20;  // carries the whole EMD request
inline constexpr SubEvent GENERAL_SETTINGS_WRITE_cfm = 0x21;
inline constexpr SubEvent SYSTEM_TIME_SET_ind        = 0x23;  // a bare header, to the media-resource manager
inline constexpr SubEvent GENERAL_SETTINGS_READ_req  = 0x24;  // carries the whole EMD request
inline constexpr SubEvent GENERAL_SETTINGS_LOAD_req  = 0x25;  // a bare header
inline constexpr SubEvent UPLOAD_START_req           = 0x26;  // carries the whole EMD request
inline constexpr SubEvent UPLOAD_DATA_req            = 0x27;  // carries the whole EMD request
inline constexpr SubEvent IP_STATUS_READ_req         = 0x28;  // carries the whole EMD request
inline constexpr SubEvent IP_STATUS_READ_cfm         = 0x29;
inline constexpr SubEvent CARD_SETTINGS_APPLY_req    = 47;
inline constexpr SubEvent HANDSET_FIRMWARE_ind       = 49;    // of upload type 14
inline constexpr SubEvent HANDSET_FIRMWARE_ONLY_ind  = 50;    // of upload type 15

// Of SUOTA_MANAGER_PRIMITIVE.
inline constexpr SubEvent WIRED_CHANNEL_COUNT_req = 0x20;  // a bare header
inline constexpr SubEvent WIRED_CHANNEL_COUNT_cfm = 0x21;

// Of ADMIN_PRIMITIVE.
inline constexpr SubEvent ADMIN_DEFAULTS_req = 2;
// clang-format on

// Of a shelf's CPU card or of a media-resource card.
struct GeneralSettingsEntry {
  uint8_t ipv4enable;
  FixedText<32> ipaddr;
  FixedText<32> netmask;
  FixedText<32> gateway;
  FixedText<32> bootproto;  // "static" or "dhcp"
  be32 mtu;
  be32 vlan;  // 0: none
  uint8_t ipv6enable;
  FixedText<8> ipv6ctype;
  FixedText<48> ipv6addr;
  be32 ipv6prefix;  // kNoIpv6Prefix from a card that has none
  FixedText<48> ipv6gateway;
  be32 ipv6mtu;
  FixedText<128> hostname;
  FixedText<128> domain;
  FixedText<32> dns1;
  FixedText<32> dns2;
  Spare<264> reserved;
  FixedText<32> http_port;
  FixedText<32> telnet_port;
};
static_assert(sizeof(GeneralSettingsEntry) == 898);

inline constexpr uint32_t kNoIpv6Prefix = 0xFFFFFFFF;

struct CardSettingsApplyReq {
  static constexpr Event kEvent = SYSTEM_OPTION_PRIMITIVE;
  static constexpr SubEvent kSubEvent = CARD_SETTINGS_APPLY_req;

  SignalHeader header;
  GeneralSettingsEntry settings;
  Spare<2> spare;
};
static_assert(sizeof(CardSettingsApplyReq) == 936);

// Its origin is that of the request.
struct GeneralSettingsWriteCfm {
  static constexpr Event kEvent = SYSTEM_OPTION_PRIMITIVE;
  static constexpr SubEvent kSubEvent = GENERAL_SETTINGS_WRITE_cfm;

  SignalHeader header;
  EMDHeader request;
  uint8_t shelf;
  uint8_t card;
  uint8_t result;
};
static_assert(sizeof(GeneralSettingsWriteCfm) == 43);

// The text follows.
struct IpStatusReadCfm {
  static constexpr Event kEvent = SYSTEM_OPTION_PRIMITIVE;
  static constexpr SubEvent kSubEvent = IP_STATUS_READ_cfm;

  SignalHeader header;
  uint8_t status;
  be16 length;  // of the text with its NUL
};
static_assert(sizeof(IpStatusReadCfm) == 39);

// HANDSET_FIRMWARE_ind and HANDSET_FIRMWARE_ONLY_ind. The path of the uploaded file follows, with its NUL.
struct HandsetFirmwareInd {
  SignalHeader header;
  uint8_t of_type_14;
};
static_assert(sizeof(HandsetFirmwareInd) == 37);

struct WiredChannelCountCfm {
  static constexpr Event kEvent = SUOTA_MANAGER_PRIMITIVE;
  static constexpr SubEvent kSubEvent = WIRED_CHANNEL_COUNT_cfm;

  SignalHeader header;
  be32 channels;
};
static_assert(sizeof(WiredChannelCountCfm) == 40);

struct AdminDefaultsReq {
  static constexpr Event kEvent = ADMIN_PRIMITIVE;
  static constexpr SubEvent kSubEvent = ADMIN_DEFAULTS_req;
  static constexpr uint32_t kCompanyAndEmail = 3;

  SignalHeader header;
  be32 what;
};
static_assert(sizeof(AdminDefaultsReq) == 40);
