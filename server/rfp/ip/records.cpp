#include "server/rfp/ip/records.h"

#include "lib/qsf/text.h"
#include "server/rfp/rfp.h"

namespace ip_rfp {

std::span<IpRfpRecord> AllSlots() {
  static std::vector<IpRfpRecord> table(kRfpCount);
  return table;
}

RfpNo IpRfpRecord::number() const { return static_cast<RfpNo>(this - AllSlots().data()); }

IpRfpRecord* FindSlot(uint32_t rfp) { return rfp < kRfpCount ? &AllSlots()[rfp] : nullptr; }

std::span<IpRfpRecord> Slots(RfpNo first, RfpNo last) {
  last = std::min(last, kLastRfp);
  if (first > last) return {};
  return AllSlots().subspan(first, last - first + 1);
}

bool IsLocalBaseStation(const IpRfpRecord& record) {
  return record.queue && q_sockaddr_ip_cmp(record.own_address, record.image.peer.value()) == 0;
}

bool IsRemoteBaseStation(RfpNo rfp) {
  const IpRfpRecord* record = FindSlot(rfp);
  return record && !IsLocalBaseStation(*record);
}

void LogRfp(int level, const IpRfpRecord& record, const char* format, ...) {
  va_list arguments;
  va_start(arguments, format);
  const std::string text = FormatV(format, arguments);
  va_end(arguments);
  LogMessage(level, "RfpNo:%u (RPN:%u) %s", record.number(), record.image.rpn, text.c_str());
}

void NotifyMonitor(const IpRfpRecord& record, SubEvent what) {
  auto ind = NewSignal<MonitorRfpInd>();
  ind->rfp = record.number();
  ind->description = record.image.description;
  ind->peer = record.image.peer.value();
  SendSignal(std::move(ind), MONITOR_PROCESS_ID, MONITOR_PRIMITIVE, what);
}

}  // namespace ip_rfp

bool IsIpRfpConnected(RfpNo rfp) {
  const ip_rfp::IpRfpRecord* record = ip_rfp::FindSlot(rfp);
  return record && record->up();
}
