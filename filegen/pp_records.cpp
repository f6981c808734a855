#include <array>

#include "filegen/filegen.h"

namespace filegen {
namespace {

std::array<std::unique_ptr<PpRecord>, kMaxPpid + 1> pp_records;

}  // namespace

PpRecord* GetPpRecord(uint32_t ppid) { return ppid <= kMaxPpid ? pp_records[ppid].get() : nullptr; }

PpRecord* GetOrCreatePpRecord(uint32_t ppid) {
  if (ppid > kMaxPpid) return nullptr;
  if (!pp_records[ppid]) pp_records[ppid] = std::make_unique<PpRecord>();
  return pp_records[ppid].get();
}

// At start-up nothing is held yet.
void ForgetPpRecords() {
  for (auto& record : pp_records) record.reset();
}

void FreePpRecords() {
  for (auto& record : pp_records) record.reset();
}

}  // namespace filegen
