// The answers of a handset, for an owner that is a messaging port.
#include "server/apps/messaging/handset/owner_reports.h"

#include "lib/wire/writer.h"
#include "proto/signal/app_ss.h"
#include "proto/signal/msf_requests.h"
#include "server/core/statistics.h"

namespace app_ss {
namespace {

template <typename Report>
void SendToOwner(SignalOf<Report>&& report, const SsInstance& instance, ProcessId to) {
  SetPpAddress(report.header(), instance.pmid);
  SetTracePmid(report.header(), instance.pmid);
  SendSignal(std::move(report), to);
}

}  // namespace

void SendMsfAsciiStrCfm(const SsInstance& instance, uint8_t status, std::string_view text) {
  if (IsMessagingPort(instance.owner.process)) {
    auto cfm = NewSignal<MsfAsciiStrCfm>(wire::Writer{}.text(text).view());
    cfm->status = status;
    SendToOwner(std::move(cfm), instance, instance.owner.process);
  }
  AddMsfEventToStatistics(instance.ppid, MsfEventType::kAsciiStr);
}

void SendMsfMenuSelectCfm(const SsInstance& instance, uint8_t first, uint8_t second) {
  if (IsMessagingPort(instance.owner.process)) {
    auto cfm = NewSignal<MsfMenuSelectCfm>();
    cfm->choice = {first, second};
    SendToOwner(std::move(cfm), instance, instance.owner.process);
  }
  AddMsfEventToStatistics(instance.ppid, MsfEventType::kMenuSelect);
}

void SendMsfKeypadInd(const SsInstance& instance, uint8_t key) {
  if (instance.owner.process == USER_DEVICE_BINDING_PROCESS_ID) {
    auto ind = NewSignal<MsfKeypadInd>();
    ind->key = key;
    SendToOwner(std::move(ind), instance, USER_DEVICE_BINDING_PROCESS_ID);
  }
  AddMsfEventToStatistics(instance.ppid, MsfEventType::kKeypadInd);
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
