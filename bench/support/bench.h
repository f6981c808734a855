// A benchmark is written as a TEST, so it has a sandbox and all fixtures. It measures a figure and a
// reference in the same run, and its target is their ratio, which holds on any machine.
#pragma once

#include <benchmark/benchmark.h>
#include <gtest/gtest.h>
#include <sys/types.h>

#include <functional>
#include <string>

namespace bench {

struct Figure {
  std::string name;
  double value;
  std::string unit;
};

// The processor time of one turn of `for (auto _ : state)`, in the best of several runs.
Figure TimeOfOneTurn(const std::string& name, const std::function<void(benchmark::State&)>& loop);

// The processor time that all threads of a running program have used so far.
double ProcessorSeconds(pid_t program);

// Prints both figures, their ratio and the target, and fails the benchmark when the ratio is above it.
void ExpectRatioAtMost(double target, const Figure& figure, const Figure& reference);

}  // namespace bench
