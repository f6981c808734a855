// The analog card's driver node: the server's line commands become the driver's records, and the driver's
// line events signals to the analog line application, the system control manager and the trace process.
#pragma once

#include "lib/qsf/signal.h"

namespace qif_analog {

// What the server sends the card: the card set-up, channel configurations and line commands. Returns
// whether the signal was one of those.
bool HandleQsfSignal(const Signal& signal);

// One read of the driver's node, one or more whole records.
void ReceiveDriverRecords(ByteView block);

// The card set-up of the system control manager: opens the node that it names and starts the lines.
void SetUpCard(const Signal& setup);

// An APP_CC_ANALOG_PRIMITIVE line command or one channel's configuration (SCM_PRIMITIVE), as one record.
void send_to_driver(const Signal& signal);

// Every group of four lines back to its reset state. The node stays open.
void ResetLineGroups();

// Resets the lines and closes the node, if it is open.
void ReleaseCardDevice();

}  // namespace qif_analog
