// Running timers are kept in a heap by deadline. Stopping or restarting a timer only makes its entry void, so
// that a restart costs a push and not a search. Void entries are dropped as they come to the top, and all at
// once when they outnumber the others; the tables then give back what the timers that are left do not need,
// so that their room stays in proportion to the timers that exist and run. An expiry is made only at the
// moment it is delivered, ahead of all queued signals, so there is never one in a queue to take back.
#include "lib/qsf/timer.h"

#include <algorithm>
#include <vector>

#include "lib/platform/clock.h"
#include "lib/qsf/internal.h"
#include "lib/qsf/qsf.h"

using std::chrono::milliseconds;

namespace {

// What the heap knows of a timer. It outlives its timer for as long as entries point to it, and it is small
// and in one table, so that telling a void entry costs little.
struct Tick {
  qsf::TimerRecord* timer = nullptr;  // null once the timer is gone
  uint64_t run = 0;                   // that of the timer's entry that counts; 0 while it is stopped
  uint32_t entries = 0;
};

struct Entry {
  milliseconds deadline;
  uint64_t run;  // in the order of starting, which also orders the timers with the same deadline
  uint32_t tick;
};

struct Timers {
  std::vector<Entry> heap;
  std::vector<Tick> ticks;
  std::vector<uint32_t> free_ticks;
  size_t records = 0;
  size_t running = 0;
  uint64_t last_run = 0;
  uint64_t pass = 0;
};

Timers& timers() { return qsf::Immortal<Timers>(); }

}  // namespace

namespace qsf {

struct TimerRecord : std::enable_shared_from_this<TimerRecord> {
  TimerRecord();
  TimerRecord(const TimerRecord&) = delete;
  ~TimerRecord();

  ProcessId process = 0;
  uint8_t id = 0;
  uint32_t context = 0;
  uint32_t address = UINT32_MAX;
  std::function<void()> callback;

  milliseconds interval{};
  milliseconds deadline{};
  uint64_t started_in_pass = 0;
  uint32_t tick;
};

}  // namespace qsf

namespace {

using qsf::TimerRecord;

constexpr milliseconds kLongestInterval = 31 * 24h;
constexpr milliseconds kIntervalInPlaceOfABadOne = 10s;
constexpr size_t kSpareRoom = 64;  // entries or ticks that are never worth giving back

Tick& TickOf(const TimerRecord& timer) { return timers().ticks[timer.tick]; }

bool IsVoid(const Entry& entry) { return timers().ticks[entry.tick].run != entry.run; }

// For the std heap functions, which keep the greatest on top.
bool IsLater(const Entry& a, const Entry& b) {
  return a.deadline != b.deadline ? a.deadline > b.deadline : a.run > b.run;
}

void Release(uint32_t index) {
  Tick& tick = timers().ticks[index];
  if (--tick.entries == 0 && !tick.timer) timers().free_ticks.push_back(index);
}

void PopTop() {
  std::vector<Entry>& heap = timers().heap;
  std::pop_heap(heap.begin(), heap.end(), IsLater);
  const uint32_t tick = heap.back().tick;
  heap.pop_back();
  Release(tick);
}

void DropVoidEntries() {
  std::vector<Entry>& heap = timers().heap;
  std::vector<uint32_t> released;
  std::erase_if(heap, [&](const Entry& entry) {
    const bool is_void = IsVoid(entry);
    if (is_void) released.push_back(entry.tick);
    return is_void;
  });
  std::make_heap(heap.begin(), heap.end(), IsLater);
  for (const uint32_t tick : released) Release(tick);
}

// Once the void entries are gone, every tick in use is a timer's own: they are renumbered from 0.
void RenumberTicks() {
  Timers& all = timers();
  std::vector<uint32_t> renumbered(all.ticks.size());
  std::vector<Tick> ticks;
  ticks.reserve(all.records);
  for (size_t index = 0; index < all.ticks.size(); ++index) {
    if (TimerRecord* timer = all.ticks[index].timer) {
      renumbered[index] = timer->tick = static_cast<uint32_t>(ticks.size());
      ticks.push_back(all.ticks[index]);
    }
  }
  for (Entry& entry : all.heap) entry.tick = renumbered[entry.tick];
  all.ticks = std::move(ticks);
  all.free_ticks = std::vector<uint32_t>{};
}

void KeepSmall() {
  Timers& all = timers();
  const bool too_many_entries = all.heap.size() > 2 * all.running + kSpareRoom;
  const bool too_many_ticks = all.ticks.size() > 2 * all.records + kSpareRoom;
  if (!too_many_entries && !too_many_ticks) return;
  DropVoidEntries();
  if (all.heap.capacity() > 4 * (all.heap.size() + kSpareRoom)) all.heap = {all.heap.begin(), all.heap.end()};
  if (too_many_ticks) RenumberTicks();
}

// The entry of the timer that runs out first, if any.
const Entry* Top() {
  const std::vector<Entry>& heap = timers().heap;
  while (!heap.empty() && IsVoid(heap.front())) PopTop();
  return heap.empty() ? nullptr : &heap.front();
}

void Stop(TimerRecord& timer) {
  Tick& tick = TickOf(timer);
  if (tick.run == 0) return;
  tick.run = 0;
  --timers().running;
  KeepSmall();
}

void Schedule(TimerRecord& timer, milliseconds deadline) {
  Timers& all = timers();
  KeepSmall();
  Tick& tick = TickOf(timer);
  tick.run = ++all.last_run;
  ++tick.entries;
  ++all.running;
  timer.deadline = deadline;
  all.heap.push_back({deadline, tick.run, timer.tick});
  std::push_heap(all.heap.begin(), all.heap.end(), IsLater);
}

}  // namespace

