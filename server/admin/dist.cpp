// The relay process: passes the SIP side's requests on, and grants every request for permission.
#include "proto/signal/dist.h"

#include "lib/qsf/qsf.h"
#include "server/admin/admin.h"

namespace {

template <typename Request>
void Grant(const Signal& signal, SubEvent answer) {
  const auto* request = signal.As<Request>();
  if (!request) return;
  auto cfm = NewSignal<DistCfm>();
  cfm->context = request->requester.context;
  cfm->granted = 1;
  SendSignal(std::move(cfm), request->requester.answer_to, DIST_PRIMITIVE, answer);
}

void DistPrimitiveHandler(const Signal& signal) {
  switch (signal.sub_event()) {
    case DIST_CONNECTION_req: return Grant<DistConnectionReq>(signal, DIST_CONNECTION_cfm);
    case DIST_ENDPOINT_req: return Grant<DistEndpointReq>(signal, DIST_ENDPOINT_cfm);
    default: return LogSignalError(signal, "Unknown sub event");
  }
}

}  // namespace

void DistSignalHandler(Signal signal) {
  switch (signal.event()) {
    case INITIALIZE_EVENT:
    case TERMINATE_EVENT: return;
    case APP_SS_PRIMITIVE: return ForwardSignal(std::move(signal), APP_SS_PROCESS_ID);
    case APP_DB_PRIMITIVE: return ForwardSignal(std::move(signal), APP_DB_PROCESS_ID);
    case DIST_PRIMITIVE: return DistPrimitiveHandler(signal);
    default: return LogSignalError(signal, "Unknown signal");
  }
}
