// fuzz options: -max_len=8192
// EMD requests to each process of the server that takes them, as the EMD service routes them: the messaging
// service, the user database, card management, system options, calls from applications, statistics, base
// station management, call settings and trace. The processes run as in the server, started once; an input is
// a run of {route, EMD message}, each message read as the EMD service reads one off its connection.
#include "fuzz/support/server.h"
#include "proto/emd/message.h"

namespace {

struct Route {
  ProcessId process;
  SubEvent sub_event;
};

// clang-format off
constexpr Route kRoutes[] = {
    {APP_SS_PROCESS_ID,         EMD_TO_APP_SS},
    {APP_DB_PROCESS_ID,         EMD_TO_APP_DB},
    {SCM_PROCESS_ID,            EMD_TO_SCM},
    {SYSTEM_OPTION_PROCESS_ID,  EMD_TO_SYSTEM_OPTION},
    {CC_FROM_EMD_PROCESS_ID,    EMD_TO_APP_CC},
    {STATISTICS_PROCESS_ID,     EMD_TO_STATISTICS},
    {RFP_MANAGEMENT_PROCESS_ID, EMD_TO_RFP_MANAGEMENT},
    {APP_CC_MANAGER_PROCESS_ID, EMD_TO_TRACE},
    {TRACE_PROCESS_ID,          EMD_TO_TRACE},
};
// clang-format on

// A web client's request, which the answers go back to.
constexpr EmdOrigin kClient{.process = WEB_MANAGEMENT_PROCESS_ID, .shelf = kMasterShelf, .port = 3};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::StartServerProcesses({APP_SS_PROCESS_ID, APP_DB_PROCESS_ID, SCM_PROCESS_ID, SYSTEM_OPTION_PROCESS_ID,
                              CC_FROM_EMD_PROCESS_ID, STATISTICS_PROCESS_ID, RFP_MANAGEMENT_PROCESS_ID,
                              APP_CC_MANAGER_PROCESS_ID, TRACE_PROCESS_ID});

  ByteView rest{data, size};
  while (rest.size() > 1) {
    const Route& route = kRoutes[rest[0] % std::size(kRoutes)];
    const std::optional<EmdMessage> message = ParseEmd(rest.subspan(1));
    if (!message) break;
    rest = rest.subspan(1 + sizeof(EMDHeader) + message->payload.size());
    Signal signal = NewEmdSignal(message->event, message->sub_event, message->payload);
    SetOrigin(signal, kClient);
    SendSignal(std::move(signal), route.process, APP_EMD_PRIMITIVE, route.sub_event);
    fuzz::Settle();
  }
  return 0;
}
