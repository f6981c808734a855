// The link server of the IP base stations, BIP_PROCESS_ID. It serves on shelf 1 only.
#pragma once

#include "lib/qsf/signal.h"

void IpRfpSignalHandler(Signal signal);

namespace ip_rfp {

enum TimerId : uint8_t {
  RFP_REQUEST_TIMER = 1,  // the neighbours of one base station
  kUpdateTimer = 2,
  kInfoRequestTimer = 3,
  kKeepAliveTimer = 4,
  kAutoUpdateTimer = 5,
};

}  // namespace ip_rfp
