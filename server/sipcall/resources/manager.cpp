#include "server/sipcall/resources/manager.h"

#include "proto/signal/dist.h"
#include "proto/signal/system_option.h"
#include "server/sipcall/resources/state.h"

namespace mr {
namespace {

struct Primitive {
  SubEvent sub_event;
  void (*handle)(const Signal&);
};

// clang-format off
constexpr Primitive kPrimitives[] = {
    {MR_ALLOCATE_req,            OnAllocateReq},
    {MR_RELEASE_req,             OnReleaseReq},
    {MR_SESSION_NEW_req,         OnSessionNewReq},
    {MR_CONFIG_req,              OnConfigReq},
    {MR_COMPLETE_req,            OnCompleteReq},
    {MR_SESSION_FREE_req,        OnSessionFreeReq},
    {MR_DTMF_req,                OnDtmfReq},
    {MR_SUOTA_CONFIG_req,        OnSuotaConfigReq},
    {MR_STARTUP_req,             HandleMrStartupReq},
    {MR_STAT_req,                OnStatReq},
    {MR_STAT_FOR_STATISTICS_req, OnStatReq},
    {MR_STAT_RESET_req,          OnStatResetReq},
    {MR_INFO_req,                OnInfoReq},
    {MR_LOAD_req,                OnLoadReq},
    {MR_MOH_LOAD_req,            OnMohLoadReq},
    {MR_PCAP_TRACE_req,          OnPcapTraceReq},
    {MR_ENG_DATA_req,            HandleMrEngDataReq},
    {MR_IGNORED_req,             [](const Signal&) {}},
};
// clang-format on

void OnPrimitive(const Signal& signal) {
  for (const Primitive& primitive : kPrimitives) {
    if (primitive.sub_event == signal.sub_event()) return primitive.handle(signal);
  }
  LogSignalError(signal, "State/Event error: Unknown subevent 0x%02x", signal.sub_event());
}

void OnTimer(const Signal& signal) {
  if (signal.sub_event() == kStatisticsTimer) return OnStatisticsTimer(signal);
  LogMessage(kLogCritical, "Unknown timer ID in MR process: 0x%02x", signal.sub_event());
}

void OnSystemOption(const Signal& signal) {
  if (signal.sub_event() != SYSTEM_TIME_SET_ind) {
    return LogSignalError(signal, "State/Event error: Unknsvn own subevent 0x%02x", signal.sub_event());
  }
  for (MediaResourceEntry* entry : RemoteResources()) MrSendSetTime(*entry);
}

}  // namespace

Manager& manager() {
  static Manager state;
  return state;
}

std::vector<MediaResourceEntry*> RunningResources() {
  std::vector<MediaResourceEntry*> running;
  for (MediaResourceEntry& entry : manager().resources) {
    if (entry.running()) running.push_back(&entry);
  }
  return running;
}

std::vector<MediaResourceEntry*> RemoteResources() {
  std::vector<MediaResourceEntry*> remote = RunningResources();
  std::erase_if(remote, [](const MediaResourceEntry* entry) { return MrIsLocal(*entry); });
  return remote;
}

void ReportToMonitor(const MediaResourceEntry& entry, SubEvent what) {
  auto ind = NewSignal<MonitorMrInd>();
  ind->number = entry.number();
  ind->name = entry.info.name;
  ind->peer = entry.info.peer;
  SendSignal(std::move(ind), MONITOR_PROCESS_ID, MONITOR_PRIMITIVE, what);
}

}  // namespace mr

void MediaResourceSignalHandler(Signal signal) {
  using namespace mr;
  switch (signal.event()) {
    case INITIALIZE_EVENT: LoadSettings(); return MediaResourceSystemStart();
    case TERMINATE_EVENT: ConfigUnsubscribe(manager().subscription); return CloseAllLinks();
    case TIMEOUT_EVENT: return OnTimer(signal);
    case MEDIA_RESOURCE_MANAGE_PRIMITIVE: return OnPrimitive(signal);
    case SYSTEM_OPTION_PRIMITIVE: return OnSystemOption(signal);
    case DIST_PRIMITIVE:
      if (signal.sub_event() == DIST_LISTEN_ind) return MediaResourceSystemStart();
      return LogSignalError(signal, "Unknown Dist event");
    default: return LogSignalError(signal, "Unknown event");
  }
}
