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

// One copy to each shelf of the system. Unlike kAllShelves it reaches this one without the shelf link.
void SendToEveryShelf(const Signal& signal, ProcessId to, Event event, SubEvent sub_event);

}  // namespace core
