// The steps from the host into a sandbox. The program runs twice: outside, where it becomes bubblewrap, and
// inside as process 1, where it furnishes the machine and watches over the command.
#pragma once

#include <cerrno>
#include <chrono>
#include <string>
#include <system_error>

#include "host/launcher/layout.h"
#include "host/launcher/program.h"

namespace launcher {

struct SandboxOptions {
  bool inside = false;
  std::string machine;  // the name of a further machine; empty for a sandbox's first
  std::string address = kServerAddress;
  std::string state_folder;    // keeps the board's flash file systems; empty to forget them
  std::string outside_folder;  // empty for none
  bool host_network = false;
  bool test = false;
  std::chrono::seconds timeout{0};  // 0: none
  Command command;
};

// The board's flash file systems.
inline constexpr const char* kFlashFolders[] = {"/bp_data", "/data", "/data1"};

// `arguments` are the program's own, up to the command.
[[noreturn]] void EnterSandbox(const SandboxOptions& options, const Command& arguments);

// Throws when a system call has failed.
inline void Check(bool done, const std::string& what) {
  if (!done) throw std::system_error{errno, std::generic_category(), what};
}

// These throw when they fail.
void ProtectKernelSettings(const SandboxOptions& options);
void LayFileTree();
void ConnectToLan(const SandboxOptions& options);

// Runs the command, and gives the status that the sandbox ends with.
int Supervise(const SandboxOptions& options);

}  // namespace launcher
