// Counts the token's rounds. When it has stopped, the master stops and starts it in turn.
#include "qif/shelves/links.h"

namespace shelves {
namespace {

constexpr auto kWatchInterval = 2s;
constexpr uint32_t kThousand = 1000;

struct TokenWatch {
  Timer timer;
  uint32_t previous = 0;  // zero after a stand, because a token that is started again counts from there
  uint32_t last_seen = 0;
  bool moved = false;
  bool stopped_by_us = false;
  uint32_t thousands = 0;
  uint32_t units = 0;
} watch;

void AddRounds(uint32_t rounds) {
  watch.thousands += rounds / kThousand;
  watch.units += rounds % kThousand;
  if (watch.units > kThousand) {
    watch.units -= kThousand;
    ++watch.thousands;
  }
  links.counters.token_thousands = watch.thousands;
  links.counters.token_units = static_cast<uint16_t>(watch.units);
}

void KickToken() {
  watch.stopped_by_us = !watch.stopped_by_us;
  if (watch.stopped_by_us) return StopToken();
  StartToken();
  ++links.counters.token_restarts;
}

}  // namespace

void StartTokenWatch() {
  if (watch.timer) return;
  watch.timer = NewTimer(MULTI_LINK_PROCESS_ID, kTokenWatchTimer);
  StartTimer(watch.timer, kWatchInterval);
}

void OnTokenWatch() {
  if (links.solo()) return;
  StartTimer(watch.timer);
  const std::optional<uint32_t> count = ReadTokenCount();
  if (!count) return;
  AddRounds(*count - watch.previous);
  watch.moved = *count != std::exchange(watch.last_seen, *count);
  const bool running = *count != watch.previous;
  watch.previous = running ? *count : 0;
  if (running) return;
  if (links.shelf_no == kMasterShelf) KickToken();
  LogMessage(kLogInfo, "Token is not running shelf: %d token: %d", links.shelf_no, watch.thousands);
}

bool TokenMoved() { return watch.moved; }

}  // namespace shelves
