// The requests that the base stations have to be asked for: neighbours and statistics. Whoever has not
// replied within a second is left out of the answer.
#include <map>

#include "lib/wire/writer.h"
#include "server/rfp/ip/links.h"
#include "server/rfp/ip/process.h"
#include "server/rfp/ip/requests.h"

namespace ip_rfp {
namespace {

using namespace rfp_link;

constexpr auto kReplyTime = 1s;
constexpr size_t kMaxNeighboursInSignal =
    (kMaxSignalLength - sizeof(IpRfpNeighboursCfm)) / sizeof(RfpNeighbour);

// To one base station.
struct RfpRequest {
  IpRfpRequester requester;
  RfpNo rfp;
  Timer timer;
};

// To all of them.
struct RfpInfoRequest {
  IpRfpRequester requester;
  SubEvent answer;
  int outstanding = 0;
  std::map<RfpNo, IpRfpInfoEntry> replies;
  Timer timer;
};

// By id, which is the context of the messages.
struct Pending {
  uint32_t next_id = 0;
  std::map<uint32_t, RfpRequest> to_one;
  std::map<uint32_t, RfpInfoRequest> to_all;
} pending;

Timer StartReplyTimer(TimerId timer_id, uint32_t id) {
  Timer timer = NewTimer(BIP_PROCESS_ID, timer_id, id);
  StartTimer(timer, kReplyTime);
  return timer;
}

Rfp__ListNeighbours ListNeighbours(uint32_t id) {
  Rfp__ListNeighbours message = RFP__LIST_NEIGHBOURS__INIT;
  PB_SET(message, context, id);
  return message;
}

std::vector<RfpNeighbour> NeighboursOf(const Rfp__ListNeighboursReply& reply, size_t limit) {
  std::vector<RfpNeighbour> neighbours;
  for (const Rfp__Neighbour* each : std::span{reply.neighbours, std::min(reply.n_neighbours, limit)}) {
    const int32_t phase = each->has_phase       ? each->phase
                          : each->has_phase_int ? each->phase_int
                                                : RfpNeighbour::kUnknownPhase;
    neighbours.push_back(
        {static_cast<uint8_t>(each->rpn), static_cast<uint8_t>(each->rssi), static_cast<uint8_t>(phase)});
  }
  return neighbours;
}

RfpStatBlock StatBlockOf(const Rfp__StatCfm& cfm) {
  return {.active = static_cast<uint8_t>(cfm.active),
          .max_active = cfm.max_active,
          .released = cfm.released,
          .times_busy = cfm.times_busy,
          .uptime = cfm.uptime,
          .sync_source_changed = cfm.sync_source_changed,
          .sync_lost = cfm.sync_lost,
          .sync_time_lost = cfm.sync_time_lost,
          .sync_time_ok = cfm.sync_time_ok,
          .lan_sync_delay_min = cfm.lan_sync_delay_min,
          .lan_sync_delay_max = cfm.lan_sync_delay_max,
          .lan_sync_delay_avg = cfm.lan_sync_delay_avg,
          .lan_sync_delay_dev = cfm.lan_sync_delay_dev,
          .lan_sync_lucky_rate = double{cfm.lan_sync_lucky_rate},
          .lan_sync_longterm_delay_dev_max = cfm.lan_sync_longterm_delay_dev_max,
          .lan_sync_longterm_delay_min = cfm.lan_sync_longterm_delay_min,
          .lan_sync_longterm_delay_max = cfm.lan_sync_longterm_delay_max,
          .lan_sync_longterm_delay_avg = cfm.lan_sync_longterm_delay_avg,
          .lan_sync_longterm_delay_dev = cfm.lan_sync_longterm_delay_dev,
          .lan_sync_longterm_lucky_rate = double{cfm.lan_sync_longterm_lucky_rate},
          .lan_sync_offset_dev = cfm.lan_sync_offset_dev,
          .lan_sync_rate_correction = cfm.lan_sync_rate_correction,
          .lan_sync_rate_dev = cfm.lan_sync_rate_dev,
          .rtp_received = cfm.rtp_received,
          .rtp_lost = cfm.rtp_lost,
          .bmc_received = cfm.bmc_received,
          .bmc_errors = cfm.bmc_errors};
}

void RfpRequestReply(const IpRfpRequester& requester, RfpNo rfp,
                     std::span<const RfpNeighbour> neighbours = {}) {
  auto cfm = NewAnswer<IpRfpNeighboursCfm>(requester, neighbours.size_bytes());
  const IpRfpRecord* record = FindSlot(rfp);
  cfm->record = record ? record->image : IpRfpRecord{}.image;
  cfm->count = neighbours.size();
  wire::Writer tail{cfm.tail()};
  for (const RfpNeighbour& neighbour : neighbours) tail.record(neighbour);
  SendSignal(std::move(cfm), requester.answer_to);
}

// Has `fill` put a base station's reply into the request to all that waits for it, if one does.
void TakeReply(uint32_t id, const IpRfpRecord& record, const std::function<void(IpRfpInfoEntry&)>& fill) {
  const auto found = pending.to_all.find(id);
  if (found == pending.to_all.end()) return;
  fill(found->second.replies[record.number()]);
  if (--found->second.outstanding == 0) RfpInfoRequestComplete(id);
}

}  // namespace

void OnInfoAllReq(const Signal& signal) {
  const auto* request = signal.As<IpRfpRequest>();
  if (!request) return;
  const uint32_t id = pending.next_id++;
  Rfp__StatReq statistics = RFP__STAT_REQ__INIT;
  PB_SET(statistics, context, id);
  int outstanding = IpRfpBroadcast(kListNeighbours, ListNeighbours(id).base, Route::kTcp);
  outstanding += IpRfpBroadcast(kStatReq, statistics.base, Route::kTcp);
  pending.to_all[id] = {
      .requester = request->requester,
      .answer = signal.sub_event() == IP_RFP_INFO_ALL_req ? IP_RFP_INFO_ALL_cfm : IP_RFP_STAT_ALL_cfm,
      .outstanding = outstanding,
      .timer = StartReplyTimer(kInfoRequestTimer, id)};
  if (outstanding == 0) RfpInfoRequestComplete(id);
}

void RfpInfoRequestComplete(uint32_t id) {
  const auto node = pending.to_all.extract(id);
  if (!node) return;
  const RfpInfoRequest& request = node.mapped();
  auto cfm = NewAnswer<IpRfpInfoCfm>(request.requester);
  cfm->first = true;
  for (const IpRfpRecord& record : Slots()) {
    if (!record.in_use()) continue;
    IpRfpInfoEntry& entry = cfm->entries[cfm->count];
    const auto reply = request.replies.find(record.number());
    if (record.up() && reply != request.replies.end()) entry = reply->second;
    entry.record = record.image;
    if (++cfm->count < cfm->entries.size()) continue;
    SendAnswer(std::exchange(cfm, NewAnswer<IpRfpInfoCfm>(request.requester)), request.requester,
               request.answer);
  }
  cfm->last = true;
  SendAnswer(std::move(cfm), request.requester, request.answer);
}

void OnNeighboursReq(const Signal& signal) {
  const auto* request = signal.As<IpRfpNumberReq>();
  if (!request) return;
  IpRfpRecord* record = FindSlot(request->rfp);
  if (!record || !record->up()) return RfpRequestReply(request->requester, request->rfp);
  const uint32_t id = pending.next_id++;
  pending.to_one[id] = {request->requester, request->rfp, StartReplyTimer(RFP_REQUEST_TIMER, id)};
  IpRfpSendMessage(*record, kListNeighbours, ListNeighbours(id).base);
}

void OnRequestTimeout(uint32_t id) {
  const auto node = pending.to_one.extract(id);
  LogMessage(kLogDebug, "RfpRequestGet: Context:%u RfpRequest:%p", id,
             node ? static_cast<const void*>(&node.mapped()) : nullptr);
  LogMessage(kLogDebug, "RFP_REQUEST_TIMER context:%u", id);
  if (node) RfpRequestReply(node.mapped().requester, node.mapped().rfp);
}

void OnListNeighboursReply(IpRfpRecord& record, ByteView body) {
  const auto reply = Receive(rfp__list_neighbours_reply__unpack, body, "LIST_NEIGHBOURS_REPLY",
                             [](const auto& m) { return m.has_context; });
  if (!reply) return;
  const auto single = pending.to_one.find(reply->context);
  if (single != pending.to_one.end() && single->second.rfp == record.number()) {
    RfpRequestReply(single->second.requester, record.number(), NeighboursOf(*reply, kMaxNeighboursInSignal));
    pending.to_one.erase(single);
    return;
  }
  TakeReply(reply->context, record, [&](IpRfpInfoEntry& entry) {
    const std::vector<RfpNeighbour> neighbours = NeighboursOf(*reply, entry.neighbours.size());
    entry.neighbour_count = neighbours.size();
    std::copy(neighbours.begin(), neighbours.end(), entry.neighbours.begin());
  });
}

void OnStatCfm(IpRfpRecord& record, ByteView body) {
  const auto cfm = Receive(rfp__stat_cfm__unpack, body, "STAT_CFM", [](const auto& m) {
    return m.has_context && m.has_uptime && m.has_active && m.has_max_active && m.has_released &&
           m.has_times_busy && m.has_sync_source_changed && m.has_sync_lost && m.has_sync_time_lost &&
           m.has_sync_time_ok;
  });
  if (cfm)
    TakeReply(cfm->context, record, [&](IpRfpInfoEntry& entry) { entry.statistics = StatBlockOf(*cfm); });
}

void DropPendingRequests() { pending = {}; }

}  // namespace ip_rfp
