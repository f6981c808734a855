// The passing of time: jiffies, the drivers' timers and the models' clocks.
#include <algorithm>
#include <list>
#include <vector>

#include "host/kernel/hardware.h"
#include "host/kernel/internal.h"
#include "host/kernel/kernel.h"

unsigned long jiffies = 0;

namespace kernel {
namespace {

using std::chrono::milliseconds;

static_assert(kTick * HZ == std::chrono::seconds{1});

struct Clock {
  milliseconds period;
  milliseconds due;
  std::function<void()> tick;
};

struct PendingTimer {
  timer_list* timer;
  milliseconds due;
  bool started = false;  // on another CPU; deleting it no longer stops it
};

milliseconds now{0};
milliseconds origin{0};  // on the owner's clock, where the kernel's time 0 falls
std::list<Clock> clocks;
std::vector<PendingTimer> timers;  // the earliest first
bool start_elsewhere = false;

void SetTime(milliseconds time) {
  now = time;
  jiffies = now / kTick;
}

void RunWhatIsDue() {
  for (Clock& clock : clocks) {
    if (clock.due > now) continue;
    clock.due = now + clock.period;
    clock.tick();
  }
  while (!timers.empty() && timers.front().due <= now) {
    timer_list* timer = timers.front().timer;
    timers.erase(timers.begin());
    RunAtomically([timer] { timer->function(timer); });
  }
  Run();
}

}  // namespace

void AddClock(milliseconds period, std::function<void()> tick) {
  clocks.push_back({period, now + period, std::move(tick)});
}

void RemoveClocks() { clocks.clear(); }

void SetTimersStartElsewhere(bool on) { start_elsewhere = on; }

milliseconds TimeToNextEvent() {
  milliseconds next = timers.empty() ? now + std::chrono::hours{1} : timers.front().due;
  for (const Clock& clock : clocks) next = std::min(next, clock.due);
  return std::max(next - now, milliseconds{0});
}

void Advance(milliseconds distance) {
  const milliseconds end = now + distance;
  Run();
  for (milliseconds next; (next = now + TimeToNextEvent()) <= end;) {
    SetTime(next);
    RunWhatIsDue();
  }
  SetTime(end);
}

void Skip(milliseconds distance) { SetTime(now + distance); }

void SetClockTime(milliseconds clock) { origin = clock - now; }

milliseconds ClockTime() { return origin + now; }

}  // namespace kernel

using kernel::timers;

int timer_pending(const timer_list* timer) {
  return std::ranges::any_of(
      timers, [timer](const auto& pending) { return pending.timer == timer && !pending.started; });
}

int del_timer(timer_list* timer) {
  for (kernel::PendingTimer& pending : timers) {
    if (pending.timer == timer && pending.due <= kernel::now && kernel::start_elsewhere)
      pending.started = true;
  }
  return std::erase_if(
             timers, [timer](const auto& pending) { return pending.timer == timer && !pending.started; }) > 0;
}

// Waiting for a handler that takes a spinlock which the caller holds would never end; which locks a handler
// takes is not known here, so any spinlock held is refused.
int del_timer_sync(timer_list* timer) {
  if (kernel::LockedOrMasked()) panic("del_timer_sync waits for a timer's handler under a spinlock");
  const bool started = std::ranges::any_of(
      timers, [timer](const auto& pending) { return pending.timer == timer && pending.started; });
  const int was_pending = std::erase_if(timers, [timer](const auto& pending) {
                            return pending.timer == timer && !pending.started;
                          }) > 0;
  if (started) {
    std::erase_if(timers, [timer](const auto& pending) { return pending.timer == timer; });
    kernel::RunAtomically([timer] { timer->function(timer); });
  }
  return was_pending;
}

// A time that has passed means the next tick.
int mod_timer(timer_list* timer, unsigned long expires) {
  const int was_pending = del_timer(timer);
  timer->expires = expires;
  const std::chrono::milliseconds due = static_cast<long>(std::max(expires, jiffies + 1)) * kernel::kTick;
  timers.insert(std::ranges::upper_bound(timers, due, {}, &kernel::PendingTimer::due), {timer, due});
  return was_pending;
}
