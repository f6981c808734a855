// Keeps the base stations at the firmware in /data1/autoupdate: finds those that differ, has them updated a
// run of numbers at a time, and reboots them when they carry no calls. It works through the link server's own
// management requests.
#pragma once

#include "lib/qsf/signal.h"

namespace ip_rfp {

void RfpAuInit();
void RfpAuStop();
void RfpAuConfigChanged(std::string_view key, std::string_view value);
void HandleRfpAuSignals(const Signal& signal);
void HandleRfpAuTimeout();

}  // namespace ip_rfp
