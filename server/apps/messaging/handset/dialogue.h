// The handset's side of a dialogue: what its set-up, elements and release do in each state.
#pragma once

#include "lib/qsf/signal.h"

namespace app_ss {

void SsHandleIwuSignal(const Signal& signal);

}  // namespace app_ss
