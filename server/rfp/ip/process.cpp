#include "server/rfp/ip/process.h"

#include "lib/qsf/config.h"
#include "proto/signal/ccf.h"
#include "proto/signal/dist.h"
#include "proto/signal/multi_link.h"
#include "server/rfp/ip/auto_update.h"
#include "server/rfp/ip/firmware_update.h"
#include "server/rfp/ip/links.h"
#include "server/rfp/ip/record_files.h"
#include "server/rfp/ip/relay.h"
#include "server/rfp/ip/requests.h"
#include "server/rfp/ip/settings.h"
#include "server/rfp/ip/startup.h"
#include "server/rfp/ip/sync_loops.h"

namespace ip_rfp {
namespace {

struct Process {
  bool started = false;
  ConfigSubscription subscription;
} process;

void IpRfpConfigChanged(std::string_view key, std::string_view value) {
  if (key.starts_with("rfp.auto.")) return RfpAuConfigChanged(key, value);
  if (ChangeSetting(key, value) == Change::kServerList) IpRfpSendServerList();
}

void Start() {
  IpRfpDbLoad();
  DetectSyncLoops(kFirstRfp, kLastRfp);
  LoadSettings();
  process.subscription =
      ConfigSubscribe("security.allow_new_rfp\\|dect.radio.*\\|redundancy.*\\|sip.*\\|log.syslog.*\\|rfp.*",
                      IpRfpConfigChanged);
  RfpSystemStart();
  process.started = true;
}

void Stop() {
  DropPendingRequests();
  CloseAllLinks();
  IpRfpDbClose();
  process = {};
  RfpUpdateStop();
  RfpAuStop();
}

void OnShelfLink(const Signal& signal) {
  if (signal.sub_event() != LINK_POS_ind) return LogSignalError(signal, "Unknown event");
  const auto* position = signal.As<LinkPosition>();
  if (position && position->shelf == kMasterShelf && !process.started) Start();
}

void OnTimer(const Signal& signal) {
  const auto* expiry = signal.As<TimerExpiry>();
  if (!expiry) return;
  switch (signal.sub_event()) {
    case RFP_REQUEST_TIMER: return OnRequestTimeout(expiry->context);
    case kUpdateTimer: return OnUpdateTimeout();
    case kInfoRequestTimer: return RfpInfoRequestComplete(expiry->context);
    case kKeepAliveTimer: return SendKeepAlive();
    case kAutoUpdateTimer: return HandleRfpAuTimeout();
    default: return LogMessage(kLogCritical, "Unknown timer ID in RFP process: 0x%02x", signal.sub_event());
  }
}

struct ManagementRow {
  SubEvent sub_event;
  void (*handle)(const Signal&);
};

// clang-format off
constexpr ManagementRow kManagement[] = {
    {IP_RFP_WRITE_req,               IpRfpWriteRecords},
    {IP_RFP_DELETE_req,              OnDeleteReq},
    {IP_RFP_SYNC_LOOP_req,           OnSyncLoopReq},
    {IP_RFP_MARK_ALL_req,            OnMarkAllReq},
    {IP_RFP_SWEEP_req,               OnSweepReq},
    {IP_RFP_CLEAR_SYNC_COUNTERS_req, OnClearSyncCountersReq},
    {IP_RFP_CLEAR_CONNECTIONS_req,   OnClearConnectionsReq},
    {IP_RFP_INFO_ALL_req,            OnInfoAllReq},
    {IP_RFP_STAT_ALL_req,            OnInfoAllReq},
    {IP_RFP_NEIGHBOURS_req,          OnNeighboursReq},
    {IP_RFP_RESTART_req,             OnRestartReq},
    {IP_RFP_HANDOVERS_req,           OnHandoversReq},
    {IP_RFP_COUNT_req,               OnCountReq},
    {IP_RFP_SYNC_COUNT_req,          OnCountReq},
    {IP_RFP_UPDATE_req,              OnUpdateReq},
    {IP_RFP_UPDATE_STATUS_req,       OnUpdateStatusReq},
    {IP_RFP_INFO_ALL_cfm,            HandleRfpAuSignals},
    {IP_RFP_STAT_ALL_cfm,            HandleRfpAuSignals},
    {IP_RFP_RESTART_cfm,             HandleRfpAuSignals},
    {IP_RFP_UPDATE_cfm,              HandleRfpAuSignals},
    {IP_RFP_UPDATE_STATUS_cfm,       HandleRfpAuSignals},
    {IP_RFP_FIRMWARE_IMPORT_req,     HandleRfpAuSignals},
    {IP_RFP_FIRMWARE_CHECK_req,      HandleRfpAuSignals},
    {IP_RFP_FIRMWARE_DELETE_req,     HandleRfpAuSignals},
};
// clang-format on

void OnManagement(const Signal& signal) {
  for (const ManagementRow& row : kManagement) {
    if (row.sub_event == signal.sub_event()) return row.handle(signal);
  }
  LogSignalError(signal, "Unknown event");
}

void OnDist(const Signal& signal) {
  switch (signal.sub_event()) {
    case DIST_CONNECTION_cfm: return OnAdmission(signal);
    case DIST_LISTEN_ind:
      if (process.started) RfpSystemStart();
      return;
    default: return LogSignalError(signal, "Unknown Dist event");
  }
}

}  // namespace
}  // namespace ip_rfp

void IpRfpSignalHandler(Signal signal) {
  using namespace ip_rfp;
  switch (signal.event()) {
    case INITIALIZE_EVENT: return RfpAuInit();
    case TERMINATE_EVENT: return Stop();
    case TIMEOUT_EVENT: return OnTimer(signal);
    case MULTI_LINK_PRIMITIVE: return OnShelfLink(signal);
    case CCF_PRIMITIVE: return OnMacRequest(signal);
    case CCF_LLME_PRIMITIVE: return OnLlmeRequest(signal);
    case RFP_MANAGE_PRIMITIVE: return OnManagement(signal);
    case DIST_PRIMITIVE: return OnDist(signal);
    case ADMIN_PRIMITIVE: return;
    default: return LogSignalError(signal, "Unknown event");
  }
}
