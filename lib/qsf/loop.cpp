// The event loop: its start, one pass of it, waking it from outside, and its end.
#include <sys/eventfd.h>
#include <sys/random.h>

#include <atomic>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <vector>

#include "lib/platform/clock.h"
#include "lib/qsf/internal.h"
#include "lib/qsf/io.h"
#include "lib/qsf/qsf.h"

namespace {

constexpr auto kLongestSleep = 1min;
constexpr int kMaxPassesAtShutdown = 100;

// What other threads and the signal catcher touch.
struct Mailbox {
  const Fd wake_up{eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)};
  std::mutex mutex;
  std::vector<std::function<void()>> work;
};

struct Loop {
  std::string program_name = program_invocation_short_name;
  IoHandler wake_up;
  IoHandler clock_jump;
  std::optional<int> exit_status;  // set once the loop is to end
  bool clock_jumped = false;       // the jump's wake-up is read once the pass after it has run
  bool in_main = false;
  bool terminated = false;
};

std::atomic<bool> stop_signal_caught = false;

Mailbox& mailbox() { return qsf::Immortal<Mailbox>(); }
Loop& loop() { return qsf::Immortal<Loop>(); }

void WakeUp() { eventfd_write(mailbox().wake_up.get(), 1); }

void CatchStopSignal(int) {
  const int saved_errno = errno;
  stop_signal_caught = true;
  WakeUp();
  errno = saved_errno;
}

void OnWakeUp(uint32_t) {
  eventfd_t count = 0;
  eventfd_read(mailbox().wake_up.get(), &count);
  if (stop_signal_caught) QSFShutdown(EXIT_FAILURE);

  std::vector<std::function<void()>> due;
  {
    const std::lock_guard lock{mailbox().mutex};
    due.swap(mailbox().work);
  }
  for (const auto& work : due) work();
}

void WatchOwnDescriptors() {
  if (loop().wake_up) return;
  const ProcessScope scope{QSF_PROCESS_ID};
  loop().wake_up = RegisterIOHandler(mailbox().wake_up.get(), EPOLLIN, OnWakeUp, "wake-up");
  if (const int fd = platform::ClockJumpDescriptor(); fd >= 0) {
    loop().clock_jump = RegisterIOHandler(
        fd, EPOLLIN, [](uint32_t) { loop().clock_jumped = true; }, "clock");
  }
}

void SeedRandom() {
  unsigned seed = 0;
  if (getrandom(&seed, sizeof(seed), 0) != sizeof(seed)) LogMessage(kLogError, "No seed for random(): %m");
  srandom(seed);
}

void Terminate() {
  if (std::exchange(loop().terminated, true)) return;
  qsf::TerminateProcesses();
  for (int pass = 0; pass < kMaxPassesAtShutdown && qsf::HasQueuedSignals(); ++pass) qsf::RunQueuedSignals();
  qsf::CloseExternalSockets();
}

}  // namespace

void QSFInit(std::string_view program_name) {
  loop().program_name = program_name;
  setvbuf(stdout, nullptr, _IOLBF, 0);
  SeedRandom();
  WatchOwnDescriptors();

  struct sigaction action {};
  action.sa_handler = CatchStopSignal;
  action.sa_flags = SA_RESTART;
  sigaction(SIGINT, &action, nullptr);
  sigaction(SIGTERM, &action, nullptr);
}

const std::string& QSFProgramName() { return loop().program_name; }

void QSFStart() { qsf::InitializeProcesses(); }

bool QSFRunOnce(std::chrono::milliseconds max_wait) {
  WatchOwnDescriptors();
  const bool ran_timers = qsf::RunDueTimers();
  const bool ran_signals = qsf::RunQueuedSignals();
  // Whoever jumped the clock sees its wake-up read only now that the timers the jump made due have run, and
  // may jump again without this loop taking the two jumps as one.
  if (std::exchange(loop().clock_jumped, false)) platform::AcknowledgeClockJump();
  const bool busy = ran_timers || ran_signals;
  const auto wait = busy ? 0ms : std::min(max_wait, TimeToNextTimer().value_or(max_wait));
  return qsf::RunReadyDescriptors(wait) || busy;
}

int QSFMain() {
  loop().in_main = true;
  QSFStart();
  while (!loop().exit_status) QSFRunOnce(kLongestSleep);
  Terminate();
  return loop().exit_status.value_or(EXIT_SUCCESS);
}

void QSFShutdown(int exit_status) {
  if (!loop().exit_status) loop().exit_status = exit_status;
  if (!loop().in_main) Terminate();
}

void RunOnLoop(std::function<void()> work) {
  {
    const std::lock_guard lock{mailbox().mutex};
    mailbox().work.push_back(std::move(work));
  }
  WakeUp();
}
