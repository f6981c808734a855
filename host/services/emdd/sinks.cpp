// The provisioning process and the monitor: the server tells them of its base stations, registrations and
// media resources, and neither answers. Here they only note what they heard.
#include "host/services/emdd/emdd.h"
#include "lib/qsf/qsf.h"

namespace emdd {

void SinkSignalHandler(Signal signal) {
  switch (signal.event()) {
    case INITIALIZE_EVENT:
    case TERMINATE_EVENT: return;
    default:
      return LogMessage(kLogDebug, "Process %d heard event %d subevent %d of %u bytes", CurrentProcess(),
                        signal.event(), signal.sub_event(), signal.header().SignalLength.value());
  }
}

}  // namespace emdd
