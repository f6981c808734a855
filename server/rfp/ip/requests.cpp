// The requests that are answered at once and change no record.
#include "server/rfp/ip/requests.h"

#include "server/core/statistics.h"
#include "server/rfp/ip/links.h"

namespace ip_rfp {
namespace {

// False for an unknown command.
bool Restart(IpRfpRecord& record, uint32_t command) {
  LogRfp(kLogNotice, record, "Restart requested: %d", command);
  if (command == IpRfpRestartReq::kReconnect) {
    IpRfpLinkDown(record, Notify::kNobodyOutside);
  } else if (command != IpRfpRestartReq::kReboot) {
    LogMessage(kLogError, "RFP unknown restart command");
    return false;
  } else if (IsLocalBaseStation(record)) {
    LogMessage(kLogDebug, "Local base station is not rebooted");
  } else {
    IpRfpSendShutdown(record, RFP__SHUTDOWN__REASON__REBOOT);
  }
  return true;
}

}  // namespace

void SendResult(const IpRfpRequester& requester, SubEvent sub_event, uint32_t result) {
  auto cfm = NewAnswer<IpRfpResultCfm>(requester);
  cfm->result = result;
  SendAnswer(std::move(cfm), requester, sub_event);
}

void SendRecordResult(const IpRfpRequester& requester, SubEvent sub_event, RfpNo rfp, bool succeeded) {
  auto cfm = NewAnswer<IpRfpRecordCfm>(requester);
  cfm->rfp = rfp;
  cfm->failed = !succeeded;
  SendAnswer(std::move(cfm), requester, sub_event);
}

void OnClearSyncCountersReq(const Signal& signal) {
  const auto* request = signal.As<IpRfpRequest>();
  if (!request) return;
  const Rfp__StatClearReq message = RFP__STAT_CLEAR_REQ__INIT;
  IpRfpBroadcast(rfp_link::kStatClearReq, message.base, Route::kTcp);
  LogMessage(kLogNotice, "Base station sync. counters cleared");
  SendSignal(NewAnswer<IpRfpRequest>(request->requester), ADMIN_PROCESS_ID, RFP_MANAGE_PRIMITIVE,
             IP_RFP_CLEAR_SYNC_COUNTERS_cfm);
}

void OnClearConnectionsReq(const Signal&) {
  const Rfp__StatClearConnectionsReq message = RFP__STAT_CLEAR_CONNECTIONS_REQ__INIT;
  IpRfpBroadcast(rfp_link::kStatClearConnectionsReq, message.base, Route::kTcp);
}

void OnRestartReq(const Signal& signal) {
  const auto* request = signal.As<IpRfpRestartReq>();
  if (!request) return;
  bool done = false;
  for (IpRfpRecord& record : Slots(request->first, request->last)) {
    if (record.has_link() && Restart(record, request->command)) done = true;
  }
  const RfpNo next = std::max<int>(request->first, request->last + 1);
  SendRecordResult(request->requester, IP_RFP_RESTART_cfm, next, done);
}

void OnHandoversReq(const Signal& signal) {
  const auto* request = signal.As<IpRfpHandoversReq>();
  if (!request) return;
  const RfpNo from = std::min<uint32_t>(request->from_rfp, kNoIpRfp);
  auto cfm = NewAnswer<IpRfpHandoversCfm>(request->requester);
  for (const IpRfpRecord& record : Slots()) {
    const auto counts = record.in_use() ? GetHandoverStatistics(from, record.number()) : std::nullopt;
    if (!counts) continue;
    cfm->entries[cfm->count] = {record.image, counts->attempted, counts->completed, counts->failed};
    if (++cfm->count < cfm->entries.size()) continue;
    SendSignal(std::exchange(cfm, NewAnswer<IpRfpHandoversCfm>(request->requester)),
               request->requester.answer_to);
  }
  cfm->last = true;
  SendSignal(std::move(cfm), request->requester.answer_to);
}

void OnCountReq(const Signal& signal) {
  const auto* request = signal.As<IpRfpRequest>();
  if (!request) return;
  auto cfm = NewAnswer<IpRfpCountCfm>(request->requester);
  for (const IpRfpRecord& record : Slots()) {
    if (record.in_use()) ++(record.image.link_info == kNoSync ? cfm->not_synchronised : cfm->synchronised);
  }
  SendAnswer(std::move(cfm), request->requester,
             signal.sub_event() == IP_RFP_COUNT_req ? IP_RFP_COUNT_cfm : IP_RFP_SYNC_COUNT_cfm);
}

}  // namespace ip_rfp
