// The `system.*` keys, which tell programs what unit and software they run on.
#pragma once

#include "lib/qsf/config_protocol.h"

namespace configd {

// Sets those that the unit can tell. `system.uuid` is drawn once and then kept.
void RefreshSystemKeys(ConfigKeys& keys);

}  // namespace configd
