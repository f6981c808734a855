// One life of the board, from power-on to its stop or reboot. It runs inside the sandbox.
#pragma once

#include <cstdint>
#include <string>

namespace launcher {

// The exit status that asks for a fresh start.
inline constexpr int kRebootStatus = 75;

struct BootOptions {
  bool lan = false;        // on the user's network, with the user's SIP server and no phone of ours
  std::string sip_server;  // with `lan`
  uint16_t web_port = 0;   // where the web interface is on the user's machine
  std::string logs;        // where the user finds the output folder
};

// Starts the system step by step, places the first call, then obeys the commands of standard input. Gives 0
// after Ctrl-C, "quit" or the end of the input, 1 when a step fails, or kRebootStatus.
int Boot(const BootOptions& options);

}  // namespace launcher
