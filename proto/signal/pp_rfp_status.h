// HL_ME tells call control and the messaging service which base station carries a handset's connection. The
// handset's PP address is in the header's `Address`.
#pragma once

#include "proto/signal/ids.h"

inline constexpr SubEvent HL_ME_PP_RFP_STATUS_ind = 0x72;

enum class PpRfpStatus : uint8_t {
  kHandoverCompleted = 0,
  kConnected = 1,  // on the "old" RFP and channel
  kHandoverCancelled = 2,
  kForSuota = 4,
};

struct HlMePpRfpStatusInd {
  static constexpr Event kEvent = HL_ME_PRIMITIVE;
  static constexpr SubEvent kSubEvent = HL_ME_PP_RFP_STATUS_ind;

  SignalHeader header;
  be16 old_rfp;
  uint8_t old_channel;
  Spare<1> spare;
  be16 new_rfp;
  uint8_t new_channel;
  PpRfpStatus status;
};
static_assert(sizeof(HlMePpRfpStatusInd) == 44);
