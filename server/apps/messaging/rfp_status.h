// The base station that last reported each handset.
#pragma once

#include "lib/qsf/signal.h"
#include "proto/signal/identities.h"

namespace app_ss {

void OnPpRfpStatus(const Signal& signal);
void NoteSsReleased(Ppid ppid);  // marks the entry of a handset whose dialogue ended
uint16_t LastRfpOf(Ppid ppid);

}  // namespace app_ss
