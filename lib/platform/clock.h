// The clocks. On the board they are Linux's; on a PC the sandbox can move them forward.
#pragma once

#include <chrono>

namespace platform {

// Time since the machine started. It never goes back.
std::chrono::milliseconds MonotonicNow();

// Time since 1970, UTC.
std::chrono::milliseconds WallNow();
bool SetWallClock(std::chrono::milliseconds since_epoch);

// A descriptor that turns readable when the monotonic clock has jumped, so that a sleeping event loop
// looks at its timers again; -1 where the clock cannot jump. It stays the platform's.
int ClockJumpDescriptor();
void AcknowledgeClockJump();

}  // namespace platform
