#include "bench/support/bench.h"

#include <time.h>

#include <cmath>
#include <cstdio>

namespace bench {
namespace {

constexpr int kRuns = 7;
constexpr double kSecondsOfOneRun = 0.1;

// Other work on the machine only ever adds time, so the shortest run is the truest.
class ShortestRun : public benchmark::BenchmarkReporter {
 public:
  bool ReportContext(const Context&) override { return true; }
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& run : runs) {
      if (run.run_type != Run::RT_Iteration || run.error_occurred) continue;
      nanoseconds = std::fmin(nanoseconds, run.GetAdjustedCPUTime());
    }
  }

  double nanoseconds = NAN;  // meets no target
};

}  // namespace

Figure TimeOfOneTurn(const std::string& name, const std::function<void(benchmark::State&)>& loop) {
  benchmark::RegisterBenchmark(name.c_str(), loop)->MinTime(kSecondsOfOneRun)->Repetitions(kRuns);
  ShortestRun shortest;
  benchmark::RunSpecifiedBenchmarks(&shortest, "all");
  benchmark::ClearRegisteredBenchmarks();
  return {name, shortest.nanoseconds, "ns"};
}

double ProcessorSeconds(pid_t program) {
  clockid_t clock;
  timespec used;
  if (clock_getcpuclockid(program, &clock) != 0 || clock_gettime(clock, &used) != 0) return NAN;
  return static_cast<double>(used.tv_sec) + static_cast<double>(used.tv_nsec) / 1e9;
}

void ExpectRatioAtMost(double target, const Figure& figure, const Figure& reference) {
  const double ratio = figure.value / reference.value;
  const bool met = ratio <= target;
  printf("figure     %12.2f %-3s %s\n", figure.value, figure.unit.c_str(), figure.name.c_str());
  printf("reference  %12.2f %-3s %s\n", reference.value, reference.unit.c_str(), reference.name.c_str());
  printf("ratio      %12.2f     target: at most %.2f, %s\n\n", ratio, target, met ? "met" : "MISSED");
  if (!met) ADD_FAILURE() << figure.name << " misses its target";
}

}  // namespace bench
