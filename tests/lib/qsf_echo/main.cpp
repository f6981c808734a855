// The other program in the framework's tests. Process 100 returns every signal to its originator, and reports
// its three timers and its termination to process 101.
#include "lib/qsf/qsf.h"

namespace {

constexpr ProcessId kEcho = 100;
constexpr ProcessId kTest = 101;

Timer timers[3];

void Handle(Signal signal) {
  switch (signal.event()) {
    case INITIALIZE_EVENT:
      for (const uint8_t id : {2, 0, 1}) {
        timers[id] = NewTimer(kEcho, id);
        StartTimer(timers[id], (id + 1) * 10min);
      }
      return LogMessage(kLogInfo, "echo is up");
    case TIMEOUT_EVENT:
    case TERMINATE_EVENT: return ForwardSignal(std::move(signal), kTest);
    default:
      const ProcessId originator = signal.header().OrgSrcProcessId;
      return ForwardSignal(std::move(signal), originator);
  }
}

}  // namespace

int main() {
  QSFInit("echo");
  RegisterSignalHandler(kEcho, Handle, Reach::kExternal);
  return QSFMain();
}
