// Process 1 of a sandbox: runs the command, reaps orphans, and in the end shows what went wrong. It outlives
// the command, so a test that crashes or hangs still gets its logs printed.
#include <sys/wait.h>

#include <cstdio>
#include <cstdlib>
#include <optional>

#include "host/launcher/files.h"
#include "host/launcher/sandbox/sandbox.h"

namespace launcher {
namespace {

constexpr int kTimedOut = 124;
constexpr size_t kShownOfLog = 16 * 1024;
constexpr size_t kShownOfReport = 64 * 1024;

pid_t StartCommand(const SandboxOptions& options) {
  const pid_t child = fork();
  Check(child >= 0, "fork");
  if (child > 0) return child;
  signal(SIGINT, SIG_DFL);
  if (options.test) setsid();  // a signal to its own process group must not reach the test runner
  Execute(options.command);
}

// Nothing when the time is up.
std::optional<int> ReapUntilEndOf(pid_t command, std::chrono::seconds timeout) {
  struct sigaction interrupt {};
  interrupt.sa_handler = [](int) {};
  sigaction(SIGALRM, &interrupt, nullptr);
  alarm(timeout.count());
  int status = 0;
  for (pid_t ended; (ended = wait(&status)) > 0;) {
    if (ended == command) return ShellStatus(status);
  }
  return std::nullopt;
}

void ShowEnd(const std::string& path, size_t size) {
  const std::string text = ReadFile(path);
  if (text.empty()) return;
  const size_t start = text.size() > size ? text.size() - size : 0;
  fprintf(stderr, "\n----- %s%s -----\n", path.c_str(), start ? " (the end)" : "");
  fwrite(text.data() + start, 1, text.size() - start, stderr);
}

void ShowLogs() {
  for (const char* folder : {kOutputFolder, "/var/log"}) {
    for (const std::string& log : ListFolder(folder)) ShowEnd(log, kShownOfLog);
  }
  ShowEnd(kCommandRecord, kShownOfLog);
}

}  // namespace

int Supervise(const SandboxOptions& options) {
  const std::optional<int> ended = ReapUntilEndOf(StartCommand(options), options.timeout);
  int status = ended.value_or(kTimedOut);
  if (!options.machine.empty()) return status;  // the first machine reports for all

  const std::vector<std::string> reports = ListFolder(kReportFolder);
  if (status == EXIT_SUCCESS && !reports.empty()) status = EXIT_FAILURE;
  if (status != EXIT_SUCCESS && options.test) ShowLogs();
  for (const std::string& report : reports) ShowEnd(report, kShownOfReport);
  if (!reports.empty()) fputs("\nsandbox: failed, because a sanitizer has reported\n", stderr);
  if (!ended) fprintf(stderr, "\nsandbox: %s has not ended in time\n", options.command[0].c_str());
  return status;
}

}  // namespace launcher
