// The texts a wired RFP sends as it starts: its part number, its software (PCS) and its DNICs.
#pragma once

#include "lib/qsf/signal.h"

namespace wired {

void OnDebugText(const Signal& signal);

}  // namespace wired
