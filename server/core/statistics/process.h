// The statistics process: it answers the EMD statistics requests and keeps the interface processes' reports.
#pragma once

#include "lib/qsf/signal.h"

void StatisticsSignalHandler(Signal signal);
