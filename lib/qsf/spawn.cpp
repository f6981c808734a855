// A child that is not waited for is reaped through its pidfd, or looked after by a timer where the kernel,
// like the board's, has none. SIGCHLD stays as it is, so code that forks and waits by itself is not
// disturbed.
#include "lib/qsf/spawn.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>

#include <cerrno>
#include <cstring>
#include <map>

#include "lib/qsf/file.h"
#include "lib/qsf/internal.h"
#include "lib/qsf/io.h"
#include "lib/qsf/log.h"
#include "lib/qsf/timer.h"

struct ChildProcess::Record {
  pid_t pid;
  ExitCallback on_exit;
};

namespace {

constexpr int kStatusOfSignalZero = 128;
constexpr auto kPollInterval = 50ms;

struct Reaper {
  Fd pidfd;
  IoHandler exited;
  Timer poll;
};

using Reapers = std::map<pid_t, Reaper>;

void Redirect(posix_spawn_file_actions_t& actions, const SpawnOptions& options) {
  if (!options.input_path.empty()) {
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, options.input_path.c_str(), O_RDONLY, 0);
  }
  if (options.output_fd >= 0) {
    for (const int fd : {STDOUT_FILENO, STDERR_FILENO})
      posix_spawn_file_actions_adddup2(&actions, options.output_fd, fd);
  } else if (!options.output_path.empty()) {
    const int flags = O_WRONLY | O_CREAT | (options.append_output ? O_APPEND : O_TRUNC);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, options.output_path.c_str(), flags,
                                     kPublicFile);
    posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO);
  }
}

// The child's pid, or 0.
pid_t Spawn(std::string path, Arguments arguments, const SpawnOptions& options) {
  std::string name = options.name.empty() ? path : options.name;
  std::vector<char*> argv{name.data()};
  for (std::string& argument : arguments) argv.push_back(argument.data());
  argv.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  Redirect(actions, options);
  pid_t pid = 0;
  const int error = posix_spawnp(&pid, path.c_str(), &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (error == 0) return pid;
  errno = error;
  LogMessage(kLogError, "Cannot start %s: %m", path.c_str());
  return 0;
}

int AwaitExit(pid_t pid) {
  int status = 0;
  if (TEMP_FAILURE_RETRY(waitpid(pid, &status, 0)) != pid) return -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : kStatusOfSignalZero + WTERMSIG(status);
}

bool HasExited(pid_t pid) {
  siginfo_t info{};
  return waitid(P_PID, pid, &info, WEXITED | WNOHANG | WNOWAIT) != 0 || info.si_pid == pid;
}

void ReapOnExit(pid_t pid, std::function<void(int)> on_exit) {
  auto reap = [pid, on_exit = std::move(on_exit)](uint32_t) {
    qsf::Immortal<Reapers>().erase(pid);
    on_exit(AwaitExit(pid));
  };
  Reaper& reaper = qsf::Immortal<Reapers>()[pid];
  reaper.pidfd = Fd{static_cast<int>(syscall(SYS_pidfd_open, pid, 0))};
  if (reaper.pidfd) {
    reaper.exited = RegisterIOHandler(reaper.pidfd.get(), EPOLLIN, reap, "child");
  } else {
    reaper.poll = NewTimeout([pid, reap, &reaper] { HasExited(pid) ? reap(0) : StartTimer(reaper.poll); },
                             kPollInterval);
  }
}

}  // namespace

int SpawnCmd(const std::string& path, const Arguments& arguments, Wait wait, const SpawnOptions& options) {
  const pid_t pid = Spawn(path, arguments, options);
  if (pid == 0) return -1;
  if (wait == Wait::kYes) return AwaitExit(pid);
  ReapOnExit(pid, [](int) {});
  return 0;
}

ChildProcess ChildProcess::Start(const std::string& path, const Arguments& arguments, ExitCallback on_exit,
                                 const SpawnOptions& options) {
  ChildProcess child;
  const pid_t pid = Spawn(path, arguments, options);
  if (pid == 0) return child;
  child.record_ = std::make_shared<Record>(Record{pid, std::move(on_exit)});
  ReapOnExit(pid, [held = std::weak_ptr{child.record_}](int status) {
    const auto record = held.lock();
    if (!record) return;
    record->pid = 0;
    if (record->on_exit) record->on_exit(status);
  });
  return child;
}

pid_t ChildProcess::pid() const { return record_ ? record_->pid : 0; }

void ChildProcess::Kill(int signal_number) const {
  if (running()) kill(pid(), signal_number);
}
