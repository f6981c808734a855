// Running other programs. No shell is involved, so an argument is only ever an argument.
#pragma once

#include <sys/types.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

// What follows the program's own name.
using Arguments = std::vector<std::string>;

struct SpawnOptions {
  std::string name;         // the name that the program is given as its own; empty: the path
  std::string input_path;   // standard input; empty: inherited
  std::string output_path;  // standard output and error, truncated first; empty: inherited
  bool append_output = false;
  int output_fd = -1;  // in place of a path, for output that is read as it comes
};

enum class Wait { kNo, kYes };

// Runs `path`, which is looked up in PATH when it has no slash. Returns -1, after logging, when it could not
// be started; otherwise 0 without waiting, and with waiting its exit status, or 128 plus the signal that
// ended it. Waiting blocks the loop. No zombie is left either way.
int SpawnCmd(const std::string& path, const Arguments& arguments = {}, Wait wait = Wait::kNo,
             const SpawnOptions& options = {});

// A running program that the loop watches. Dropping the handle withdraws the callback; the program runs on.
class ChildProcess {
 public:
  using ExitCallback = std::function<void(int status)>;

  // Empty when the program could not be started. `on_exit` gets the status as SpawnCmd gives it.
  [[nodiscard]] static ChildProcess Start(const std::string& path, const Arguments& arguments,
                                          ExitCallback on_exit, const SpawnOptions& options = {});

  ChildProcess() = default;
  ChildProcess(ChildProcess&&) = default;
  ChildProcess& operator=(ChildProcess&&) = default;

  bool running() const { return pid() > 0; }
  pid_t pid() const;  // 0 unless it is running
  void Kill(int signal_number) const;

 private:
  struct Record;
  std::shared_ptr<Record> record_;
};
