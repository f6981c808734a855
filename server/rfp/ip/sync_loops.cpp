/*
 * Walks depth-first from each base station of a range to the stations it follows, and logs a chain
 * that returns to a station still on the path. The sources come from all slots, even outside the
 * range. One Search serves the whole call: its marks stay from start to start, so a station is
 * expanded only once, while the path is cleared for each start.
 */
#include "server/rfp/ip/sync_loops.h"

#include "lib/qsf/text.h"
#include "server/core/trace.h"
#include "server/rfp/ip/records.h"

namespace ip_rfp {
namespace {

constexpr size_t kMaxPathLength = 255;

struct Search {
  enum Mark : uint8_t { kUnvisited, kOnPath, kDone };

  std::array<Mark, kRfpCount> marks{};
  std::string path;  // from the base station that was met twice back to the first
};

bool HasOwnTiming(const IpRfpRecord& record) {
  const RfpRecordImage& image = record.image;
  if (!record.syncs_by_radio()) return true;
  return !image.auto_sync_master && image.primary_sync_rpn == image.rpn &&
         image.secondary_sync_rpn == image.rpn;
}

bool Follows(const RfpRecordImage& follower, const RfpRecordImage& source) {
  if (source.state <= kIpRfpDisabled || source.cluster != follower.cluster) return false;
  // An automatic follower is judged by the station it is locked to now, any other by its two
  // configured RPNs.
  if (follower.auto_sync_master) return follower.link_info != kNoSync && follower.locked_to_rpn == source.rpn;
  return source.rpn == follower.primary_sync_rpn || source.rpn == follower.secondary_sync_rpn;
}

bool SyncLoopCheck(Search& search, const IpRfpRecord& record) {
  Search::Mark& mark = search.marks[record.number()];
  bool loop = mark == Search::kOnPath;
  if (mark == Search::kUnvisited && !HasOwnTiming(record)) {
    mark = Search::kOnPath;
    for (const IpRfpRecord& source : AllSlots()) {
      loop = Follows(record.image, source.image) && SyncLoopCheck(search, source);
      if (loop) break;
    }
  }
  mark = Search::kDone;
  // Numbers are added while the recursion unwinds. If 3 follows 7 and 7 follows 3, a start at 3
  // gives "-3-7-3"; a start at 1, which follows 3, gives "-3-7-3-1".
  if (loop) search.path += Format("-%u%s", record.number(), record.image.auto_sync_master ? "(auto)" : "");
  return loop;
}

}  // namespace

bool DetectSyncLoops(RfpNo first, RfpNo last) {
  Search search;
  bool none = true;
  for (const IpRfpRecord& record : Slots(first, last)) {
    search.path.clear();
    if (!record.in_use() || !SyncLoopCheck(search, record)) continue;
    none = false;
    const std::string path = search.path.substr(0, kMaxPathLength);
    LogRfp(kLogWarning, record, "Sync loop detected %s", path.c_str());
    TracePrint(2, " ", "Possible Sync-Loop detected for RFP No:%03u (%03Xh):  %s \n", record.number(),
               record.number(), path.c_str());
  }
  return none;
}

}  // namespace ip_rfp
