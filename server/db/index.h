// Finds the id, from 1 to kMaxUsers, that has a key. It is one flat array of slots rather than a standard
// hash table, whose scattered nodes make a look-up in a full database miss the processor's caches several
// times over. A slot holds its key, or the start of a text, beside the id, so that a look-up nearly always
// reads one slot.
#pragma once

#include <algorithm>
#include <functional>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "proto/subscriber.h"

namespace db {

// `View` is what a key is looked up by. No two ids may have the same key.
template <typename Key, typename View = Key>
class Index {
 public:
  // 0 when there is none.
  uint16_t Find(View key) const { return slots_[SlotOf(key)].id; }

  void Add(View key, int id) {
    if constexpr (kText) keys_[id] = key;
    slots_[SlotOf(key)] = SlotFor(key, id);
  }

  void Remove(View key) {
    size_t slot = SlotOf(key);
    if (std::exchange(slots_[slot], Slot{}).id == 0) return;
    // Those behind the gap may have stepped over it, so they look for their slots again.
    for (slot = Next(slot); slots_[slot].id != 0; slot = Next(slot)) {
      const Slot moved = std::exchange(slots_[slot], Slot{});
      slots_[SlotOf(KeyOf(moved))] = moved;
    }
  }

 private:
  static constexpr bool kText = std::is_same_v<View, std::string_view>;

  // A text that is longer than its head is told apart by its head first, and then by the whole of it.
  struct TextSlot {
    static constexpr size_t kHead = 13;
    static constexpr uint8_t kLonger = kHead + 1;  // the size of every text longer than its head

    uint16_t id = 0;
    uint8_t size = 0;
    char head[kHead] = {};
  };
  struct NumberSlot {
    Key key{};
    uint16_t id = 0;
  };
  using Slot = std::conditional_t<kText, TextSlot, NumberSlot>;

  // A quarter full at most, so that a key is nearly always in the first slot tried or in the next one, which
  // is mostly in the same cache line.
  static constexpr int kSlotBits = 14;
  static constexpr size_t kSlots = size_t{1} << kSlotBits;
  static_assert(kSlots >= 4 * kMaxUsers);
  static constexpr uint64_t kGoldenRatio = 0x9E3779B97F4A7C15;  // spreads numbers, which hash to themselves

  static size_t Next(size_t slot) { return (slot + 1) % kSlots; }

  static Slot SlotFor(View key, int id) {
    Slot slot;
    slot.id = static_cast<uint16_t>(id);
    if constexpr (kText) {
      slot.size = static_cast<uint8_t>(std::min<size_t>(key.size(), Slot::kLonger));
      key.copy(slot.head, Slot::kHead);
    } else {
      slot.key = key;
    }
    return slot;
  }

  View KeyOf(const Slot& slot) const {
    if constexpr (kText) {
      return keys_[slot.id];
    } else {
      return slot.key;
    }
  }

  bool Holds(const Slot& slot, View key) const {
    if constexpr (kText) {
      if (key.size() <= Slot::kHead)
        return slot.size == key.size() && std::string_view(slot.head, key.size()) == key;
      return slot.size == Slot::kLonger &&
             std::string_view(slot.head, Slot::kHead) == key.substr(0, Slot::kHead) && keys_[slot.id] == key;
    } else {
      return slot.key == key;
    }
  }

  // The slot that has the key, or the free one where it would go.
  size_t SlotOf(View key) const {
    auto slot = static_cast<size_t>(std::hash<View>{}(key)*kGoldenRatio >> (64 - kSlotBits));
    while (slots_[slot].id != 0 && !Holds(slots_[slot], key)) slot = Next(slot);
    return slot;
  }

  std::vector<Slot> slots_ = std::vector<Slot>(kSlots);
  std::vector<Key> keys_ = std::vector<Key>(kText ? kMaxUsers + 1 : 0);  // of texts, by id
};

}  // namespace db
