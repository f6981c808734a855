// The process of qif_tsi: its place on the QIF link, and its trace.
#pragma once

#include "proto/signal/identities.h"
#include "qif/common/client.h"

namespace timeslot {

QifProgram Program();
void QifTsiIfHandler(Signal signal);

// To the server's trace, if the level is within the one that the server has set.
void SendTsiTrace(int level, Ppid ppid, std::string_view text);

}  // namespace timeslot
