// The master handset's dialogue that moves a user to a new handset: it keys in the number to move and the new
// handset's IPEI, the database takes the IPEI, and subscription opens for a while.
#pragma once

#include "server/apps/messaging/instance.h"

namespace app_ss {

// A handset's long press asked for it: a master handset gets the dialogue, another passes the press on.
void HandleReplaceRequest(SsInstance& instance);
// One step, on the master handset's signal or on timer 4. True when the dialogue is over.
bool MasterReplaceStateMachine(SsInstance& instance, const Signal& signal);

void EndSubscriptionWindow();

}  // namespace app_ss
