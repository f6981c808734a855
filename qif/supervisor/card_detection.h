// Follows the line cards of the shelf by the hot-plug events of their drivers.
#pragma once

#include "lib/platform/card_events.h"

namespace supervisor {

void StartUdevMonitor();
void StopUdevMonitor();
void HandleUdevEvent(const platform::CardEvent& event);

}  // namespace supervisor
