// The owning handle of a started program.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <csignal>
#include <optional>
#include <string>
#include <vector>

#include "lib/platform/fd.h"

namespace launcher {

// A program, by path or by a name on PATH, and its arguments.
using Command = std::vector<std::string>;

struct StartOptions {
  std::vector<std::string> environment;  // "NAME=value", on top of the caller's
  std::string folder = "/";              // the working directory
  pid_t machine = 0;                     // a process of the machine to start on; 0 for the caller's
};

// The program runs in a process group of its own, reads a pipe, and prints into a file of the sandbox's
// output folder. Dropping the handle kills the group.
class Program {
 public:
  static constexpr std::chrono::seconds kPatience{60};

  Program() = default;
  explicit Program(const Command& command, const StartOptions& options = {});
  Program(Program&& other) noexcept;
  Program& operator=(Program&& other) noexcept;
  ~Program();

  pid_t pid() const { return pid_; }
  bool Running();

  // Standard output and standard error so far.
  std::string Output() const;
  bool Printed(std::string_view text) const { return Output().find(text) != std::string::npos; }
  const std::string& output_path() const { return output_path_; }

  bool Type(std::string_view text);
  void CloseInput() { input_.reset(); }

  // The exit status, 128 plus the signal that ended the program, or 127 when it could not be started;
  // nothing when it is still running after `timeout`.
  std::optional<int> Wait(std::chrono::milliseconds timeout = kPatience);
  void Kill(int signal = SIGKILL);
  std::optional<int> Stop(int signal = SIGTERM);  // Kill, then Wait

 private:
  void Drop();

  pid_t pid_ = 0;
  std::optional<int> status_;
  Fd input_;
  std::string output_path_;
};

// Becomes `command`; ends with status 127 where that fails.
[[noreturn]] void Execute(const Command& command);

// Runs `command` on the caller's own input and output, and gives its status as Program::Wait does.
int RunAttached(const Command& command);

// The status of waitpid() as a shell shows it.
int ShellStatus(int wait_status);

}  // namespace launcher
