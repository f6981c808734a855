// The primitives of the line-RFP link server (BIF_PRIMITIVE).
#pragma once

#include "proto/signal/ids.h"

// clang-format off
inline constexpr SubEvent BIF_READY_ind     = 0;  // a bare header: the link of the shelf's first RFP runs
inline constexpr SubEvent BIF_LED_req       = 7;
inline constexpr SubEvent BIF_2G4_RADIO_ind = 8;  // a bare header: a 2.4 GHz base station has come up
// clang-format on

inline constexpr uint8_t RFP_LED_STEADY = 3;
inline constexpr uint8_t RFP_LED_FLASH = 4;

// As call control sends it to the RFP process.
struct RfpLedReq {
  static constexpr Event kEvent = BIF_PRIMITIVE;
  static constexpr SubEvent kSubEvent = BIF_LED_req;

  SignalHeader header;
  be16 rfp;
  uint8_t state;
};
static_assert(sizeof(RfpLedReq) == 39);
