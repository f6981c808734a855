/*
 * Counts events and connection time in the quarter of an hour in which they fall, in a table for
 * the day and one for the week. Each public method but Reset() first calls CatchUp(), which
 * spreads the time since the last use over the quarters passed and enters each in turn. Only then
 * are counts or levels changed, so the past is valued with the old number of connections.
 */
#include "server/core/statistics/traffic.h"

#include <algorithm>
#include <ctime>
#include <utility>

#include "lib/qsf/timer.h"

namespace core {
namespace {

// Every time zone is a whole number of these away from UTC.
constexpr std::chrono::seconds kQuarter = 15min;
constexpr int kQuartersPerHour = 4;

}  // namespace

uint32_t Traffic::Quarter::Erlang() const {
  if (times_included == 0) return 0;
  const uint64_t measured = uint64_t{times_included} * kQuarter.count();
  // Half the divisor is added to round. Two quarters are 1800 s; with 2700 connection seconds this
  // gives 150, or 1.50 on average. The product needs 64 bits.
  return static_cast<uint32_t>((uint64_t{total[kTrafficSeconds]} * 100 + measured / 2) / measured);
}

Traffic::Traffic() : caught_up_(GetClock()) {}

void Traffic::Count(Counter counter) {
  CatchUp();
  Add(counter, 1);
}

void Traffic::SetVoiceCalls(uint32_t calls) {
  CatchUp();
  voice_calls_ = calls;
  NoteVoiceCalls();
}

void Traffic::AddConnections(int change) {
  CatchUp();
  connections_ += change;
}

// The numbers of calls and connections stay, as they are still going on. The -1 makes the next
// CatchUp() enter the current quarter again.
void Traffic::Reset() {
  day_.fill({});
  week_.fill({});
  running_since_1970_ = -1;
  caught_up_ = GetClock();
  uncounted_ = 0ms;
}

const Traffic::Quarter& Traffic::OfDay(size_t quarter) {
  CatchUp();
  return day_[quarter];
}

const Traffic::Quarter& Traffic::OfWeek(size_t day, size_t quarter) {
  CatchUp();
  return week_[day * kQuartersPerDay + quarter];
}

void Traffic::CatchUp() {
  const auto now = GetTime();
  const auto previous = std::exchange(caught_up_, GetClock());
  // Going back from now by the monotonic time elapsed keeps a change of the time of day from
  // counting as connection time.
  auto time = std::max(now - (caught_up_ - previous), 0ms);

  // The two clocks are not read at the same instant, which must not reopen a quarter that has just ended.
  const std::chrono::milliseconds running_start = running_since_1970_ * kQuarter;
  if (time < running_start && time > running_start - 1s) time = running_start;

  for (;;) {
    const int64_t quarter = time / kQuarter;
    if (quarter != running_since_1970_) Enter(quarter);
    // Tested after Enter(), so a quarter is entered even if no time has passed.
    if (time >= now) return;
    const auto end = std::min<std::chrono::milliseconds>(now, (quarter + 1) * kQuarter);
    uncounted_ += (end - time) * connections_;
    Add(kTrafficSeconds, static_cast<uint32_t>(uncounted_ / 1s));
    // The rest is carried over: three connections for 300 ms give 0 s and leave 900 ms for the
    // next round.
    uncounted_ %= 1s;
    time = end;
  }
}

void Traffic::Enter(int64_t quarter_since_1970) {
  const time_t start = quarter_since_1970 * kQuarter.count();
  tm local{};
  localtime_r(&start, &local);
  // 14:37 gives 14 * 4 + 2 = 58.
  const size_t quarter = local.tm_hour * kQuartersPerHour + std::chrono::minutes{local.tm_min} / kQuarter;

  running_since_1970_ = quarter_since_1970;
  running_ = {&day_[quarter], &week_[local.tm_wday * kQuartersPerDay + quarter]};
  for (Quarter* running : running_) {
    // Only latest starts afresh; total goes on over all the times included.
    running->latest = {};
    ++running->times_included;
  }
  // Calls that began earlier count towards the maximum of the new quarter too.
  NoteVoiceCalls();
}

void Traffic::Add(Counter counter, uint32_t amount) {
  for (Quarter* running : running_) {
    running->latest[counter] += amount;
    running->total[counter] += amount;
  }
}

void Traffic::NoteVoiceCalls() {
  for (Quarter* running : running_) {
    for (Counters* counters : {&running->latest, &running->total}) {
      (*counters)[kMaxSimultaneousVoice] = std::max((*counters)[kMaxSimultaneousVoice], voice_calls_);
    }
  }
}

}  // namespace core
