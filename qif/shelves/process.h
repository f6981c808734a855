// The process of qif_link.
#pragma once

#include "qif/common/client.h"

namespace shelves {

QifProgram Program();
void multi_if_handler(Signal signal);

}  // namespace shelves
