// The voice frames that another machine sends on its own clock, waiting for this board's ticks to take them,
// one each, in order. A board that its host has kept waiting catches up its ticks at once, up to a second of
// them as its server does; those ticks take the frames that were sent meanwhile, which are late only by as
// much as the board is behind itself. A board that keeps time keeps only a few, enough for the jitter of two
// machines' ticks, and loses the oldest, so that the delay stays short.
#pragma once

#include <algorithm>
#include <deque>
#include <optional>

#include "host/board/models/time_slots.h"
#include "host/kernel/kernel.h"
#include "lib/qsf/timer.h"

namespace board {

// How many frame periods the tick that runs now is behind the owner's clock, rounded up.
inline size_t TicksBehind() {
  const auto behind = std::max(GetClock() - kernel::ClockTime(), std::chrono::milliseconds{0});
  return static_cast<size_t>((behind + kFramePeriod - std::chrono::milliseconds{1}) / kFramePeriod);
}

template <typename Frame>
class FrameQueue {
 public:
  static constexpr std::chrono::milliseconds kLongestCatchUp{1000};
  static constexpr size_t kMostFramesBehind = kLongestCatchUp / kFramePeriod;

  explicit FrameQueue(size_t kept_on_time) : kept_on_time_(kept_on_time) {}

  bool empty() const { return frames_.empty(); }
  size_t size() const { return frames_.size(); }
  void clear() { frames_.clear(); }

  void Push(Frame frame) {
    frames_.push_back(std::move(frame));
    if (frames_.size() > kept_on_time_ + kMostFramesBehind) frames_.pop_front();
  }

  // The frame of this tick, after those that it is too late for; none when none has come.
  std::optional<Frame> Take() {
    const size_t kept = kept_on_time_ + std::min(TicksBehind(), kMostFramesBehind);
    while (frames_.size() > kept) frames_.pop_front();
    if (frames_.empty()) return std::nullopt;
    Frame frame = std::move(frames_.front());
    frames_.pop_front();
    return frame;
  }

 private:
  size_t kept_on_time_;
  std::deque<Frame> frames_;
};

}  // namespace board