qsf::TimerRecord::TimerRecord() {
  Timers& all = timers();
  if (all.free_ticks.empty()) {
    tick = static_cast<uint32_t>(all.ticks.size());
    all.ticks.emplace_back();
  } else {
    tick = all.free_ticks.back();
    all.free_ticks.pop_back();
  }
  all.ticks[tick] = {.timer = this};
  ++all.records;
}

// The tick is taken again once no entry points to it any more.
qsf::TimerRecord::~TimerRecord() {
  Stop(*this);
  Tick& own = TickOf(*this);
  own.timer = nullptr;
  if (own.entries == 0) timers().free_ticks.push_back(tick);
  --timers().records;
  KeepSmall();
}

namespace {

// The timer that runs out first, when it is due and was not started in this pass.
TimerRecord* NextDue(milliseconds now, uint64_t pass) {
  const Entry* first = Top();
  if (!first || first->deadline > now) return nullptr;
  TimerRecord* timer = timers().ticks[first->tick].timer;
  return timer->started_in_pass < pass ? timer : nullptr;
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
  Schedule(record, GetClock() + record.interval);
}

void SuspendTimer(Timer& timer) {
  if (timer) Stop(*timer.record());
}

void DeleteTimer(Timer& timer) { timer = {}; }

bool IsTimerRunning(const Timer& timer) { return timer && TickOf(*timer.record()).run != 0; }

milliseconds GetTimerRemaining(const Timer& timer) {
  if (!IsTimerRunning(timer)) return 0ms;
  return std::max(timer.record()->deadline - GetClock(), 0ms);
}

milliseconds GetTimerValue(const Timer& timer) { return timer ? timer.record()->interval : 0ms; }

std::optional<milliseconds> TimeToNextTimer() {
  const Entry* first = Top();
  if (!first) return std::nullopt;
  return std::max(first->deadline - GetClock(), 0ms);
}

milliseconds GetClock() { return platform::MonotonicNow(); }

milliseconds GetTime() { return platform::WallNow(); }

std::chrono::seconds GetLinuxUptime() { return std::chrono::duration_cast<std::chrono::seconds>(GetClock()); }

bool qsf::RunDueTimers() {
  if (!Top()) return false;

  // A timer started during this pass waits for the next, or one without an interval would hold the loop.
  const uint64_t pass = ++timers().pass;
  const milliseconds now = GetClock();
  bool ran = false;
  for (TimerRecord* due; (due = NextDue(now, pass));) {
    const auto timer = due->shared_from_this();  // its owner may drop it meanwhile
    PopTop();  // before the stop, which may drop void entries and so change the top
    Stop(*timer);
    const ProcessScope scope{timer->process};
    timer->callback ? RunCallback(*timer) : SendExpiry(*timer);
    ran = true;
  }
  return ran;
}
