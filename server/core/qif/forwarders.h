// The processes that stand for the interface processes inside the server: what is sent to one of them goes
// on over its QIF link.
#pragma once

#include "lib/qsf/signal.h"

void QAP_IF_SCM_SignalHandler(Signal signal);
void QAP_IF_TSI_SignalHandler(Signal signal);
void QAP_IF_FILE_GEN_SignalHandler(Signal signal);
void QAP_IF_TAP_SignalHandler(Signal signal);

// These pick the link by the signal's destination card.
void QAP_IF_ANALOG_SignalHandler(Signal signal);
void QAP_IF_MR_SignalHandler(Signal signal);

// Also unwraps the signals for other shelves.
void MultiLinkSignalHandler(Signal signal);

namespace core {

// Reaches each shelf of the system once. On a chain that is one signal for kAllShelves, a single frame on the
// bus, which every shelf takes, this one too. A system of one shelf gets it without its shelf link.
void SendToEveryShelf(const Signal& signal, ProcessId to, Event event, SubEvent sub_event);

}  // namespace core
