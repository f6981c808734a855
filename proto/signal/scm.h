// The primitives of the system control manager (SCM_PRIMITIVE), and what the card interfaces tell it.
#pragma once

#include "proto/analog_config.h"
#include "proto/card.h"
#include "proto/signal/identities.h"
#include "proto/signal/ids.h"

// clang-format off
inline constexpr SubEvent LINE_RFP_PORT_ind        = 0;
inline constexpr SubEvent SCM_ECHO_req             = 2;
inline constexpr SubEvent SCM_ECHO_cfm             = 3;
inline constexpr SubEvent CARD_REPORT_ind          = 4;   // to the manager of the master shelf
inline constexpr SubEvent CARD_SETUP_req           = 4;   // from it, to a card's interface process
inline constexpr SubEvent CARD_GAIN_READ_req       = 35;
inline constexpr SubEvent CARD_GAIN_READ_cfm       = 37;
inline constexpr SubEvent AB_CHANNEL_READ_req      = 40;
inline constexpr SubEvent AB_CHANNEL_CONFIG_req    = 41;
inline constexpr SubEvent AB_CHANNEL_READ_cfm      = 42;
inline constexpr SubEvent ARI_req                  = 48;  // a bare header
inline constexpr SubEvent ARI_ind                  = 49;
inline constexpr SubEvent ACTIVATE_LINK_VOICE_req  = 50;  // a bare header
inline constexpr SubEvent SHELF_COUNT_ind          = 51;
inline constexpr SubEvent START_CARD_DRIVERS_req   = 52;  // a bare header; `Address` holds a CardDriverStart
inline constexpr SubEvent ARI_READ_req             = 53;  // a bare header
inline constexpr SubEvent ARI_READ_cfm             = 54;
inline constexpr SubEvent LOCAL_CARD_REPORT_ind    = 55;  // to the manager of the card's own shelf, if not the master
inline constexpr SubEvent SHELF_REPORT_ind         = 58;
inline constexpr SubEvent INITIAL_SIP_REGISTER_req = 59;  // a bare header
inline constexpr SubEvent RINGING_LINE_D1_ind      = 60;  // a bare header; `Address` begins with an AnalogLine

// Bare headers of QIF_ANALOG_PRIMITIVE and QIF_MR_PRIMITIVE; the origin names shelf and card.
inline constexpr SubEvent CARD_INTERFACE_READY_ind = 0;
inline constexpr SubEvent ANALOG_DRIVER_EVENT_ind  = 13;  // the card needs its configuration again
// clang-format on

enum CardAction : uint8_t { kCardAdded = 0, kCardRemoved = 1 };

// CARD_REPORT_ind, LOCAL_CARD_REPORT_ind and, with the shelf alone, SHELF_REPORT_ind.
struct CardReport {
  SignalHeader header;
  be32 action;
  CardRecord card;
  ShelfRecord shelf;
};
static_assert(sizeof(CardReport) == 337);

// In these three the path of the device follows, with its NUL.
struct LineRfpPortInd {
  static constexpr Event kEvent = SCM_PRIMITIVE;
  static constexpr SubEvent kSubEvent = LINE_RFP_PORT_ind;

  SignalHeader header;
  be32 action;
  be16 index;  // of the RFP within its shelf
};
static_assert(sizeof(LineRfpPortInd) == 42);

struct AnalogCardSetupReq {
  static constexpr Event kEvent = SCM_PRIMITIVE;
  static constexpr SubEvent kSubEvent = CARD_SETUP_req;

  SignalHeader header;
  be32 action;
  uint8_t close;  // the manager always sends 0
  uint8_t card;
  uint8_t variant;
};
static_assert(sizeof(AnalogCardSetupReq) == 43);

struct MediaCardSetupReq {
  static constexpr Event kEvent = SCM_PRIMITIVE;
  static constexpr SubEvent kSubEvent = CARD_SETUP_req;

  SignalHeader header;
  be32 action;
  uint8_t card;
  uint8_t variant;
  Ari ari;
};
static_assert(sizeof(MediaCardSetupReq) == 47);

// SCM_ECHO_req and SCM_ECHO_cfm.
struct ScmEcho {
  SignalHeader header;
  be32 value;
};
static_assert(sizeof(ScmEcho) == 40);

// ARI_ind and ARI_READ_cfm.
struct AriReport {
  SignalHeader header;
  Ari ari;
};
static_assert(sizeof(AriReport) == 41);

struct ShelfCountInd {
  static constexpr Event kEvent = SCM_PRIMITIVE;
  static constexpr SubEvent kSubEvent = SHELF_COUNT_ind;

  SignalHeader header;
  uint8_t shelves;
};
static_assert(sizeof(ShelfCountInd) == 37);

struct CardDriverStart {
  static constexpr uint16_t kParallel = 0x8000;

  le16 delay_and_flag;  // the base delay in seconds, and kParallel
};

struct AnalogLine {
  uint8_t shelf;    // 1 to 8
  uint8_t slot;     // 1 to 8
  uint8_t channel;  // 0 to 15
};
static_assert(sizeof(AnalogLine) == 3);

// CARD_GAIN_READ_req and AB_CHANNEL_READ_req.
struct AnalogReadReq {
  SignalHeader header;
  AnalogLine line;
};
static_assert(sizeof(AnalogReadReq) == 39);

struct CardGainReadCfm {
  static constexpr Event kEvent = SCM_PRIMITIVE;
  static constexpr SubEvent kSubEvent = CARD_GAIN_READ_cfm;

  SignalHeader header;
  AnalogLine line;
  AbGains gains;
};
static_assert(sizeof(CardGainReadCfm) == 43);

struct AbChannelReadCfm {
  static constexpr Event kEvent = SCM_PRIMITIVE;
  static constexpr SubEvent kSubEvent = AB_CHANNEL_READ_cfm;

  SignalHeader header;
  AnalogLine line;
  AbChannelConfig channel;  // as stored
};
static_assert(sizeof(AbChannelReadCfm) == 143);

struct AbChannelConfigReq {
  static constexpr Event kEvent = SCM_PRIMITIVE;
  static constexpr SubEvent kSubEvent = AB_CHANNEL_CONFIG_req;

  SignalHeader header;
  AnalogLine line;
  AbLineSettings settings;  // in the voice chip's codes
};
static_assert(sizeof(AbChannelConfigReq) == 195);
