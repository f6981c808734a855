// Running timers are kept in order of their deadlines. An expiry is made only at the moment it is delivered,
// ahead of all queued signals, so there is never one in a queue to take back.
#include "lib/qsf/timer.h"

#include <map>

#include "lib/platform/clock.h"
#include "lib/qsf/internal.h"
#include "lib/qsf/qsf.h"

using std::chrono::milliseconds;

namespace qsf {

// Timers with the same deadline run in the order they were started.
using Schedule = std::multimap<milliseconds, TimerRecord*>;

struct TimerRecord : std::enable_shared_from_this<TimerRecord> {
  ProcessId process = 0;
  uint8_t id = 0;
  uint32_t context = 0;
  uint32_t address = UINT32_MAX;
  std::function<void()> callback;

  milliseconds interval{};
  uint64_t started_in_pass = 0;
  std::optional<Schedule::iterator> place;  // while it runs
};

}  // namespace qsf

namespace {

using qsf::TimerRecord;

constexpr milliseconds kLongestInterval = 31 * 24h;
constexpr milliseconds kIntervalInPlaceOfABadOne = 10s;

struct Timers {
  qsf::Schedule schedule;
  uint64_t pass = 0;
};

Timers& timers() { return qsf::Immortal<Timers>(); }

void Stop(TimerRecord& timer) {
  if (timer.place) timers().schedule.erase(*timer.place);
  timer.place.reset();
}

milliseconds CheckedInterval(const TimerRecord& timer, milliseconds asked) {
  if (asked > kLongestInterval || asked < 0ms) {
    LogMessage(kLogCritical,
               "StartTimer: Error: Timer %d for process %d is started with an interval of %lld ms", timer.id,
               timer.process, static_cast<long long>(asked.count()));
    return kIntervalInPlaceOfABadOne;
  }
  if (asked == 0ms && timer.interval == 0ms) {
    LogMessage(kLogCritical, "StartTimer: Error: Timer %d for process %d is started with a zero interval",
               timer.id, timer.process);
  }
  return asked == 0ms ? timer.interval : asked;
}

void SendExpiry(const TimerRecord& timer) {
  auto expiry = NewSignal<TimerExpiry>();
  expiry->header.DstProcessId = expiry->header.SrcProcessId = timer.process;
  expiry->header.Event = TIMEOUT_EVENT;
  expiry->header.SubEvent = timer.id;
  expiry->header.Address = timer.address;
  expiry->context = timer.context;
  qsf::Dispatch(std::move(expiry));
}

void RunCallback(const TimerRecord& timer) {
  qsf::HandlerWatch watch;
  timer.callback();
  if (const auto overrun = watch.Overrun(); overrun > 0ms) {
    LogMessage(watch.log_level(), "A timeout of process %u took %d ms", timer.process,
               static_cast<int>(overrun.count()));
  }
}

}  // namespace

Timer& Timer::operator=(Timer&& other) noexcept {
  if (this == &other) return *this;
  SuspendTimer(*this);
  record_ = std::move(other.record_);
  return *this;
}

Timer::~Timer() { SuspendTimer(*this); }

void Timer::set_address(uint32_t address) {
  if (record_) record_->address = address;
}

Timer NewTimer(ProcessId process, uint8_t timer_id, uint32_t context) {
  auto record = std::make_shared<TimerRecord>();
  record->process = process;
  record->id = timer_id;
  record->context = context;
  return Timer{std::move(record)};
}

Timer NewTimeout(std::function<void()> callback, milliseconds interval) {
  Timer timer = NewTimer(CurrentProcess(), 0);
  timer.record()->callback = std::move(callback);
  if (interval != 0ms) StartTimer(timer, interval);
  return timer;
}

void StartTimer(Timer& timer, milliseconds interval) {
  if (!timer) return LogMessage(kLogCritical, "StartTimer: process %u has no such timer", CurrentProcess());
  TimerRecord& record = *timer.record();
  Stop(record);
  record.interval = CheckedInterval(record, interval);
  record.started_in_pass = timers().pass;
  record.place = timers().schedule.emplace(GetClock() + record.interval, &record);
}

void SuspendTimer(Timer& timer) {
  if (timer) Stop(*timer.record());
}

void DeleteTimer(Timer& timer) { timer = {}; }

bool IsTimerRunning(const Timer& timer) { return timer && timer.record()->place.has_value(); }

milliseconds GetTimerRemaining(const Timer& timer) {
  if (!timer) return 0ms;
  const auto& place = timer.record()->place;
  return place ? std::max((*place)->first - GetClock(), 0ms) : 0ms;
}

milliseconds GetTimerValue(const Timer& timer) { return timer ? timer.record()->interval : 0ms; }

std::optional<milliseconds> TimeToNextTimer() {
  if (timers().schedule.empty()) return std::nullopt;
  return std::max(timers().schedule.begin()->first - GetClock(), 0ms);
}

milliseconds GetClock() { return platform::MonotonicNow(); }

milliseconds GetTime() { return platform::WallNow(); }

std::chrono::seconds GetLinuxUptime() { return std::chrono::duration_cast<std::chrono::seconds>(GetClock()); }

bool qsf::RunDueTimers() {
  const Schedule& schedule = timers().schedule;
  if (schedule.empty()) return false;

  // A timer started during this pass waits for the next, or one without an interval would hold the loop.
  const uint64_t pass = ++timers().pass;
  const milliseconds now = GetClock();
  bool ran = false;
  while (!schedule.empty() && schedule.begin()->first <= now &&
         schedule.begin()->second->started_in_pass < pass) {
    const auto timer = schedule.begin()->second->shared_from_this();  // its owner may drop it meanwhile
    const ProcessScope scope{timer->process};
    Stop(*timer);
    timer->callback ? RunCallback(*timer) : SendExpiry(*timer);
    ran = true;
  }
  return ran;
}
