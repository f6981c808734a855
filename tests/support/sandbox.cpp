#include "tests/support/sandbox.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <sstream>
#include <thread>

namespace test {
namespace {

using namespace std::chrono_literals;

constexpr auto kLongestPause = 20ms;

std::vector<std::string> LinesOf(const std::string& path) {
  std::istringstream text{ReadFile(path)};
  std::vector<std::string> lines;
  for (std::string line; std::getline(text, line);) lines.push_back(line);
  return lines;
}

Outcome Finish(Program program) {
  // Closing the input first lets a program that reads to the end of its input finish.
  program.CloseInput();
  const int status = program.Wait().value_or(-1);
  return {status, program.Output()};
}

}  // namespace

bool WaitUntil(const std::function<bool()>& condition, std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  // Pauses grow from 1 ms by 1 ms up to 20 ms. The condition is checked before the deadline, so
  // even a zero timeout gives it one try.
  for (auto pause = 1ms; !condition(); pause = std::min(pause + 1ms, kLongestPause)) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(pause);
  }
  return true;
}

bool WaitForOutput(const Program& program, std::string_view text) {
  return WaitUntil([&] { return program.Printed(text); });
}

Outcome RunProgram(const Command& command, const StartOptions& options) {
  return Finish(Program{command, options});
}

Outcome RunShell(const std::string& line) { return RunProgram({"sh", "-c", line}); }

Outcome RunShell(const Machine& machine, const std::string& line) {
  return Finish(machine.Start({"sh", "-c", line}));
}

std::vector<std::string> RecordedCommands() { return LinesOf(launcher::kCommandRecord); }

std::vector<std::string> RecordedCommands(const Machine& machine) {
  return LinesOf(machine.Path(launcher::kCommandRecord));
}

bool WaitForCommand(const std::string& call) {
  return WaitUntil([&] {
    const std::vector<std::string> calls = RecordedCommands();
    // The whole line must match: "reboot" is not found in "reboot -f".
    return std::find(calls.begin(), calls.end(), call) != calls.end();
  });
}

void ReplaceCommand(const std::string& path, const std::string& script) {
  // With the old entry gone, a symbolic link at the path is replaced and its target left alone.
  unlink(path.c_str());
  ASSERT_TRUE(WriteFile(path, "#!/bin/sh\n. /usr/sbin/record-call\n" + script + '\n')) << path;
  ASSERT_EQ(chmod(path.c_str(), 0755), 0) << path;
}

std::string SourcePath(const std::string& relative) {
  return std::string{launcher::kSourceFolder} + '/' + relative;
}

}  // namespace test
