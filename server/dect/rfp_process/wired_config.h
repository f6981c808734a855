// The description and the setting that an operator gives a wired base station.
#pragma once

#include "lib/qsf/signal.h"
#include "proto/signal/identities.h"

namespace dect {

void LoadWiredRfpConfigs();
void OnWriteWiredRfpConfigReq(const Signal& signal);
void OnReadWiredRfpConfigReq(const Signal& signal);

// Nothing when none was stored.
std::optional<uint8_t> WiredRfpSetting(RfpNo rfp);

}  // namespace dect
