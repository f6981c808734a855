// What the framework adds to a signal, and how its timers scale.
#include <deque>
#include <random>
#include <vector>

#include "bench/support/bench.h"
#include "lib/qsf/qsf.h"

namespace bench {
namespace {

constexpr ProcessId kProcess{100};
constexpr Event kEvent{116};
constexpr size_t kSignalLength = 64;

void SendLocalSignal() { SendSignal(NewSignal(kSignalLength), kProcess, kEvent, 0); }

// The handler sends the next signal, as in a call, where one signal leads to another many times over.
// `left` counts down the chain, and outlives the measure.
Measure TimeOfLocalSignal(int& left) {
  constexpr int kChain = 1000;
  constexpr auto send = SendLocalSignal;
  RegisterSignalHandler(kProcess, [&left](Signal signal) {
    if (signal.event() == kEvent && --left > 0) send();
  });
  QSFStart();
  return TurnTime("a local signal: allocate, send, dispatch, free", [&left](benchmark::State& state) {
    while (state.KeepRunningBatch(kChain)) {
      left = kChain;
      send();
      while (left > 0) QSFRunOnce(0ms);
    }
  });
}

void PassBareBuffers(benchmark::State& state) {
  std::deque<std::unique_ptr<uint8_t[]>> queue;
  for (auto _ : state) {
    queue.push_back(std::make_unique<uint8_t[]>(kSignalLength));
    benchmark::DoNotOptimize(queue.front().get());
    queue.pop_front();
  }
}

// The timers are made anew for each round, so that those of the other count are not among them.
Measure TimeOfRestartAmong(size_t count) {
  const std::string name = "restarting a timer among " + std::to_string(count);
  return {name,
          [name, count] {
            std::minstd_rand random;
            const auto any_interval = [&] { return 1h + std::chrono::milliseconds{random() % 3'600'000}; };
            std::vector<Timer> timers(count);
            for (Timer& timer : timers) {
              timer = NewTimer(kProcess, 1);
              StartTimer(timer, any_interval());
            }
            return TurnTime(name,
                            [&](benchmark::State& state) {
                              for (auto _ : state) StartTimer(timers[random() % count], any_interval());
                            })
                .take();
          },
          "ns"};
}

TEST(Qsf, LocalSignal) {
  QSFInit("bench");
  int left = 0;
  ExpectRatioAtMost(3, TimeOfLocalSignal(left),
                    TurnTime("a bare allocation with a deque push and pop", PassBareBuffers));
}

TEST(Qsf, TimerRestart) {
  QSFInit("bench");
  ExpectRatioAtMost(3, TimeOfRestartAmong(16384), TimeOfRestartAmong(256));
}

}  // namespace
}  // namespace bench
