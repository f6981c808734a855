// Telling what media resources there are and how busy they have been.
#include "lib/wire/writer.h"
#include "server/sipcall/resources/state.h"

namespace mr {
namespace {

// Sets how long a statistics request waits for the media resources before it is answered with
// whatever has come in.
constexpr auto kAnswerTimeout = 1s;
constexpr size_t kRecordsPerSignal = 40;
constexpr size_t kRoomInLaterSignals = 6080;  // enough for the 24 records that can be left

// The caller's context and reply process stay in the request, while the messages to the media
// resources and the timer carry the sequence number, so two callers that chose the same context
// are told apart. A load that no answer has filled keeps its initial values.
struct MrStatRequest {
  MrStatReq request;
  std::set<unsigned> awaited;  // media resources
  std::array<MediaResourceLoad, kMaxMediaResources> loads;
  Timer timer;
};

struct Requests {
  std::map<uint32_t, MrStatRequest> by_sequence;
  uint32_t next_sequence = 0;
} requests;

// Ends a request and sends what has come in. Because the entry is extracted first, the answer goes
// out once: a timer expiry or a STAT_CFM that comes later finds nothing. It lists the resources
// that run now, not those that were asked, so one lost since is left out and one that has not
// answered appears with an unfilled load.
void Answer(uint32_t sequence) {
  const auto node = requests.by_sequence.extract(sequence);
  if (!node) return;
  const MrStatRequest& pending = node.mapped();
  const std::vector<MediaResourceEntry*> running = RunningResources();
  // The loop also runs for first == size, because a signal with fewer than 40 records marks the
  // end. With 64 running it sends 40 and 24; with exactly 40 it sends 40 and then an empty last
  // one; with none, a single empty signal is both first and last.
  for (size_t first = 0; first <= running.size(); first += kRecordsPerSignal) {
    const size_t count = std::min(kRecordsPerSignal, running.size() - first);
    auto cfm =
        NewSignal<MrStatCfm>(first == 0 ? kRecordsPerSignal * sizeof(MrStatEntry) : kRoomInLaterSignals);
    cfm->context = pending.request.context;
    cfm->count = count;
    cfm->first = first == 0;
    cfm->last = count < kRecordsPerSignal;
    wire::Writer out{cfm.tail()};
    for (const MediaResourceEntry* entry : std::span{running}.subspan(first, count))
      out.record(entry->info).record(pending.loads[entry->number()]);
    SendSignal(std::move(cfm), pending.request.reply_process, MEDIA_RESOURCE_MANAGE_PRIMITIVE,
               pending.request.header.SubEvent + 1);
  }
}

}  // namespace

void OnStatReq(const Signal& signal) {
  const auto* request = signal.As<MrStatReq>();
  if (!request) return;
  const uint32_t sequence = requests.next_sequence++;
  MrStatRequest& pending = requests.by_sequence[sequence] = {
      .request = *request, .timer = NewTimer(MR_MANAGE_PROCESS_ID, kStatisticsTimer, sequence)};
  MediaResource__StatReq message = MEDIA_RESOURCE__STAT_REQ__INIT;
  PB_SET(message, context, sequence);
  for (MediaResourceEntry* entry : RunningResources()) {
    if (MrSendMessage(*entry, mr_link::kStatReq, message.base)) pending.awaited.insert(entry->number());
  }
  // With nobody to wait for, the answer goes out at once. Answer removes the entry that pending
  // refers to, so pending must not be used after it.
  if (pending.awaited.empty()) return Answer(sequence);
  StartTimer(pending.timer, kAnswerTimeout);
}

void OnStatCfm(MediaResourceEntry& entry, ByteView body) {
  const auto message = Receive(media_resource__stat_cfm__unpack, body, "STAT_CFM", [](const auto& m) {
    return m.has_context && m.has_uptime && m.has_active && m.has_max_active && m.has_released &&
           m.has_times_busy;
  });
  // This check has to come before the indexing, which would otherwise create an entry for an
  // answer that came too late.
  if (!message || !requests.by_sequence.contains(message->context)) return;
  MrStatRequest& pending = requests.by_sequence[message->context];
  pending.loads[entry.number()] = {.uptime = message->uptime,
                                   .active = message->active,
                                   .max_active = message->max_active,
                                   .released = message->released,
                                   .times_busy = message->times_busy,
                                   .rtp_received = message->rtp_received,
                                   .rtp_lost = message->rtp_lost,
                                   .switch_load = entry.switch_load,
                                   .max_switch_load = entry.max_switch_load};
  pending.awaited.erase(entry.number());
  if (pending.awaited.empty()) Answer(message->context);
}

// A resource whose link is lost is not struck from the awaited ones, so it is this expiry that
// ends the wait for it.
void OnStatisticsTimer(const Signal& signal) {
  if (const auto* expiry = signal.As<TimerExpiry>()) Answer(expiry->context);
}

void OnStatResetReq(const Signal&) {
  const MediaResource__StatResetReq message = MEDIA_RESOURCE__STAT_RESET_REQ__INIT;
  for (MediaResourceEntry* entry : RunningResources())
    MrSendMessage(*entry, mr_link::kStatResetReq, message.base);
}

void OnInfoReq(const Signal& signal) {
  const auto* request = signal.As<MrInfoReq>();
  if (!request) return;
  auto cfm = NewSignal<MrInfoCfm>();
  cfm->context = request->context;
  if (request->number < kMaxMediaResources) cfm->info = manager().resources[request->number].info;
  SendSignal(std::move(cfm), request->reply_process);
}

void OnLoadReq(const Signal& signal) {
  const auto* request = signal.As<MrLoadReq>();
  if (!request) return;
  auto cfm = NewSignal<MrLoadCfm>();
  cfm->context = request->context;
  for (const MediaResourceEntry& entry : manager().resources) {
    // Disconnected and starting ones count as not running; an unused slot counts in neither.
    if (entry.info.state != kUnused) ++(entry.running() ? cfm->running : cfm->not_running);
  }
  SendSignal(std::move(cfm), request->reply_process);
}

}  // namespace mr
