// What the tests of the whole system, as scripts/run starts it, share: how long it may take to come up and
// how to reach into the machine that it runs on.
#pragma once

#include <chrono>
#include <string>

#include "lib/qsf/text.h"
#include "tests/support/sandbox.h"

namespace test {

inline constexpr std::chrono::seconds kStartUp{150};  // under the sanitizers

// The newest process of that name, in the test's own sandbox.
inline pid_t Newest(const std::string& name) { return std::stoi(RunProgram({"pgrep", "-nx", name}).output); }

// A path of the system's machine, seen from the test.
inline std::string OnServer(const std::string& path) {
  return Format("/proc/%d/root%s", Newest("run"), path.c_str());
}

}  // namespace test
