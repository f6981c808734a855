// The trace process: it serves the EMD trace requests and takes in the trace lines of the interface
// processes.
#pragma once

#include "lib/qsf/signal.h"

void TraceSignalHandler(Signal signal);
