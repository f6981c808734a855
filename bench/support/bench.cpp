/*
 * Takes a figure and its reference in pairs and judges them by their ratio. TurnTime wraps a loop
 * in a Measure, and nothing runs until its `take` is called. ExpectRatioAtMost calls the two
 * `take`s by turns on one processor and hands each pair to Rounds, which prints the medians and
 * fails the test when the median ratio is above the target. A run or a clock that gives no result
 * yields NaN instead of a number.
 */
#include "bench/support/bench.h"

#include <time.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <fstream>

namespace bench {
namespace {

constexpr double kSecondsOfOneRun = 0.1;

// Stands in for the library's printed report and keeps only the time per iteration, in nanoseconds
// as no other unit is set. Aggregates and failed runs are passed over.
class LastRun : public benchmark::BenchmarkReporter {
 public:
  // False would keep the benchmarks from running.
  bool ReportContext(const Context&) override { return true; }
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& run : runs) {
      if (run.run_type == Run::RT_Iteration && !run.error_occurred) nanoseconds = run.GetAdjustedCPUTime();
    }
  }

  double nanoseconds = NAN;  // meets no target
};

// Sorts its own copy, so the caller's rounds stay in order. An even count takes the mean of the
// middle two: 4, 1, 3, 2 gives 2.5.
double Median(std::vector<double> values) {
  if (values.empty()) return NAN;
  std::ranges::sort(values);
  const size_t middle = values.size() / 2;
  return values.size() % 2 ? values[middle] : (values[middle - 1] + values[middle]) / 2;
}

}  // namespace

Measure TurnTime(const std::string& name, std::function<void(benchmark::State&)> loop) {
  return {name,
          [name, loop = std::move(loop)] {
            // The library's list of benchmarks is global, so the loop is registered, run and
            // cleared within one take; otherwise the next take would run this one as well. `loop`
            // is copied in, so a Measure can be taken many times.
            benchmark::RegisterBenchmark(name.c_str(), loop)->MinTime(kSecondsOfOneRun);
            LastRun run;
            benchmark::RunSpecifiedBenchmarks(&run, "all");
            benchmark::ClearRegisteredBenchmarks();
            return run.nanoseconds;
          },
          "ns"};
}

std::vector<int> AllowedCores() {
  cpu_set_t allowed;
  std::vector<int> cores;
  if (sched_getaffinity(0, sizeof allowed, &allowed) != 0) return cores;
  for (int core = 0; core < CPU_SETSIZE; ++core) {
    if (CPU_ISSET(core, &allowed)) cores.push_back(core);
  }
  return cores;
}

OnCores::OnCores(const std::vector<int>& cores) {
  // Must come before the new mask is set, as the destructor gives this one back. Scopes that
  // overlap must therefore end in reverse order.
  EXPECT_EQ(sched_getaffinity(0, sizeof before_, &before_), 0);
  cpu_set_t chosen;
  CPU_ZERO(&chosen);
  for (const int core : cores) CPU_SET(core, &chosen);
  EXPECT_EQ(sched_setaffinity(0, sizeof chosen, &chosen), 0) << "cannot keep to the chosen processors";
}

OnCores::~OnCores() { sched_setaffinity(0, sizeof before_, &before_); }

std::vector<int> ThisCore() { return {sched_getcpu()}; }

double ProcessorSeconds(pid_t program) {
  clockid_t clock;
  timespec used;
  // Fails when the program is already gone, so read it while the program still runs.
  if (clock_getcpuclockid(program, &clock) != 0 || clock_gettime(clock, &used) != 0) return NAN;
  return static_cast<double>(used.tv_sec) + static_cast<double>(used.tv_nsec) / 1e9;
}

Rounds::Rounds(std::string figure, std::string reference, std::string unit)
    : figure_{std::move(figure)}, reference_{std::move(reference)}, unit_{std::move(unit)} {}

void Rounds::Add(double figure, double reference) {
  figures_.push_back(figure);
  references_.push_back(reference);
  // Each round keeps its own ratio, which is not the ratio of the medians: 2, 4, 9 against 1, 4, 3
  // gives 2, 1, 3 with median 2, while the medians give 4 / 3.
  ratios_.push_back(figure / reference);
}

Figure Rounds::MedianFigure() const { return {figure_, Median(figures_), unit_}; }
Figure Rounds::MedianReference() const { return {reference_, Median(references_), unit_}; }
double Rounds::MedianRatio() const { return Median(ratios_); }

void Rounds::Print(const std::string& verdict) const {
  // minmax needs at least one element, so no rounds print as NaN.
  const auto [lowest, highest] =
      ratios_.empty() ? std::ranges::minmax_result<double>{NAN, NAN} : std::ranges::minmax(ratios_);
  printf("figure     %12.2f %-3s %s, median\n", MedianFigure().value, unit_.c_str(), figure_.c_str());
  printf("reference  %12.2f %-3s %s, median\n", MedianReference().value, unit_.c_str(), reference_.c_str());
  printf("ratio      %12.2f     median of %zu rounds, range %.2f to %.2f; %s\n", MedianRatio(),
         ratios_.size(), lowest, highest, verdict.c_str());
  PrintLoad();
}

void Rounds::Print() const { Print("no target"); }

void Rounds::ExpectRatioAtMost(double target) const {
  const bool met = MedianRatio() <= target;  // not when a round failed to measure
  char verdict[64];
  snprintf(verdict, sizeof verdict, "target: at most %.2f, %s", target, met ? "met" : "MISSED");
  Print(verdict);
  if (!met) ADD_FAILURE() << figure_ << " misses its target";
}

void ExpectRatioAtMost(double target, const Measure& figure, const Measure& reference, int rounds) {
  Rounds taken{figure.name, reference.name, figure.unit};
  const OnCores here{ThisCore()};
  for (int round = 0; round < rounds; ++round) {
    // Taken in its own statement because C++ leaves the order of a call's arguments open; the
    // figure goes first in every round.
    const double a = figure.take();
    taken.Add(a, reference.take());
  }
  taken.ExpectRatioAtMost(target);
}

void ExpectRatioAtMost(double target, const Figure& figure, const Figure& reference) {
  const double ratio = figure.value / reference.value;
  // A NaN on either side makes this false, so it counts as missed.
  const bool met = ratio <= target;
  printf("figure     %12.2f %-3s %s\n", figure.value, figure.unit.c_str(), figure.name.c_str());
  printf("reference  %12.2f %-3s %s\n", reference.value, reference.unit.c_str(), reference.name.c_str());
  printf("ratio      %12.2f     target: at most %.2f, %s\n", ratio, target, met ? "met" : "MISSED");
  PrintLoad();
  if (!met) ADD_FAILURE() << figure.name << " misses its target";
}

void PrintLoad() {
  std::ifstream file{"/proc/loadavg"};
  double one = NAN, five = NAN, fifteen = NAN;
  file >> one >> five >> fifteen;
  printf("load       %12.2f     %.2f %.2f, the machine's load average over 1, 5 and 15 minutes\n\n", one,
         five, fifteen);
}

}  // namespace bench
