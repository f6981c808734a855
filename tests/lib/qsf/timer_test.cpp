#include "tests/support/process_test.h"

namespace {

using test::Advance;
using Timers = test::ProcessTest;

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

}  // namespace
