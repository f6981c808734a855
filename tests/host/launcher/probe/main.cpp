// A program for the sandbox's own tests to start: it commits a fault, or reports the jumps of its clock.
#include <poll.h>

#include <climits>
#include <cstdio>
#include <string_view>

#include "lib/platform/clock.h"

namespace {

[[noreturn]] void ReportJumps() {
  const auto start = platform::MonotonicNow();
  pollfd jump{.fd = platform::ClockJumpDescriptor(), .events = POLLIN};
  for (;;) {
    const auto hours = std::chrono::floor<std::chrono::hours>(platform::MonotonicNow() - start);
    printf("hour %d\n", static_cast<int>(hours.count()));
    fflush(stdout);
    poll(&jump, 1, -1);
    platform::AcknowledgeClockJump();
  }
}

}  // namespace

int main(int argc, char** argv) {
  const std::string_view job = argc > 1 ? argv[1] : "";
  if (job == "clock") ReportJumps();
  if (job == "overflow") printf("%d\n", INT_MAX - 1 + argc);
  if (job == "overrun") printf("%d\n", (new char[job.size()])[job.size()]);
  return 0;
}
