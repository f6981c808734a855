// Lists and FIFOs that two contexts change (an interrupt or timer, a kernel thread, a work item, a file's
// caller) must be guarded by a lock that all of them hold. On one CPU a missing lock never shows, and masking
// interrupts looks like one, so each change is checked as it would be on many: data that one context alone
// has touched is its own, and from the second context on, the locks held at every change are intersected.
// Shared data with no lock left in common is a race, and panics.
#include <algorithm>
#include <map>
#include <utility>
#include <vector>

#include "host/kernel/api/containers.h"
#include "host/kernel/internal.h"

namespace kernel {
namespace {

struct Sharing {
  const void* owner;  // the only context so far, while `shared` is false
  bool shared = false;
  std::vector<const void*> locks;  // held at every change since it became shared
};

std::map<const void*, Sharing> data;

}  // namespace

void ForgetShared(const void* start, size_t size) {
  const auto* first = static_cast<const char*>(start);
  data.erase(data.lower_bound(first), data.lower_bound(first + size));
}

}  // namespace kernel

void kernel_shared_new(const void* item) { kernel::data.erase(item); }

void kernel_shared_change(const void* item, const char* what) {
  const void* context = kernel::Context();
  const auto held = kernel::LocksHeld();
  auto [entry, first] = kernel::data.try_emplace(item, kernel::Sharing{.owner = context});
  kernel::Sharing& sharing = entry->second;
  if (first || (!sharing.shared && sharing.owner == context)) return;
  if (!std::exchange(sharing.shared, true)) {
    sharing.locks.assign(held.begin(), held.end());
  } else {
    std::erase_if(sharing.locks,
                  [&](const void* lock) { return std::ranges::find(held, lock) == held.end(); });
  }
  if (sharing.locks.empty()) {
    panic("a %s that two contexts change is changed without a lock that all of them take", what);
  }
}
