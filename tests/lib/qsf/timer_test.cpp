#include <malloc.h>
#include <poll.h>
#include <unistd.h>

#include <thread>

#include "lib/platform/clock.h"
#include "lib/qsf/text.h"
#include "tests/support/process_test.h"
#include "tests/support/sandbox.h"

#if defined(__SANITIZE_ADDRESS__)
extern "C" size_t __sanitizer_get_current_allocated_bytes();  // from the sanitizer's allocator
#endif

namespace {

long BytesInUse() {
#if defined(__SANITIZE_ADDRESS__)
  return static_cast<long>(__sanitizer_get_current_allocated_bytes());
#else
  const struct mallinfo2 heap = mallinfo2();
  return static_cast<long>(heap.uordblks + heap.hblkhd);
#endif
}

using test::Advance;
using Timers = test::ProcessTest;

bool JumpUnread() {
  pollfd pipe{.fd = platform::ClockJumpDescriptor(), .events = POLLIN};
  return poll(&pipe, 1, 0) == 1;
}

// The scheduler's state of one of this program's threads: 'S' while it sleeps.
char ThreadState(pid_t thread) {
  const std::string stat = test::ReadFile(Format("/proc/self/task/%d/stat", thread));
  const size_t end = stat.rfind(')');
  return end == std::string::npos || end + 2 >= stat.size() ? '?' : stat[end + 2];
}

TEST_F(Timers, ExpireOnTimeWithTheirContextAndAddress) {
  test::Neighbour& owner = Script(2);
  Timer timer = NewTimer(2, 7, 0xCAFE);
  timer.set_address(0x01020304);
  for (const auto interval : {500ms, 0ms}) {  // zero takes the last interval again
    StartTimer(timer, interval);
    Advance(499ms);
    EXPECT_EQ(GetTimerRemaining(timer), 1ms);
    Advance(1ms);
    const Signal signal = owner.Take(TIMEOUT_EVENT, 7);
    ASSERT_TRUE(signal);
    EXPECT_EQ(signal.As<TimerExpiry>()->context, 0xCAFEU);
    EXPECT_EQ(signal.header().Address, 0x01020304U);
    EXPECT_FALSE(IsTimerRunning(timer));
  }
}

TEST_F(Timers, ThatAreDueNeverFireOnceStoppedRestartedOrDropped) {
  test::Neighbour& owner = Script(2);
  Timer stopped = NewTimer(2, 1), restarted = NewTimer(2, 2), dropped = NewTimer(2, 3), kept = NewTimer(2, 4);
  Timer first = NewTimeout(
      [&] {
        SuspendTimer(stopped);
        StartTimer(restarted, 1h);
        DeleteTimer(dropped);
        DeleteTimer(first);
      },
      1s);
  for (Timer* timer : {&stopped, &restarted, &dropped, &kept}) StartTimer(*timer, 1s);
  Advance(1min);
  EXPECT_TRUE(owner.Take(TIMEOUT_EVENT, 4));
  EXPECT_TRUE(owner.received().empty());
}

// Many restarts and drops leave many entries behind that no longer count, and the records of dropped timers
// are taken again by new ones.
TEST_F(Timers, OnlyTheLastStartOfEachKeptTimerFiresInTheOrderOfTheDeadlines) {
  constexpr int kCount = 300;
  std::vector<std::pair<std::chrono::milliseconds, int>> expected;
  std::vector<int> fired;
  std::vector<Timer> timers;
  for (int round = 0; round < 3; ++round) {
    timers.clear();
    expected.clear();
    for (int i = 0; i < kCount; ++i) {
      timers.push_back(NewTimeout([&fired, i] { fired.push_back(i); }, 1h));
    }
    for (int restart = 0; restart < 5; ++restart) {
      for (int i = 0; i < kCount; ++i)
        StartTimer(timers[i], std::chrono::seconds{(i * 7919 + restart * 337) % 1000 + 1});
    }
    for (int i = 0; i < kCount; ++i) {
      if (i % 3 == 0) {
        DeleteTimer(timers[i]);
      } else if (i % 3 == 1) {
        SuspendTimer(timers[i]);
      } else {
        expected.emplace_back(GetTimerRemaining(timers[i]), i);
      }
    }
  }
  std::sort(expected.begin(), expected.end());
  test::Advance(2h);
  std::vector<int> in_order;
  for (const auto& [remaining, i] : expected) in_order.push_back(i);
  EXPECT_EQ(fired, in_order);

  // One that has fired is started again beside a new one, which must not take its place.
  fired.clear();
  const Timer fresh = NewTimeout([&fired] { fired.push_back(-1); }, 1s);
  StartTimer(timers[in_order.back()], 2s);
  test::Advance(2s);
  EXPECT_EQ(fired, (std::vector{-1, in_order.back()}));
}

// The entries that restarts leave behind are dropped at some count or other, also while a timer fires. Each
// restart brings its timer forward, so that they stay behind the ones that count.
TEST_F(Timers, FireOnceEachWhateverTheRestartsBefore) {
  constexpr int kCount = 20;
  for (int restarts = 0; restarts < 200; ++restarts) {
    std::vector<int> fired(kCount);
    std::vector<Timer> timers;
    for (int i = 0; i < kCount; ++i) timers.push_back(NewTimeout([&fired, i] { ++fired[i]; }, 1h));
    for (int k = 0; k < restarts; ++k) StartTimer(timers[k % kCount], 10s - std::chrono::milliseconds{k});
    Advance(2h);
    EXPECT_EQ(fired, std::vector<int>(kCount, 1)) << "after " << restarts << " restarts";
  }
}

TEST_F(Timers, WithTheSameDeadlineFireInTheOrderOfTheirLastStart) {
  constexpr int kCount = 40;
  std::vector<int> fired;
  std::vector<Timer> timers;
  for (int i = 0; i < kCount; ++i) timers.push_back(NewTimeout([&fired, i] { fired.push_back(i); }));
  std::vector<int> in_order;
  for (int i = 0; i < kCount; ++i) in_order.push_back(i * 17 % kCount);
  for (const int i : in_order) StartTimer(timers[i], 1s);
  StartTimer(timers[in_order.front()], 1s);  // restarted, so now the last
  in_order.push_back(in_order.front());
  in_order.erase(in_order.begin());
  Advance(1s);
  EXPECT_EQ(fired, in_order);
}

// Restarts, stops and drops leave entries behind that no longer count; they must not pile up, nor keep the
// room that a crowd of timers took once it is gone.
TEST_F(Timers, TakeRoomInProportionToThoseThatExistAndRun) {
  constexpr int kCount = 20000;
  constexpr long kSlack = 64 * 1024;  // a kCount of entries or ticks takes 480 KiB
  Timer ahead = NewTimer(2, 1);       // keeps the others' entries from ever reaching the top
  StartTimer(ahead, 1s);
  const long at_start = BytesInUse();
  std::vector<Timer> timers(kCount);
  for (Timer& timer : timers) timer = NewTimer(2, 2);
  const long made = BytesInUse();
  for (int restart = 0; restart < 3; ++restart) {
    for (Timer& timer : timers) StartTimer(timer, 1h + restart * 1min);
  }
  for (Timer& timer : timers) SuspendTimer(timer);
  EXPECT_LT(BytesInUse() - made, kSlack);
  timers = std::vector<Timer>{};
  EXPECT_LT(BytesInUse() - at_start, kSlack);
  EXPECT_TRUE(IsTimerRunning(ahead));
}

TEST_F(Timers, CallBackAsTheProcessThatMadeThem) {
  std::vector<ProcessId> callers;
  Timer timer;
  {
    const ProcessScope scope{9};
    timer = NewTimeout(
        [&] {
          callers.push_back(CurrentProcess());
          StartTimer(timer);
        },
        1s);
  }
  Advance(3s);
  EXPECT_EQ(callers, (std::vector<ProcessId>{9, 9, 9}));
}

TEST_F(Timers, WithABadIntervalAreLoggedAndDoNotHoldTheLoop) {
  int runs = 0;
  Timer timer = NewTimeout([&] {
    ++runs;
    StartTimer(timer);
  });
  StartTimer(timer);
  QSFRunOnce(0ms);
  EXPECT_EQ(runs, 1);
  EXPECT_TRUE(Logged("is started with a zero interval"));

  StartTimer(timer, 2678400001ms);
  EXPECT_EQ(GetTimerValue(timer), 10s);
}

// Whoever jumps the clock learns that the loop has taken the jump when its wake-up has been read: by then
// the timers that the jump made due have run, though the jump came while the loop was waiting.
TEST_F(Timers, HaveRunWhenTheLoopHasReadTheWakeUpOfAJump) {
  bool ran = false;
  Timer timer = NewTimeout([&] { ran = true; });
  StartTimer(timer, 1h);
  test::Settle();
  const pid_t loop_thread = gettid();
  std::thread jumper{[&] {
    while (ThreadState(loop_thread) != 'S') std::this_thread::yield();
    platform::JumpClock(1h);
  }};
  QSFRunOnce(test::kPatience);
  jumper.join();
  for (int pass = 0; pass < 3 && JumpUnread(); ++pass) QSFRunOnce(0ms);
  EXPECT_FALSE(JumpUnread());
  EXPECT_TRUE(ran) << "the wake-up was read before the timer ran";
}

}  // namespace
