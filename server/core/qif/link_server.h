// The server's end of the QIF links: it accepts interface processes and delivers the signals they send.
#pragma once

#include "proto/link/qif.h"

void InterfaceSignalHandler(Signal signal);

namespace core {

// Sends the signal as it is. The card counts only for the interfaces that have one process for each card.
// False when that link is not open. A signal that is too long for the other end is logged and dropped.
bool SendToInterface(QifInterface interface, uint8_t card, const Signal& signal);

}  // namespace core
