// Notices handlers that hold up the event loop.
#include <ctime>
#include <utility>

#include "lib/qsf/internal.h"
#include "lib/qsf/qsf.h"

namespace {

std::chrono::milliseconds warning_threshold = 500ms;
bool expected_to_be_slow = false;

// Read for every signal, so it is the kernel's cheap tick clock.
std::chrono::nanoseconds TickClock() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC_COARSE, &now);
  return std::chrono::seconds{now.tv_sec} + std::chrono::nanoseconds{now.tv_nsec};
}

}  // namespace

void QSFSetQsfWatchdogWarningThreshold(std::chrono::milliseconds threshold) { warning_threshold = threshold; }

void QSFCPUIntensiveProcess() { expected_to_be_slow = true; }

namespace qsf {

HandlerWatch::HandlerWatch() : start_(TickClock()) { expected_to_be_slow = false; }

std::chrono::milliseconds HandlerWatch::Overrun() {
  const auto now = TickClock();
  const auto elapsed = now - std::exchange(start_, now);
  log_level_ = std::exchange(expected_to_be_slow, false) ? kLogDebug : kLogWarning;
  return elapsed > warning_threshold ? std::chrono::floor<std::chrono::milliseconds>(elapsed) : 0ms;
}

}  // namespace qsf
