// What the RFP process exchanges with the link server of the wired base stations (BIF_PRIMITIVE), what it
// makes of that for the system control manager and RFP management (RFP_MANAGE_PRIMITIVE), and the wired base
// stations' configuration, which it keeps.
#pragma once

#include "proto/signal/bif.h"
#include "proto/signal/identities.h"
#include "proto/signal/rfp_management.h"

// clang-format off

// BIF_PRIMITIVE, beside those of bif.h.
inline constexpr SubEvent BIF_SYSTEM_IDENTITY_req    = 0;
inline constexpr SubEvent BIF_SYSTEM_IDENTITY_cfm    = 1;
inline constexpr SubEvent BIF_RFP_UP_ind             = 2;   // BifPortEvent
inline constexpr SubEvent BIF_RFP_DOWN_ind           = 3;   // BifPortEvent
inline constexpr SubEvent BIF_DEBUG_TEXT_ind         = 4;
inline constexpr SubEvent BIF_UPDATE_STATUS_ind      = 12;
inline constexpr SubEvent BIF_MULTIFRAME_req         = 13;  // RfpNumbered
inline constexpr SubEvent BIF_MULTIFRAME_cfm         = 14;
inline constexpr SubEvent BIF_DUMMY_BEARER_ind       = 15;  // RfpValue
inline constexpr SubEvent BIF_DUMMY_BEARER_res       = 16;
inline constexpr SubEvent BIF_SECOND_HALF_ind        = 17;
inline constexpr SubEvent BIF_SECOND_HALF_res        = 18;  // RfpNumbered
inline constexpr SubEvent BIF_INFO_ind               = 19;
inline constexpr SubEvent BIF_CONFIG_ind             = 20;  // RfpNumbered
inline constexpr SubEvent BIF_CONFIG_res             = 21;
inline constexpr SubEvent BIF_SYNC_ERROR_ind         = 66;  // BifPortEvent, like all below but 73
inline constexpr SubEvent BIF_L2_STATISTICS_ind      = 73;
inline constexpr SubEvent BIF_SYNC_RESET_ind         = 74;
inline constexpr SubEvent BIF_FRAME_RESET_ind        = 75;
inline constexpr SubEvent BIF_RETRANSMIT_RESET_ind   = 76;
inline constexpr SubEvent BIF_DATA_ERRORS_ind        = 83;

// RFP_MANAGE_PRIMITIVE. An indication is the BIF_PRIMITIVE that it relays, unchanged.
inline constexpr SubEvent RFP_WRITE_CONFIG_cfm       = 10;
inline constexpr SubEvent RFP_READ_CONFIG_cfm        = 12;
inline constexpr SubEvent DBG_TXT                    = 48;
inline constexpr SubEvent RFP_UP_ind                 = 49;
inline constexpr SubEvent RFP_DOWN_ind               = 50;
inline constexpr SubEvent RFP_SYNC_ERROR_ind         = 52;
inline constexpr SubEvent RFP_L2_STATISTICS_ind      = 53;
inline constexpr SubEvent RFP_UPDATE_STATUS_ind      = 54;
inline constexpr SubEvent RFP_DATA_ERRORS_ind        = 56;
inline constexpr SubEvent RFP_SYNC_RESET_ind         = 58;
inline constexpr SubEvent RFP_FRAME_RESET_ind        = 59;
inline constexpr SubEvent RFP_RETRANSMIT_RESET_ind   = 60;
inline constexpr SubEvent RFP_SECOND_HALF_ind        = 65;
inline constexpr SubEvent RFP_SECOND_HALF_res        = 66;  // RfpNumbered, from the system control manager
inline constexpr SubEvent CCF_ME_INFO_ind            = 67;

// RFP_MANAGEMENT_PRIMITIVE, beside those of rfp_management.h. All but 6 begin as an RfpNumbered.
inline constexpr SubEvent RFP_NVM_WRITE_req          = 0;
inline constexpr SubEvent RFP_NVM_READ_req           = 1;
inline constexpr SubEvent RFP_RESTART_req            = 2;   // also of kAllRfps
inline constexpr SubEvent RFP_RSSI_TABEL_req         = 3;
inline constexpr SubEvent RFP_UPDATE_req             = 4;
inline constexpr SubEvent RFP_L2_STATISTIC_RESET_req = 6;
inline constexpr SubEvent RFP_ENABLE_req             = 8;
inline constexpr SubEvent RFP_WRITE_CONFIG_req       = 9;
inline constexpr SubEvent RFP_READ_CONFIG_req        = 11;

