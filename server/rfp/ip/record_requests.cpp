// The requests that write, delete and check records.
#include <algorithm>
#include <bitset>

#include "lib/wire/reader.h"
#include "server/rfp/ip/links.h"
#include "server/rfp/ip/record_files.h"
#include "server/rfp/ip/requests.h"
#include "server/rfp/ip/startup.h"
#include "server/rfp/ip/sync_loops.h"

namespace ip_rfp {
namespace {

// All records are replaced by marking the slots, writing the new records and sweeping what is still marked.
std::bitset<kRfpCount> marked;

// A base station learns these only at its start-up.
bool NeedsNewStartup(const IpRfpRecord& record, const RfpRecordImage& entry) {
  const RfpRecordImage& now = record.image;
  const bool other_sources = entry.primary_sync_rpn != now.primary_sync_rpn ||
                             entry.secondary_sync_rpn != now.secondary_sync_rpn ||
                             entry.auto_sync_master != now.auto_sync_master;
  return entry.rpn != now.rpn || entry.cluster != now.cluster || entry.sync_type != now.sync_type ||
         entry.external_antenna_mode != now.external_antenna_mode ||
         (record.syncs_by_radio() && other_sources);
}

void CopyConfiguration(const RfpRecordImage& entry, RfpRecordImage& image) {
  const bool free_running = entry.sync_type == RFP__DECT__SYNC_TYPE__FREERUNNING;
  image.rfp = entry.rfp;
  image.description = entry.description.view();
  image.rpn = entry.rpn;
  if (entry.serial != 0) image.serial = entry.serial;
  image.sync_type = entry.sync_type;
  image.auto_sync_master = entry.auto_sync_master;
  image.cluster = entry.cluster;
  image.primary_sync_rpn = free_running ? entry.rpn : entry.primary_sync_rpn;
  image.secondary_sync_rpn = free_running ? entry.rpn : entry.secondary_sync_rpn;
  image.local_tx_power = entry.local_tx_power;
  image.external_antenna_mode = entry.external_antenna_mode;
}

bool WriteRecord(const RfpRecordImage& entry) {
  IpRfpRecord* record = FindSlot(entry.rfp);
  if (!record || !IpRfpDbIsOpen()) return false;
  const RfpRecordImage before = record->image;
  const bool disable = entry.state == kIpRfpDisabled;
  if (record->has_link() && (disable || NeedsNewStartup(*record, entry)))
    IpRfpLinkDown(*record, Notify::kNobodyOutside);

  CopyConfiguration(entry, record->image);
  if (!record->has_link()) {
    record->image.state = disable ? kIpRfpDisabled : kIpRfpKnown;
  } else if (entry.local_tx_power != before.local_tx_power) {
    SendLocalTxPower(*record);
  }
  if (!std::ranges::equal(wire::BytesOf(before), wire::BytesOf(record->image))) record->unsaved = true;
  if (record->unsaved && !IpRfpDbWrite(*record)) return false;
  marked.reset(record->number());
  return true;
}

bool DeleteRecord(IpRfpRecord& record) {
  if (record.has_link()) IpRfpLinkDown(record, Notify::kNobodyOutside);
  record = {};
  return IpRfpDbWrite(record);
}

}  // namespace

void IpRfpWriteRecords(const Signal& signal) {
  const auto* request = signal.As<IpRfpWriteReq>();
  if (!request) return;
  wire::Reader entries{signal.Tail<IpRfpWriteReq>()};
  bool succeeded = std::cmp_less_equal(request->count.value(), entries.remaining() / sizeof(RfpRecordImage));
  if (!succeeded) LogSignalError(signal, "Fewer records than announced");
  RfpNo last = 0;
  for (int32_t i = 0; succeeded && i < request->count; ++i) {
    const auto entry = entries.record<RfpRecordImage>();
    last = entry.rfp;
    succeeded = WriteRecord(entry);
  }
  IpRfpDbSync();
  SendRecordResult(request->requester, IP_RFP_WRITE_cfm, last, succeeded);
}

void OnDeleteReq(const Signal& signal) {
  const auto* request = signal.As<IpRfpNumberReq>();
  if (!request) return;
  IpRfpRecord* record = FindSlot(request->rfp);
  bool deleted = false;
  if (record && record->image.rfp == request->rfp) {
    LogRfp(kLogNotice, *record, "Deleted by user");
    deleted = DeleteRecord(*record);
    IpRfpDbSync();
  }
  SendRecordResult(request->requester, IP_RFP_DELETE_cfm, request->rfp, deleted);
}

void OnMarkAllReq(const Signal&) { marked.set(); }

void OnSweepReq(const Signal&) {
  for (IpRfpRecord& record : Slots()) {
    if (marked[record.number()] && record.in_use()) DeleteRecord(record);
  }
  IpRfpDbSync();
}

void OnSyncLoopReq(const Signal& signal) {
  const auto* request = signal.As<IpRfpRequest>();
  if (!request) return;
  SendResult(request->requester, IP_RFP_SYNC_LOOP_cfm,
             DetectSyncLoops(kFirstRfp, kLastRfp) ? 0 : kIpRfpSyncLoopFound);
}

}  // namespace ip_rfp
