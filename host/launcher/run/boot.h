// One life of the board, from power-on to its stop or reboot. It runs inside the sandbox.
#pragma once

namespace launcher {

// The exit status that asks for a fresh start.
inline constexpr int kRebootStatus = 75;

// Starts the services and watches them. Gives 0 after Ctrl-C, 1 when a service fails, or kRebootStatus.
int Boot();

}  // namespace launcher
