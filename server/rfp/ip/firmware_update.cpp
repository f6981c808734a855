#include "server/rfp/ip/firmware_update.h"

#include "lib/qsf/file.h"
#include "lib/qsf/text.h"
#include "server/rfp/ip/links.h"
#include "server/rfp/ip/process.h"
#include "server/rfp/ip/requests.h"

namespace ip_rfp {
namespace {

using namespace rfp_link;

constexpr auto kUpdateTime = 5min;  // for one base station
constexpr uint32_t kFailed = RFP__UPDATE_FIRMWARE_CFM__STATUS__FAILED;

struct RfpUpdate {
  enum State { kIdle, kUpdating, kFinished };

  State state = kIdle;
  RfpNo current = 0;
  RfpNo last = 0;
  uint16_t updated = 0;
  uint16_t http_port = 0;
  std::string url_path;
  std::string image_file;
  bool keep_file = false;
  Timer timer;

  bool running() const { return state == kUpdating; }
} update;

void EndUpdate() {
  DeleteTimer(update.timer);
  if (update.running() && !update.keep_file) RemoveFile(update.image_file);
  update.state = RfpUpdate::kFinished;
}

void SendUpdateFirmwareReq(IpRfpRecord& record) {
  RawUpdateFirmwareReq raw;
  raw.url = Format("http://%s/%s", q_sockaddr_to_str(record.own_address.WithPort(update.http_port)).c_str(),
                   update.url_path.c_str());
  pb::Arena arena;
  auto& request = arena.New(rfp__update_firmware_req__init);
  request.url = arena.Text(raw.url.view());
  IpRfpSendFrame(record, record.legacy ? MakeFrame(kUpdateFirmwareReq, wire::BytesOf(raw))
                                       : PackFrame(kUpdateFirmwareReq, request.base));
}

// Asks the first base station from the current number on that can be updated, or finishes.
void RfpUpdateNext() {
  for (; update.current <= update.last; ++update.current) {
    IpRfpRecord& record = *FindSlot(update.current);
    if (!record.has_link()) continue;
    if (IsLocalBaseStation(record)) {
      LogMessage(kLogNotice, "Local base station is not updated");
      continue;
    }
    SendUpdateFirmwareReq(record);
    update.timer = NewTimer(BIP_PROCESS_ID, kUpdateTimer);
    return StartTimer(update.timer, kUpdateTime);
  }
  EndUpdate();
  LogMessage(kLogNotice, "RFP firmware update complete - %u RFPs updated", update.updated);
}

void OnStatusOutOfTurn(const IpRfpRecord& record) {
  if (!update.running()) {
    LogRfp(kLogError, record, "Firmware update failed - RfpUpdate.State:%d expected:%d", update.state,
           RfpUpdate::kUpdating);
  }
  if (record.number() != update.current) {
    LogRfp(
        kLogError, record,
        "Firmware update failed - message from unexpected RFP while updating RfpNo: %u. RfpUpdate.State:%d",
        update.current, update.state);
  }
  EndUpdate();
}

void OnStatus(IpRfpRecord& record, uint32_t status) {
  LogRfp(kLogDebug, record, "Firmware update confirm - status %u", status);
  if (!update.running() || record.number() != update.current) return OnStatusOutOfTurn(record);
  record.image.firmware_status = status;
  switch (status) {
    case kFailed: LogRfp(kLogError, record, "Firmware update failed"); break;
    case RFP__UPDATE_FIRMWARE_CFM__STATUS__IDENTICAL:
      LogRfp(kLogNotice, record, "Firmware update skipped - Firmware already updated");
      break;
    case RFP__UPDATE_FIRMWARE_CFM__STATUS__UPDATED:
      ++update.updated;
      LogRfp(kLogNotice, record, "Firmware update succes");
      break;
    default: return;  // progress
  }
  ++update.current;
  RfpUpdateNext();
}

}  // namespace

void OnUpdateReq(const Signal& signal) {
  const auto* request = signal.As<IpRfpUpdateReq>();
  if (!request) return;
  const std::string image_file = request->image_file.str();
  const RfpNo first = request->first;
  const RfpNo last = request->last;
  if (update.running()) {
    if (!request->keep_file && image_file != update.image_file) RemoveFile(image_file);
    SendResult(request->requester, IP_RFP_UPDATE_cfm, kIpRfpFirmwareBusy);
    return LogMessage(kLogError, "RFP Firmware update requested while update pending");
  }
  if (request->url_path.empty() || image_file.empty() || first > last) {
    SendResult(request->requester, IP_RFP_UPDATE_cfm, kIpRfpFirmwareFailed);
    return LogMessage(kLogNotice, "RFP firmware update failed for RFPNo %u to %u", first, last);
  }
  update = {.state = RfpUpdate::kUpdating,
            .current = first,
            .last = std::min(last, kLastRfp),
            .http_port = request->http_port,
            .url_path = request->url_path.str(),
            .image_file = image_file,
            .keep_file = request->keep_file != 0};
  SendResult(request->requester, IP_RFP_UPDATE_cfm, kIpRfpFirmwareOk);
  LogMessage(kLogNotice, "RFP firmware update started for RFPNo %u to %u", first, last);
  RfpUpdateNext();
}

void OnUpdateStatusReq(const Signal& signal) {
  const auto* request = signal.As<IpRfpRequest>();
  if (!request) return;
  auto cfm = NewAnswer<IpRfpUpdateStatusCfm>(request->requester);
  cfm->running = update.running();
  cfm->current_rfp = update.current;
  cfm->updated = update.updated;
  SendSignal(std::move(cfm), request->requester.answer_to);
}

void OnUpdateFirmwareCfm(IpRfpRecord& record, ByteView body) {
  const auto cfm = Receive(rfp__update_firmware_cfm__unpack, body, "UPDATE_FIRMWARE_CFM");
  if (!cfm) return;
  if (!cfm->has_status) LogMissingElements("UPDATE_FIRMWARE_CFM");
  OnStatus(record, cfm->has_status ? pb::NumberOf(cfm->status) : kFailed);
}

void OnRawUpdateFirmwareCfm(IpRfpRecord& record, ByteView body) {
  const auto* cfm = wire::View<RawUpdateFirmwareCfm>(body);
  if (!cfm) LogMissingElements("UPDATE_FIRMWARE_CFM");
  OnStatus(record, cfm ? cfm->status.value() : kFailed);
}

void OnUpdateTimeout() {
  IpRfpRecord& record = *FindSlot(update.current);
  record.image.firmware_status = kFailed;
  LogRfp(kLogError, record, "Firmware update failed - timeout");
  EndUpdate();
}

void RfpUpdateLinkDown(const IpRfpRecord& record) {
  if (update.running() && record.number() == update.current) EndUpdate();
}

void RfpUpdateStop() { update = {}; }

}  // namespace ip_rfp
