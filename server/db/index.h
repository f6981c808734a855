// Finds the id, from 1 to kMaxUsers, that has a key. It is two flat arrays rather than a standard hash table,
// whose scattered nodes make a look-up in a full database miss the processor's caches several times over.
#pragma once

#include <functional>
#include <utility>
#include <vector>

#include "proto/subscriber.h"

namespace db {

// `View` is what a key is looked up by. No two ids may have the same key.
template <typename Key, typename View = Key>
class Index {
 public:
  // 0 when there is none.
  uint16_t Find(View key) const { return slots_[SlotOf(key)]; }

  void Add(View key, int id) {
    keys_[id] = key;
    slots_[SlotOf(key)] = static_cast<uint16_t>(id);
  }

  void Remove(View key) {
    size_t slot = SlotOf(key);
    if (std::exchange(slots_[slot], 0) == 0) return;
    // Those behind the gap may have stepped over it, so they look for their slots again.
    for (slot = Next(slot); slots_[slot] != 0; slot = Next(slot)) {
      const uint16_t id = std::exchange(slots_[slot], 0);
      slots_[SlotOf(keys_[id])] = id;
    }
  }

 private:
  static constexpr int kSlotBits = 16;  // so that a key is nearly always in the first slot tried
  static constexpr size_t kSlots = size_t{1} << kSlotBits;
  static constexpr uint64_t kGoldenRatio = 0x9E3779B97F4A7C15;  // spreads numbers, which hash to themselves

  static size_t Next(size_t slot) { return (slot + 1) % kSlots; }

  // The slot that has the key, or the free one where it would go.
  size_t SlotOf(View key) const {
    auto slot = static_cast<size_t>(std::hash<View>{}(key)*kGoldenRatio >> (64 - kSlotBits));
    while (slots_[slot] != 0 && keys_[slots_[slot]] != key) slot = Next(slot);
    return slot;
  }

  std::vector<uint16_t> slots_ = std::vector<uint16_t>(kSlots);
  std::vector<Key> keys_ = std::vector<Key>(kMaxUsers + 1);
};

}  // namespace db
