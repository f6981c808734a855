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

// The records of the system log in which a request or a signal reached no one who serves it: a process of the
// server or the EMD service dropped an EMD request that it does not know, or one of the EMD service's own
// processes got a signal that it does not expect.
inline std::string DroppedRequests() {
  const std::string log = ReadFile(OnServer("/var/log/messages.1")) + ReadFile(OnServer("/var/log/messages"));
  if (log.find("qgap[") == std::string::npos) return "the server's records are not in the log";
  std::string dropped;
  for (const std::string_view line : Split(log, '\n')) {
    const bool unexpected = Contains(line, "emdd[") && Contains(line, "Unexpected signal");
    if (unexpected || Contains(line, "drops unknown EMD request")) dropped += std::string{line} + '\n';
  }
  return dropped;
}

}  // namespace test
