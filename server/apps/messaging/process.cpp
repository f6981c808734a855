// The messaging service: dialogues between handsets and the processes or applications that talk to them.
#include "server/apps/apps.h"
#include "server/apps/messaging/handset/dialogue.h"
#include "server/apps/messaging/port_requests.h"
#include "server/apps/messaging/rfp_status.h"
#include "server/apps/messaging/switches.h"
#include "server/apps/messaging/timers.h"

namespace app_ss {

SsSwitches& Switches() {
  static SsSwitches switches;
  return switches;
}

}  // namespace app_ss

void AppSsSignalHandler(Signal signal) {
  switch (signal.event()) {
    case INITIALIZE_EVENT: return;
    case TIMEOUT_EVENT: return app_ss::SsTimerStateMachine(signal);
    case TERMINATE_EVENT: return;
    case IWU_PRIMITIVE: return app_ss::SsHandleIwuSignal(signal);
    case HL_ME_PRIMITIVE: return app_ss::OnPpRfpStatus(signal);
    case APP_SS_PRIMITIVE: return app_ss::SsHandleSsSignal(signal);
    case APP_DB_PRIMITIVE: return;
    default: LogSignalError(signal, "Unexpected PRIMITIVE : %x before NULL State\n", signal.event()); return;
  }
}
