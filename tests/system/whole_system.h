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
// server or the EMD service dropped an EMD request that it does not know or cannot read, or one of the EMD
// service's own processes got a signal or an answer that it does not expect. It ends with a request that no
// one serves, sent as a client of the EMD service: once its record is in the log, so are those of every
// request before it, and a log without the EMD service's records cannot pass for one without drops.
inline std::string DroppedRequests() {
  constexpr char kLast[] = "drops unknown EMD request 0x7F/0x00 of 0 bytes";
  const Outcome sent =
      RunProgram({"python3", "-c",
                  "import socket\n"
                  "socket.create_connection(('127.0.0.1', 10000)).sendall(bytes([0x7F, 0, 0, 0]))\n"},
                 {.machine = Newest("run")});
  if (sent.status != 0) return "the EMD service takes no client: " + sent.output;
  std::string log;
  const bool logged = WaitUntil([&] {
    log = ReadFile(OnServer("/var/log/messages.1")) + ReadFile(OnServer("/var/log/messages"));
    return Contains(log, kLast);
  });
  if (!logged) return "the EMD service's records are not in the log";
  std::string dropped;
  for (const std::string_view line : Split(log, '\n')) {
    if (Contains(line, kLast)) continue;
    const bool unexpected = Contains(line, "emdd[") && Contains(line, "Unexpected");
    const bool refused = Contains(line, "drops unknown EMD request") ||
                         Contains(line, "drops malformed EMD request") ||
                         Contains(line, "EMD message is cut short");
    if (unexpected || refused) dropped += std::string{line} + '\n';
  }
  return dropped;
}

}  // namespace test
