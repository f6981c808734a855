#include "server/db/devices.h"

#include "lib/qsf/text.h"
#include "server/db/endpoints.h"
#include "server/db/users.h"

namespace db {
namespace {

// Not the place of a shared line that has none.
bool IsHandset(uint32_t ppid) {
  return ppid <= kMaxPpid && db_get_device_IPEI(static_cast<Ppid>(ppid)) != kNoIpei;
}

void Describe(Ppid ppid, DeviceReadCfm& cfm) {
  const Device& device = *FindDevice(ppid);
  cfm.ppid = ppid;
  cfm.user_id = db_get_UserId_PPID(ppid);
  cfm.subscribed = device.subscribed;
  cfm.last_activity = db_get_device_activity(ppid).activity;
  cfm.capabilities = device.product.capabilities;
  cfm.ipei = IpeiToString(device.ipei);
  cfm.access_code = device.access_code;
  cfm.local_no = db_get_LocalNo_PPID(ppid);
  cfm.sw_part_no = SwPartNoText(device.product.sw_part_no);
  cfm.sw_pcs = device.product.sw_pcs;
  cfm.hw_pcs = device.product.hw_pcs;
  cfm.sw_version = device.product.sw_version;
  cfm.product_id = device.product.product_id;
  cfm.production_stamp = device.product.production_stamp;
  cfm.item_no = device.product.item_no;
  cfm.product_name = device.product.product_name;
  cfm.model_no = device.product.model_no;
}

DbStatus StatusOfSaving(Ppid ppid, std::optional<Device> device) {
  return SaveDevice(ppid, std::move(device)) ? DbStatus::kOk : DbStatus::kOutOfMemory;
}

DbStatus WriteDevice(const DeviceChangeReq& request) {
  const bool is_new = request.ppid == 0 || request.ppid > kMaxPpid;
  if (!is_new && !IsHandset(request.ppid)) return DbStatus::kInvalidEntry;
  const Ipei ipei = StringToIpei(request.ipei.view()).value_or(kNoIpei);
  if (ipei == kNoIpei) return DbStatus::kInvalidIpei;
  if (!IsAccessCode(request.access_code.view())) return DbStatus::kInvalidAccessCode;
  UserId id = db_get_UserId_by_LocalNo(request.user.view());
  if (id == kNoUser) id = db_get_UserId_by_SipUserName(request.user.view());
  if (id == kNoUser && !request.user.empty()) return DbStatus::kInvalidNumber;

  const auto ppid = static_cast<Ppid>(is_new ? TheTables().devices().NextFree(1) : request.ppid.value());
  if (ppid == 0) return DbStatus::kFull;
  const Ppid listed = db_get_PPID_by_IPEI(ipei);
  if (listed != kNoPpid && listed != ppid) return DbStatus::kIpeiInUse;

  // The old user lets go first: the SIP process gives a PPID to one endpoint only.
  const bool keeps_user = listed == ppid && db_get_UserId_PPID(ppid) == id;
  DbStatus status = keeps_user ? DbStatus::kOk : UnbindHandset(ppid);
  if (status != DbStatus::kOk) return status;
  Device device = listed == ppid ? *FindDevice(ppid) : Device{.ipei = ipei};
  device.access_code = request.access_code.view();
  status = StatusOfSaving(ppid, std::move(device));
  if (status != DbStatus::kOk || keeps_user || id == kNoUser) return status;
  User user = *FindUser(id);
  user.ipei = ipei;
  return SaveUser(id, std::move(user)).status;
}

DbStatus ChangeDevice(const DeviceChangeReq& request) {
  if (request.action == DeviceChangeReq::kWrite) return WriteDevice(request);
  if (!IsHandset(request.ppid)) return DbStatus::kInvalidEntry;
  const auto ppid = static_cast<Ppid>(request.ppid);
  if (request.action == DeviceChangeReq::kDelete) {
    const DbStatus status = UnbindHandset(ppid);
    return status == DbStatus::kOk ? StatusOfSaving(ppid, std::nullopt) : status;
  }
  if (request.action != DeviceChangeReq::kUnsubscribe) return DbStatus::kNotImplemented;
  Device device = *FindDevice(ppid);
  device.subscribed = false;
  const DbStatus status = StatusOfSaving(ppid, std::move(device));
  if (status == DbStatus::kOk) db_handset_detached(ppid);
  return status;
}

}  // namespace

std::string SwPartNoText(const SwPartNo& number) {
  return number == kUnknownSwPartNo ? "" : ToUpper(wire::ToHex(number));
}

void OnHandsetIdentity(const Signal& signal) {
  const auto* report = signal.As<HandsetIdentityInd>();
  if (!report || !IsHandset(report->ppid)) return;
  ProductData product = FindDevice(report->ppid)->product;
  product.sw_part_no = report->sw_part_no;
  product.sw_pcs = report->sw_pcs.view();
  product.hw_pcs = report->hw_pcs.view();
  product.sw_version = report->sw_version.view();
  db_set_device_ProductData(report->ppid, product);
}

// The sender has noted the activity and told handset sharing itself.
void OnHandsetEvent(const Signal& signal) {
  const auto* event = signal.As<HandsetEventInd>();
  if (!event) return;
  const uint32_t code = event->code;
  if (code != kEndpointHandsetAttached && code != kEndpointHandsetLocated &&
      code != kEndpointHandsetDetached) {
    return LogSignalError(signal, "Unknown handset event %u", code);
  }
  if (!IsHandset(event->ppid_word)) return;
  SendEndpointCreate(db_get_UserId_PPID(static_cast<Ppid>(event->ppid_word)),
                     static_cast<EndpointReason>(code));
}

void OnDeviceRead(const Signal& signal) {
  const auto* request = signal.As<DeviceReadReq>();
  if (!request) return;
  auto cfm = NewCfmResSignal<DeviceReadCfm>(signal);
  cfm->context = request->context;
  cfm->device_count = static_cast<uint16_t>(TheTables().device_count());
  cfm->subscribed_count = static_cast<uint16_t>(TheTables().subscribed_count());
  cfm->ppid = kNoPpid;
  Ppid ppid = request->from;
  while (ppid <= kMaxPpid && !IsHandset(ppid)) ++ppid;
  if (ppid <= kMaxPpid) Describe(ppid, *cfm);
  SendSignal(std::move(cfm), signal.header().OrgSrcProcessId);
}

void OnDeviceChange(const Signal& signal) {
  const auto* request = signal.As<DeviceChangeReq>();
  if (!request) return;
  auto cfm = NewCfmResSignal<DeviceChangeCfm>(signal);
  cfm->context = request->context;
  cfm->status = ChangeDevice(*request);
  SendSignal(std::move(cfm), signal.header().OrgSrcProcessId);
}

}  // namespace db
