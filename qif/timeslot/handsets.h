// Where each handset's voice is and whom it hears, as the primitives of proto/signal/tsi.h change it.
#pragma once

#include "lib/qsf/signal.h"

namespace timeslot {

void HandleMediaEvents(const Signal& signal);
void ForgetHandsets();

}  // namespace timeslot
