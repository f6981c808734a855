// The clocks on the board: Linux's own.
#include "lib/platform/clock.h"

#include <time.h>

namespace platform {

using std::chrono::duration_cast;
using std::chrono::milliseconds;

// Reads and sets Linux's clocks in milliseconds; the two jump functions do nothing here, as the
// header's -1 allows.
milliseconds MonotonicNow() {
  return duration_cast<milliseconds>(std::chrono::steady_clock::now().time_since_epoch());
}

milliseconds WallNow() {
  return duration_cast<milliseconds>(std::chrono::system_clock::now().time_since_epoch());
}

bool SetWallClock(milliseconds since_epoch) {
  // Rounding down keeps tv_nsec from being negative: -1 ms becomes -1 s and 999000000 ns.
  const auto seconds = std::chrono::floor<std::chrono::seconds>(since_epoch);
  timespec time{};
  time.tv_sec = seconds.count();
  time.tv_nsec = std::chrono::nanoseconds{since_epoch - seconds}.count();
  return clock_settime(CLOCK_REALTIME, &time) == 0;
}

int ClockJumpDescriptor() { return -1; }

void AcknowledgeClockJump() {}

}  // namespace platform
