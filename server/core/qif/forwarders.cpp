/*
 * Stands in for processes that live in other programs or on other shelves: a signal addressed to
 * one of these handlers is sent on over the matching interface. The card number in the signal's
 * header selects the receiver, and a signal whose interface is absent is logged and dropped, not
 * queued. Signals from other shelves arrive wrapped, and Unwrap either delivers them here or
 * passes them along the chain.
 */
#include "server/core/qif/forwarders.h"

#include "lib/qsf/qsf.h"
#include "proto/signal/ids.h"
#include "server/admin/admin.h"
#include "server/core/qif/link_server.h"

namespace {

bool IsForForwarderItself(const Signal& signal) {
  const Event event = signal.event();
  return event == INITIALIZE_EVENT || event == TIMEOUT_EVENT || event == TERMINATE_EVENT;
}

void LogUnexpected(const Signal& signal, const char* handler) {
  if (IsForForwarderItself(signal)) return;
  LogMessage(kLogError, "Unexpected signal in %s - Event %d, SubE %d", handler, signal.event(),
             signal.sub_event());
}

void Forward(const Signal& signal, QifInterface interface, int level_when_absent) {
  if (IsForForwarderItself(signal)) return;
  const uint8_t card = signal.header().DstCardNo;
  if (!core::SendToInterface(interface, card, signal)) {
    LogMessage(level_when_absent, "%s not available cardno=%d", QifInterfaceName(interface), card);
  }
}

void Unwrap(const Signal& wrapper) {
  Signal carried = Signal::FromBytes(wrapper.payload());
  if (!carried) return;
  // Tested before the loop-only check, because a signal for another shelf is merely passing
  // through and is not delivered here.
  if (carried.header().DstShelfNo != GetMyShelfNo())
    return Forward(carried, MULTILINK_INTERFACE, kLogCritical);
  // Unwrapped, it comes from a link like the wrapper, and the loop's own events stay the loop's.
  if (IsLoopOnlyEvent(carried.event()))
    return LogSignalError(carried, "Signal of event %d from the shelf link dropped", carried.event());
  DeliverSignal(std::move(carried));
}

}  // namespace

void QAP_IF_SCM_SignalHandler(Signal signal) { Forward(signal, SCM_INTERFACE, kLogError); }
void QAP_IF_TSI_SignalHandler(Signal signal) { Forward(signal, TSI_INTERFACE, kLogError); }
void QAP_IF_MR_SignalHandler(Signal signal) { Forward(signal, MR_INTERFACE, kLogError); }
void QAP_IF_FILE_GEN_SignalHandler(Signal signal) { Forward(signal, FILE_GEN_INTERFACE, kLogError); }

// Most shelves have no TAP interface.
void QAP_IF_TAP_SignalHandler(Signal signal) { Forward(signal, TAP_INTERFACE, kLogDebug); }

void QAP_IF_ANALOG_SignalHandler(Signal signal) {
  switch (signal.event()) {
    case MULTI_LINK_PRIMITIVE:
    case SCM_PRIMITIVE:
    case APP_CC_ANALOG_PRIMITIVE:
    case QSF_PRIMITIVE:
      // Must precede Forward, which sends the header as it stands.
      signal.header().OrgSrcCardNo = signal.header().DstCardNo;
      return Forward(signal, ANALOG_INTERFACE, kLogCritical);
    default: return LogUnexpected(signal, __func__);
  }
}

void MultiLinkSignalHandler(Signal signal) {
  switch (signal.event()) {
    case SCM_PRIMITIVE:
    case QSF_PRIMITIVE: return Forward(signal, MULTILINK_INTERFACE, kLogCritical);
    case LINK_WRAPPER_EVENT: return Unwrap(signal);
    default: return LogUnexpected(signal, __func__);
  }
}

// Sends one signal, not one per shelf: the destination is either kAllShelves or this shelf alone.
// The caller's signal stays untouched, since SendSignal takes over a clone.
void core::SendToEveryShelf(const Signal& signal, ProcessId to, Event event, SubEvent sub_event) {
  const auto send = [&](uint8_t shelf) {
    Signal copy = signal.Clone();
    copy.header().DstShelfNo = shelf;
    SendSignal(std::move(copy), to, event, sub_event);
  };
  // A shelf after the master is on a chain, though a middle one never learns the chain's size.
  const uint8_t own = GetMyShelfNo();
  // The count alone is not enough: a middle shelf may still see a count of 1, but its own number,
  // neither unknown nor the master's, shows that others exist.
  if (GetActualNumberOfShelfs() > 1 || (own != kUnknownShelf && own != kMasterShelf))
    return send(kAllShelves);
  // Alone, or before the shelf knows its place.
  send(own);
}
