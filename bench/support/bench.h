// A benchmark is written as a TEST, so it has a sandbox and all fixtures. It measures a figure and a
// reference in the same run, and its target is their ratio, which holds on any machine. The two are taken in
// turns, round after round, so that a change in the machine's load or in the process's own pace between
// rounds falls on both alike, and the target checks the median of the rounds' ratios.
#pragma once

#include <benchmark/benchmark.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/types.h>

#include <functional>
#include <string>
#include <vector>

namespace bench {

inline constexpr int kRounds = 7;

struct Figure {
  std::string name;
  double value;
  std::string unit;
};

// What one round takes of a figure or of its reference.
struct Measure {
  std::string name;
  std::function<double()> take;
  std::string unit;
};

// The processor time of one turn of `for (auto _ : state)`, in nanoseconds, over one short run.
Measure TurnTime(const std::string& name, std::function<void(benchmark::State&)> loop);

// The processors that this run may use, in order, as its affinity gives them.
std::vector<int> AllowedCores();

// While it lives, the calling thread, and every program that it starts, runs on these processors only. Two
// processors of a shared machine can differ in pace by a third, as their neighbours load them, so a figure
// and its reference are taken on the same ones.
class OnCores {
 public:
  explicit OnCores(const std::vector<int>& cores);
  ~OnCores();
  OnCores(const OnCores&) = delete;
  OnCores& operator=(const OnCores&) = delete;

 private:
  cpu_set_t before_;
};

// The processor that the calling thread runs on now.
std::vector<int> ThisCore();

// The processor time that all threads of a running program have used so far.
double ProcessorSeconds(pid_t program);

// The medians and the range of the ratios of rounds of a figure and its reference.
class Rounds {
 public:
  Rounds(std::string figure, std::string reference, std::string unit);

  void Add(double figure, double reference);
  Figure MedianFigure() const;
  Figure MedianReference() const;
  double MedianRatio() const;

  // Prints both medians, the median ratio with its range and the target, and fails the benchmark when the
  // median ratio is above it.
  void ExpectRatioAtMost(double target) const;
  void Print() const;  // for a comparison that has no target

 private:
  void Print(const std::string& verdict) const;

  std::string figure_, reference_, unit_;
  std::vector<double> figures_, references_, ratios_;
};

// Takes the figure and the reference in turns, `rounds` times each, and checks the median ratio.
void ExpectRatioAtMost(double target, const Measure& figure, const Measure& reference, int rounds = kRounds);

// For a reference that is a fixed allowance, or figures that cannot take turns: prints both and the ratio,
// and fails the benchmark when it is above the target.
void ExpectRatioAtMost(double target, const Figure& figure, const Figure& reference);

// Prints the load average beside the figures, as other work on the machine moves them.
void PrintLoad();

}  // namespace bench