// clang-format on

inline constexpr RfpNo kAllRfps = 0xFFFF;
inline constexpr RfpNo kRfpPortsPerShelf = kWiredRfpCount / kMaxShelves;

// How most of these signals begin.
struct RfpNumbered {
  SignalHeader header;
  be16 rfp;
};
static_assert(sizeof(RfpNumbered) == 38);

struct RfpValue {
  SignalHeader header;
  be16 rfp;
  uint8_t value;
};
static_assert(sizeof(RfpValue) == 39);

struct BifPortEvent {
  SignalHeader header;
  Spare<1> spare;
  be16 rfp;
  be16 value;
};
static_assert(sizeof(BifPortEvent) == 41);

struct BifSystemIdentityCfm {
  static constexpr Event kEvent = BIF_PRIMITIVE;
  static constexpr SubEvent kSubEvent = BIF_SYSTEM_IDENTITY_cfm;

  SignalHeader header;
  Spare<1> spare;
  Octets<4> identity;  // the beginning of the ARI
};
static_assert(sizeof(BifSystemIdentityCfm) == 41);

// What the RFP process makes of an RfpLedReq.
struct BifIndicationReq {
  static constexpr Event kEvent = BIF_PRIMITIVE;
  static constexpr SubEvent kSubEvent = BIF_LED_req;

  SignalHeader header;
  uint8_t rfp;  // the low octet of its number
  uint8_t value;
};
static_assert(sizeof(BifIndicationReq) == 38);

struct BifMultiframeCfm {
  static constexpr Event kEvent = BIF_PRIMITIVE;
  static constexpr SubEvent kSubEvent = BIF_MULTIFRAME_cfm;

  SignalHeader header;
  be16 rfp;
  be32 multiframe;  // 24 bits
};
static_assert(sizeof(BifMultiframeCfm) == 42);

struct BifDummyBearerRes {
  static constexpr Event kEvent = BIF_PRIMITIVE;
  static constexpr SubEvent kSubEvent = BIF_DUMMY_BEARER_res;

  SignalHeader header;
  be16 rfp;
  uint8_t report;     // as the base station gave it
  uint8_t must_move;  // 0: the bearer may stay where it is
};
static_assert(sizeof(BifDummyBearerRes) == 40);

// `length` octets follow.
struct BifConfigRes {
  static constexpr Event kEvent = BIF_PRIMITIVE;
  static constexpr SubEvent kSubEvent = BIF_CONFIG_res;

  SignalHeader header;
  be16 rfp;
  be32 length;
};
static_assert(sizeof(BifConfigRes) == 42);

struct WiredRfpConfig {
  be16 rfp;
  uint8_t setting;
  FixedText<32> description;
};

// The confirmations have the originator of their request.
struct WriteWiredRfpConfigReq {
  static constexpr Event kEvent = RFP_MANAGEMENT_PRIMITIVE;
  static constexpr SubEvent kSubEvent = RFP_WRITE_CONFIG_req;

  SignalHeader header;
  WiredRfpConfig config;
  Spare<1> spare;
};
static_assert(sizeof(WriteWiredRfpConfigReq) == 72);

// Always to RFP management.
struct WriteWiredRfpConfigCfm {
  static constexpr Event kEvent = RFP_MANAGE_PRIMITIVE;
  static constexpr SubEvent kSubEvent = RFP_WRITE_CONFIG_cfm;

  SignalHeader header;
  be16 rfp;
  uint8_t result;  // 0: stored
  Spare<1> spare;
};
static_assert(sizeof(WriteWiredRfpConfigCfm) == 40);

struct ReadWiredRfpConfigReq {
  static constexpr Event kEvent = RFP_MANAGEMENT_PRIMITIVE;
  static constexpr SubEvent kSubEvent = RFP_READ_CONFIG_req;

  SignalHeader header;
  be16 rfp;
  uint8_t type;  // comes back
  Spare<1> spare;
};
static_assert(sizeof(ReadWiredRfpConfigReq) == 40);

// To the process that sent the request.
struct ReadWiredRfpConfigCfm {
  static constexpr Event kEvent = RFP_MANAGE_PRIMITIVE;
  static constexpr SubEvent kSubEvent = RFP_READ_CONFIG_cfm;

  SignalHeader header;
  WiredRfpConfig config;
  uint8_t type;
  Spare<4> spare;
};
static_assert(sizeof(ReadWiredRfpConfigCfm) == 76);
