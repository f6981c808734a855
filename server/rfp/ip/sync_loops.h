// Base stations take their timing over the air from others of their cluster. A chain that leads back to
// itself has no source.
#pragma once

#include "proto/signal/identities.h"

namespace ip_rfp {

// Logs and traces the loops that it finds. True when there is none.
bool DetectSyncLoops(RfpNo first, RfpNo last);

}  // namespace ip_rfp
