// The ring in shared memory through which a program hands its log records to the log daemon without a
// system call for each. One writer at a time (the threads of a program take turns) and one reader, the
// daemon.
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>

#include "lib/wire/bytes.h"

namespace qsf {

// Room for the records of a burst that the daemon has not yet taken; a record that finds no room is lost.
inline constexpr size_t kLogRingSize = 256 << 10;

// Both sides are programs of one machine, so the words are native and shared as atomics.
struct LogRingControl {
  alignas(64) std::atomic<uint64_t> head;  // bytes ever written; only the writer moves it
  alignas(64) std::atomic<uint64_t> tail;  // bytes ever taken; only the daemon moves it
  std::atomic<uint32_t> asleep;            // the daemon takes records again only when woken
  std::atomic<uint32_t> lost;              // records that found the ring full
  std::atomic<int64_t> passed_at;  // the daemon's latest pass, in nanoseconds of the host's steady clock
};
static_assert(std::atomic<uint64_t>::is_always_lock_free && std::atomic<int64_t>::is_always_lock_free);

// Nanoseconds of the host's own steady clock, which no jump of the programs' clock moves.
inline int64_t LogRingClock() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// The control block has a page of its own and the records follow.
inline constexpr size_t kLogRingControlSize = 4096;
inline constexpr size_t kLogRingMapSize = kLogRingControlSize + kLogRingSize;
static_assert(sizeof(LogRingControl) <= kLogRingControlSize);

class LogRing {
 public:
  // `memory` is a mapping of kLogRingMapSize bytes.
  explicit LogRing(void* memory)
      : control_(*static_cast<LogRingControl*>(memory)),
        records_(static_cast<uint8_t*>(memory) + kLogRingControlSize) {}

  LogRingControl& control() const { return control_; }

  // The writer's side: one record of the two pieces. False, and counted as lost, when there is no room.
  bool Put(ByteView first, ByteView second) const;
  // The bytes that the daemon has yet to take, as the writer sees them.
  uint64_t Filled() const {
    return control_.head.load(std::memory_order_relaxed) - control_.tail.load(std::memory_order_relaxed);
  }

  // The daemon's side: each record written so far, in order, and then their room back. False when the
  // ring's words make no sense; the records before the fault have been taken.
  bool Take(const std::function<void(ByteView)>& take) const;

  bool Empty() const;

 private:
  LogRingControl& control_;
  uint8_t* records_;
};

}  // namespace qsf
