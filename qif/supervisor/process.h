// The process of qif_scm.
#pragma once

#include "qif/common/client.h"

namespace supervisor {

QifProgram Program();
void QifScmIfHandler(Signal signal);

}  // namespace supervisor
