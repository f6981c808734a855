// The process of qif_file_gen on its QIF link.
#pragma once

#include "qif/common/client.h"

namespace filegen {

QifProgram Program();
void FileGenSignalHandler(Signal signal);

}  // namespace filegen
