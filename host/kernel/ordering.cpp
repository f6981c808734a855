// The board's processor is weakly ordered: a task's stores reach another CPU late and in any order until the
// task releases them (a release store, a lock or semaphore given back, a sleep). On one CPU that never shows,
// so a buffer that a task copied in from user space is kept as its own until it releases it, and a model that
// takes such a buffer from another context first panics.
#include <map>

#include "host/kernel/internal.h"

namespace kernel {
namespace {

struct Store {
  size_t size;
  const void* context;
};

std::map<const char*, Store> unreleased;  // by start

}  // namespace

void RecordStore(const void* to, size_t size) {
  const void* context = Context();
  if (!context || size == 0) return;
  ForgetStores(to, size);
  unreleased[static_cast<const char*>(to)] = {size, context};
}

void ForgetStores(const void* start, size_t size) {
  const auto* first = static_cast<const char*>(start);
  auto at = unreleased.lower_bound(first);
  if (at != unreleased.begin() && std::prev(at)->first + std::prev(at)->second.size > first) --at;
  while (at != unreleased.end() && at->first < first + size) at = unreleased.erase(at);
}

void StoresOutliveTask(const void* task) {
  static const char ended = 0;  // no task that comes later at the same address takes them for its own
  for (auto& [at, store] : unreleased) {
    if (store.context == task) store.context = &ended;
  }
}

void CheckReleased(const void* start, size_t size) {
  const auto* first = static_cast<const char*>(start);
  const void* context = Context();
  for (const auto& [at, store] : unreleased) {
    if (at < first + size && first < at + store.size && store.context != context)
      panic("a buffer is taken on another CPU before the task that filled it has released it");
  }
}

}  // namespace kernel

void kernel_release(void) {
  const void* context = kernel::Context();
  std::erase_if(kernel::unreleased, [&](const auto& entry) { return entry.second.context == context; });
}
