// Moves the clocks of a sandbox, so that nobody has to sit through a timer.
#pragma once

#include <chrono>

namespace platform {

// Shared by all machines of a sandbox: how far the clocks have jumped, and a pipe to each program.
inline constexpr char kClockFolder[] = "/run/sandbox/clock";

// Moves the monotonic and the wall clock of every program in the sandbox forward, and wakes their event
// loops. It does not wait for them. Outside a sandbox it moves the caller's clocks alone.
void JumpClock(std::chrono::milliseconds distance);

// From now on the caller's monotonic clock moves only by jumps, however long the caller is kept waiting.
void FreezeMonotonicClock();

// The same for the caller's wall clock, which SetWallClock still sets; ThawWallClock lets it run again.
void FreezeWallClock();
void ThawWallClock();

}  // namespace platform
