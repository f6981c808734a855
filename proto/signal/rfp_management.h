// The primitives of RFP management (RFP_MANAGEMENT_PRIMITIVE).
#pragma once

#include "proto/signal/ids.h"

// clang-format off
inline constexpr SubEvent RFP_DISABLE_req = 7;
// clang-format on

struct RfpDisableReq {
  static constexpr Event kEvent = RFP_MANAGEMENT_PRIMITIVE;
  static constexpr SubEvent kSubEvent = RFP_DISABLE_req;

  SignalHeader header;
  be16 rfp;
  Spare<2> spare;
};
static_assert(sizeof(RfpDisableReq) == 40);
