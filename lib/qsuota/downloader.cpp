// Starts the HTTP client and clears up after it.
#include "lib/qsuota/downloader.h"

#include <sched.h>
#include <sys/resource.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <utility>

#include "lib/qsf/file.h"
#include "lib/qsf/log.h"

namespace {

constexpr int kNiceLevel = 10;

// A child inherits the real-time class of the program that starts it.
void LowerPriority(pid_t pid) {
  const sched_param ordinary{};
  sched_setscheduler(pid, SCHED_OTHER, &ordinary);
  if (setpriority(PRIO_PROCESS, pid, kNiceLevel) != 0 && errno != ESRCH) {
    LogMessage(kLogError, "Error setting nice level: %s", std::strerror(errno));
  }
}

}  // namespace

void Downloader::Start(const Arguments& arguments, std::string destination, Callback callback) {
  destination_ = std::move(destination);
  callback_ = std::move(callback);
  cancelled_ = false;
  process_ = ChildProcess::Start(client_, arguments, [this](int status) { OnExit(status); },
                                 {.output_path = output_path_});
  if (!process_.running()) return OnExit(EXIT_FAILURE);
  LowerPriority(process_.pid());
}

void Downloader::Cancel() {
  if (!busy()) return;
  cancelled_ = true;
  process_.Kill(SIGKILL);
  RemoveFile(destination_);  // at once, since the program may end before it sees the client go
}

void Downloader::OnExit(int status) {
  const Result result = cancelled_ ? Result::kCancelled : status == 0 ? Result::kDone : Result::kFailed;
  const std::string output = ReadFile(output_path_).value_or("");
  RemoveFile(output_path_);
  if (result != Result::kDone) RemoveFile(destination_);
  std::exchange(callback_, nullptr)(result, output);
}
