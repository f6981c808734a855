// What the administration tells the DECT stack (IWU_PRIMITIVE).
#pragma once

#include "proto/signal/ids.h"

// clang-format off
inline constexpr SubEvent IWU_SUBSCRIPTION_MODE_req = 8;
inline constexpr SubEvent IWU_BLOCK_CALLS_req       = 22;
inline constexpr SubEvent IWU_RF_CONFIG_req         = 26;  // a bare header: configure the radios anew
// clang-format on

struct IwuSubscriptionModeReq {
  static constexpr Event kEvent = IWU_PRIMITIVE;
  static constexpr SubEvent kSubEvent = IWU_SUBSCRIPTION_MODE_req;
  static constexpr uint8_t kAccessRightsCapability = 0x2F;

  SignalHeader header;
  uint8_t capability;
  uint8_t allowed;
};
static_assert(sizeof(IwuSubscriptionModeReq) == 38);

struct IwuBlockCallsReq {
  static constexpr Event kEvent = IWU_PRIMITIVE;
  static constexpr SubEvent kSubEvent = IWU_BLOCK_CALLS_req;

  SignalHeader header;
  Spare<8> spare;
  uint8_t blocked;
};
static_assert(sizeof(IwuBlockCallsReq) == 45);
