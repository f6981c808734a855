// What a test can do with its sandbox. Every test is in one already (see main.cpp): it may write any file of
// the board, bind any port and start any program. It fails when a sanitizer reports in any of its programs,
// and when it fails, what they printed is shown.
//
//   Program server{{"qgap"}};
//   ASSERT_TRUE(WaitUntil([] { return TcpPortListens(57001); }));
//   JumpClock(10min);
//   EXPECT_TRUE(WaitForCommand("reboot"));
#pragma once

#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include "host/launcher/files.h"
#include "host/launcher/layout.h"
#include "host/launcher/machine.h"
#include "host/launcher/program.h"
#include "host/platform/clock_control.h"

namespace test {

using launcher::Command;
using launcher::FileExists;
using launcher::kServerAddress;
using launcher::ListFolder;
using launcher::Machine;
using launcher::Program;
using launcher::ReadFile;
using launcher::StartOptions;
using launcher::WriteFile;
using platform::JumpClock;

// How long to wait, in real time, for something that must happen. Only a failing test waits it out.
inline constexpr std::chrono::seconds kPatience{30};

[[nodiscard]] bool WaitUntil(const std::function<bool()>& condition,
                             std::chrono::milliseconds timeout = kPatience);
[[nodiscard]] bool WaitForOutput(const Program& program, std::string_view text);

struct Outcome {
  int status;  // as Program::Wait gives it; -1 when the program did not end
  std::string output;
};

// Run a program or a shell line to its end.
Outcome RunProgram(const Command& command, const StartOptions& options = {});
Outcome RunShell(const std::string& line);
Outcome RunShell(const Machine& machine, const std::string& line);

// The calls of stand-in commands so far, oldest first, such as "hwclock -w".
std::vector<std::string> RecordedCommands();
std::vector<std::string> RecordedCommands(const Machine& machine);
[[nodiscard]] bool WaitForCommand(const std::string& call);

// Puts a stand-in at `path`, in place of whatever is there. It records its call, then runs the shell
// `script`.
void ReplaceCommand(const std::string& path, const std::string& script = "");

// Where a file of the repository is, such as "tests/sip/kamailio.cfg". It is read-only.
std::string SourcePath(const std::string& relative);

}  // namespace test
