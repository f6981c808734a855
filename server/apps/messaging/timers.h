// The messaging service's timers.
#pragma once

#include "lib/qsf/signal.h"

namespace app_ss {

void SsTimerStateMachine(const Signal& signal);

}  // namespace app_ss
