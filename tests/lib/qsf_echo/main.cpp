// The other program in the framework's tests. Process 100 returns every signal to its originator, and reports
// its three timers and its termination to process 101 in signals of their own, since no program takes those
// events from another.
#include "lib/qsf/qsf.h"

namespace {

constexpr ProcessId kEcho = 100;
constexpr ProcessId kTest = 101;
constexpr Event kTimerFired = 201;  // the subevent is the timer id
constexpr Event kEnding = 202;

Timer timers[3];

void Handle(Signal signal) {
  switch (signal.event()) {
    case INITIALIZE_EVENT:
      for (const uint8_t id : {2, 0, 1}) {
        timers[id] = NewTimer(kEcho, id);
        StartTimer(timers[id], (id + 1) * 10min);
      }
      return LogMessage(kLogInfo, "echo is up");
    case TIMEOUT_EVENT: return SendSignal(NewSignal(), kTest, kTimerFired, signal.sub_event());
    case TERMINATE_EVENT: return SendSignal(NewSignal(), kTest, kEnding, 0);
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
