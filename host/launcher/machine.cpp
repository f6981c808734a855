#include "host/launcher/machine.h"

#include <cstdlib>

#include "host/launcher/files.h"

namespace launcher {
namespace {

using namespace std::chrono_literals;

// Stands for the first process of a machine that is not up: nothing can be started or found there.
constexpr pid_t kNoProcess = -1;

pid_t ChildOf(pid_t parent) {
  const std::string line = "\nPPid:\t" + std::to_string(parent) + '\n';
  for (const std::string& process : ListFolder("/proc")) {
    const pid_t pid = static_cast<pid_t>(strtol(process.c_str() + process.rfind('/') + 1, nullptr, 10));
    if (pid > 0 && ReadFile(process + "/status").find(line) != std::string::npos) return pid;
  }
  return 0;
}

}  // namespace

Machine::Machine(const std::string& name, const std::string& address)
    : address_(address),
      sandbox_({"sandbox", "--machine", name, "--address", address, "sh", "-c",
                "echo machine is up; exec sleep infinity"}) {
  while (!sandbox_.Printed("machine is up")) {
    if (sandbox_.Wait(2ms)) return;
  }
  init_ = ChildOf(sandbox_.pid());
}

Program Machine::Start(const Command& command, StartOptions options) const {
  options.machine = up() ? init_ : kNoProcess;
  return Program{command, options};
}

std::string Machine::Path(const std::string& path) const {
  return "/proc/" + std::to_string(up() ? init_ : kNoProcess) + "/root" + path;
}

}  // namespace launcher
