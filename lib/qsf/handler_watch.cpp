// Notices handlers that hold up the event loop.
#include <ctime>

#include "lib/qsf/internal.h"
#include "lib/qsf/qsf.h"

namespace {

std::chrono::milliseconds warning_threshold = 500ms;
bool expected_to_be_slow = false;

// Read twice for every signal, so it is the kernel's cheap tick clock.
std::chrono::milliseconds TickClock() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC_COARSE, &now);
  return std::chrono::milliseconds{int64_t{now.tv_sec} * 1000 + now.tv_nsec / 1'000'000};
}

}  // namespace

void QSFSetQsfWatchdogWarningThreshold(std::chrono::milliseconds threshold) { warning_threshold = threshold; }

void QSFCPUIntensiveProcess() { expected_to_be_slow = true; }

namespace qsf {

HandlerWatch::HandlerWatch() : start_(TickClock()) { expected_to_be_slow = false; }

std::chrono::milliseconds HandlerWatch::Overrun() const {
  const auto elapsed = TickClock() - start_;
  return elapsed > warning_threshold ? elapsed : 0ms;
}

int HandlerWatch::log_level() const { return expected_to_be_slow ? kLogDebug : kLogWarning; }

}  // namespace qsf
