/*
 * Turns an EMD request into a question to the media-resource manager and gathers its reply, which
 * may come in several confirmations. Each request gets a context number under which its client and
 * the cards received so far wait in a map. The confirmation marked as last sends the answer and
 * removes the query. If it does not come in time, the timeout answers with the cards that have
 * arrived, possibly none, and confirmations after that find no query and are ignored.
 */
#include "server/core/statistics/media_resources.h"

#include <map>

#include "lib/qsf/qsf.h"
#include "lib/qsf/text.h"
#include "proto/emd/statistics.h"
#include "proto/signal/mr_statistics.h"

namespace core {
namespace {

// The manager itself waits one second for its media resources.
constexpr auto kPatience = 3s;

struct CardListHead {
  le16 count;
  Spare<1> spare;
};

struct CardRecord {
  uint8_t shelf;
  uint8_t slot;
  le16 active;
  le16 max_active;
  le32 finished;
  le32 uptime;
  FixedText<5> load;
  FixedText<5> max_load;
  FixedText<5> rtp_loss;
};
// The record goes out as it lies in memory, so padding would shift the fields: 1 + 1 + 2 + 2 + 4 +
// 4 + 3 * 5 = 29.
static_assert(sizeof(CardRecord) == 29);

// As many whole records as fit in one EMD payload behind the head.
constexpr size_t kMaxCards = (kMaxEmdPayload - sizeof(CardListHead)) / sizeof(CardRecord);

struct Query {
  EmdOrigin client;
  std::vector<CardRecord> cards;
  Timer timeout;
};

std::map<uint32_t, Query> queries;  // by the context of their request
uint32_t last_context = 0;

// At most four characters.
std::string Percent(double fraction) {
  constexpr double kHighest = 999;
  const double percent = fraction > 0 ? std::min(100 * fraction, kHighest) : 0;
  // From 9.95 on, one decimal would round to 10.0% and take five characters. So 0.099 gives 9.9%,
  // 0.0996 gives 10%, and the cap holds the rest to 999%.
  return percent < 9.95 ? Format("%.1f%%", percent) : Format("%.0f%%", percent);
}

CardRecord RecordOf(const MrStatEntry& entry) {
  const MediaResourceLoad& load = entry.load;
  CardRecord card{.shelf = entry.info.serial.data()[0],
                  .slot = entry.info.serial.data()[1],
                  .active = static_cast<uint16_t>(load.active),
                  .max_active = static_cast<uint16_t>(load.max_active),
                  .finished = load.released.value(),
                  .uptime = load.uptime.value()};
  card.load = Percent(load.switch_load);
  card.max_load = Percent(load.max_switch_load);
  // The sum is made in double, where it cannot wrap. With 990 packets received and 10 lost the
  // loss is 1.0%; without packets it is 0 and nothing is divided.
  const double packets = static_cast<double>(load.rtp_received) + load.rtp_lost;
  card.rtp_loss = Percent(packets > 0 ? load.rtp_lost / packets : 0);
  return card;
}

// The context must still be in the map, as at() throws otherwise. The query is erased last because
// the loop and the client are read from it by reference.
void Answer(uint32_t context) {
  const Query& query = queries.at(context);
  wire::Writer out;
  out.record(CardListHead{.count = static_cast<uint16_t>(query.cards.size())});
  for (const CardRecord& card : query.cards) out.record(card);
  SendEmd(query.client, EMD_FROM_STATISTICS, StatisticEvent, STAT_MEDIA_RESOURCES_req + 1, out.view());
  queries.erase(context);
}

void OnTimeout(uint32_t context) {
  LogMessage(kLogWarning, "No statistics from the media-resource manager");
  Answer(context);
}

}  // namespace

void AskMediaResourceStatistics(const EmdMessage& request) {
  const uint32_t context = ++last_context;
  // Stored before the question is sent, so that a confirmation finds its query. The callback
  // captures the number, not a reference to the entry.
  queries[context] = {.client = request.origin,
                      .timeout = NewTimeout([context] { OnTimeout(context); }, kPatience)};
  auto ask = NewSignal<MrStatReq>();
  ask->context = context;
  ask->reply_process = STATISTICS_PROCESS_ID;
  SendSignal(std::move(ask), MR_MANAGE_PROCESS_ID, MEDIA_RESOURCE_MANAGE_PRIMITIVE,
             MR_STAT_FOR_STATISTICS_req);
}

void OnMediaResourceStatistics(const Signal& signal) {
  const auto* cfm = signal.As<MrStatCfm>();
  if (!cfm) return;
  const auto query = queries.find(cfm->context);
  if (query == queries.end()) return;
  std::vector<CardRecord>& cards = query->second.cards;
  wire::Reader in{signal.Tail<MrStatCfm>()};
  // Ends at the announced count, at a full payload or at the first entry that cannot be read
  // whole; the cards before it are kept.
  for (uint32_t i = 0; i < cfm->count && cards.size() < kMaxCards; ++i) {
    const auto entry = in.record<MrStatEntry>();
    if (!in.ok()) break;
    cards.push_back(RecordOf(entry));
  }
  // Holds even when the loop stopped early, so the client need not wait for the timeout.
  if (cfm->last) Answer(cfm->context);
}

}  // namespace core
