// The answers of a handset, for an owner that is a messaging port.
#include "server/apps/messaging/handset/owner_reports.h"

#include "lib/wire/reader.h"
#include "lib/wire/writer.h"
#include "proto/emd/msf.h"
#include "proto/signal/app_ss.h"
#include "proto/signal/msf_requests.h"
#include "server/apps/messaging/emd/indications.h"
#include "server/core/statistics.h"
#include "server/core/trace.h"
#include "server/db/db.h"

namespace app_ss {
namespace {

// A shared handset speaks for the line it is signed in to.
template <typename Report>
void SendToOwner(SignalOf<Report>&& report, const SsInstance& instance, ProcessId to) {
  Pmid address = instance.pmid;
  if (db_get_Sharing_PPID(instance.ppid) == Sharing::kHandset)
    address = PpidToPmid(db_get_line_PPID(instance.ppid));
  SetPpAddress(report.header(), address);
  SetTracePmid(report.header(), address);
  SendSignal(std::move(report), to);
}

}  // namespace

void SendMsfAsciiStrCfm(const SsInstance& instance, uint8_t status, std::string_view text) {
  if (IsMessagingPort(instance.owner.process)) {
    auto cfm = NewSignal<MsfAsciiStrCfm>(wire::Writer{}.text(text).view());
    cfm->status = status;
    SendToOwner(std::move(cfm), instance, instance.owner.process);
  } else {
    SendToApplication(instance, instance.owner.process, MSF_ASCII_STR_cfm,
                      wire::Writer{}.text(instance.line_local_no).u8(status).text(text).view());
  }
  AddMsfEventToStatistics(instance.ppid, MsfEventType::kAsciiStr);
}

void SendMsfMenuSelectCfm(const SsInstance& instance, uint8_t first, uint8_t second) {
  if (IsMessagingPort(instance.owner.process)) {
    auto cfm = NewSignal<MsfMenuSelectCfm>();
    cfm->choice = {first, second};
    SendToOwner(std::move(cfm), instance, instance.owner.process);
  } else {
    SendToApplication(instance, instance.owner.process, MSF_MENU_SELECT_SETUP_cfm,
                      wire::Writer{}.text(instance.line_local_no).u8(first).u8(second).view());
  }
  AddMsfEventToStatistics(instance.ppid, MsfEventType::kMenuSelect);
}

void SendMsfKeypadInd(const SsInstance& instance, uint8_t key) {
  if (instance.owner.process == USER_DEVICE_BINDING_PROCESS_ID) {
    auto ind = NewSignal<MsfKeypadInd>();
    ind->key = key;
    SendToOwner(std::move(ind), instance, USER_DEVICE_BINDING_PROCESS_ID);
  } else {
    SendToApplication(instance, instance.owner.process, MSF_KEYPAD_ind,
                      wire::Writer{}.text(instance.line_local_no).u8(key).view());
  }
  AddMsfEventToStatistics(instance.ppid, MsfEventType::kKeypadInd);
}

void SendTempStandByTxtCfm(const SsInstance& instance, uint8_t status) {
  if (!IsMessagingPort(instance.owner.process)) {
    SendToApplication(instance, instance.owner.process, TEMP_STAND_BY_TXT_CFM,
                      wire::Writer{}.text(instance.line_local_no).u8(status).view());
  }
  AddMsfEventToStatistics(instance.ppid, MsfEventType::kStandbyText);
}

void SendMsfSetupIndToBinding(const SsInstance& instance) {
  auto ind = NewSignal<MsfSetupInd>();
  ind->function = instance.function;
  SendToOwner(std::move(ind), instance, USER_DEVICE_BINDING_PROCESS_ID);
}

void SendLoneWorkerEmdInd(const SsInstance& instance, ByteView entry) {
  wire::Reader in{entry};
  in.skip(1);
  const uint8_t length = in.u8();
  in.skip(1);
  const uint8_t sub_code = in.u8();
  const uint8_t value = in.u8();
  EmdSubEvent code = 0;
  switch (sub_code) {
    case 2: code = LONE_WORKER_2_cfm; break;
    case 4: code = LONE_WORKER_4_cfm; break;
    case 6: code = LONE_WORKER_6_cfm; break;
    case 7: code = LONE_WORKER_7_ind; break;
    case 9: code = LONE_WORKER_9_ind; break;
    default: return;
  }
  if (length >= 4) TracePrint(10, "p", instance.ppid, "%02x ", in.u8());
  const size_t size = instance.line_local_no.size() + 1 + (length < 4 ? length : length - 1);
  wire::Writer data;
  data.text(instance.line_local_no).u8(value);
  while (data.view().size() < size) data.u8(0);
  SendToApplication(instance, instance.owner.process, code, data.view().first(size));
}

void SendNgPresenceInd(const SsInstance& instance, uint8_t first, uint8_t second, ProcessId port) {
  auto ind = NewSignal<MsfNgPresenceInd>();
  ind->party.process = port;
  ind->party.name = instance.local_no;
  ind->mode = first;
  ind->presence = second;
  SendToOwner(std::move(ind), instance, port);
}

}  // namespace app_ss
