// Timers on the monotonic clock. A Timer is an owning handle: once it is stopped, restarted or dropped,
// its earlier run never reaches anyone.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

#include "lib/qsf/signal_header.h"

using namespace std::chrono_literals;

// What a process receives when a timer from NewTimer runs out. The subevent is the timer id.
struct TimerExpiry {
  static constexpr Event kEvent = TIMEOUT_EVENT;

  SignalHeader header;
  Spare<8> spare;
  be32 context;
  Spare<16> spare_after;
};
static_assert(sizeof(TimerExpiry) == 64);

namespace qsf {
struct TimerRecord;
}

class Timer {
 public:
  Timer() = default;
  explicit Timer(std::shared_ptr<qsf::TimerRecord> record) : record_(std::move(record)) {}
  Timer(Timer&&) = default;
  Timer& operator=(Timer&& other) noexcept;
  ~Timer();

  explicit operator bool() const { return record_ != nullptr; }

  // What the expiry carries in its header's `Address`.
  void set_address(uint32_t address);

  qsf::TimerRecord* record() const { return record_.get(); }

 private:
  std::shared_ptr<qsf::TimerRecord> record_;
};

// A stopped timer that sends `process` a TimerExpiry. The context is an id to look a record up by.
[[nodiscard]] Timer NewTimer(ProcessId process, uint8_t timer_id, uint32_t context = 0);

// A timer that calls back instead, started at once unless `interval` is zero. The callback may restart or
// drop its own timer.
[[nodiscard]] Timer NewTimeout(std::function<void()> callback, std::chrono::milliseconds interval = 0ms);

// Starts or restarts the timer. Zero means the interval that it was last started with.
void StartTimer(Timer& timer, std::chrono::milliseconds interval = 0ms);

// These also take an empty handle.
void SuspendTimer(Timer& timer);
void DeleteTimer(Timer& timer);
bool IsTimerRunning(const Timer& timer);
std::chrono::milliseconds GetTimerRemaining(const Timer& timer);
std::chrono::milliseconds GetTimerValue(const Timer& timer);

// How long until the program's next timer runs out; nothing when none runs.
std::optional<std::chrono::milliseconds> TimeToNextTimer();

// Any thread may read the clocks.
std::chrono::milliseconds GetClock();  // monotonic
std::chrono::milliseconds GetTime();   // since 1970
std::chrono::seconds GetLinuxUptime();
