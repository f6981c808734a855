// The messaging service's timers: those of each dialogue, and the service's own.
#pragma once

#include "lib/qsf/signal.h"
#include "proto/signal/identities.h"

namespace app_ss {

void SsTimerStateMachine(const Signal& signal);

// Tells the handsets that can take it their transmit power, one every 6 s.
void StartTxPowerDistribution();
void SendPpTxUpdateEvent(Ppid ppid);
// Asks the handsets for their broadcast groups, from start-up on.
void StartBroadcastGroupCollection();

}  // namespace app_ss
