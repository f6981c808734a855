#include "host/launcher/program.h"

#include <fcntl.h>
#include <sched.h>
#include <sys/wait.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <thread>

#include "host/launcher/files.h"
#include "host/launcher/layout.h"

namespace launcher {
namespace {

using namespace std::chrono_literals;

constexpr int kCannotStart = 127;

[[noreturn]] void GiveUp(const std::string& what) {
  perror(what.c_str());
  _exit(kCannotStart);
}

bool JoinNamespace(const std::string& process, const char* kind) {
  const Fd space{open(("/proc/" + process + "/ns/" + kind).c_str(), O_RDONLY | O_CLOEXEC)};
  return space && setns(space.get(), 0) == 0;
}

// The child is born into the machine's pid namespace, yet stays the caller's to signal and to wait for.
pid_t ForkOn(pid_t machine) {
  if (!machine) return fork();
  const std::string process = std::to_string(machine);
  if (!JoinNamespace(process, "pid")) return -1;
  const pid_t child = fork();
  if (child != 0) {
    JoinNamespace("self", "pid");
    return child;
  }
  for (const char* kind : {"net", "uts", "ipc", "mnt"}) {  // "mnt" last: it brings another /proc
    if (!JoinNamespace(process, kind)) GiveUp("joining the machine");
  }
  return 0;
}

// Makes <name>.1, <name>.2, ... in the output folder.
Fd CreateOutputFile(const std::string& program, std::string& path) {
  const std::string stem = std::string{kOutputFolder} + '/' + program.substr(program.rfind('/') + 1) + '.';
  for (int number = 1;; ++number) {
    path = stem + std::to_string(number);
    Fd file{open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_APPEND | O_CLOEXEC, 0644)};
    if (file || errno != EEXIST) return file;
  }
}

void ResetSignals() {
  sigset_t none;
  sigemptyset(&none);
  sigprocmask(SIG_SETMASK, &none, nullptr);
  for (int number : {SIGINT, SIGTERM, SIGPIPE}) signal(number, SIG_DFL);
}

}  // namespace

Program::Program(const Command& command, const StartOptions& options) {
  // The output folder is missing outside a sandbox, so that nothing gets started there.
  const Fd output = CreateOutputFile(command.at(0), output_path_);
  int ends[2];
  const bool prepared = output && pipe2(ends, O_CLOEXEC) == 0;
  const Fd reader{prepared ? ends[0] : -1};
  input_.reset(prepared ? ends[1] : -1);
  const pid_t child = prepared ? ForkOn(options.machine) : -1;
  if (child < 0) {
    perror(command[0].c_str());
    status_ = kCannotStart;
    return;
  }
  setpgid(child, child);  // in both processes: either may run first
  pid_ = child;
  if (child > 0) return;

  dup2(reader.get(), STDIN_FILENO);
  dup2(output.get(), STDOUT_FILENO);
  dup2(output.get(), STDERR_FILENO);
  close_range(STDERR_FILENO + 1, ~0U, 0);
  ResetSignals();
  for (const std::string& setting : options.environment) putenv(const_cast<char*>(setting.c_str()));
  if (chdir(options.folder.c_str()) != 0) GiveUp(options.folder);
  Execute(command);
}

Program::Program(Program&& other) noexcept { *this = std::move(other); }

Program& Program::operator=(Program&& other) noexcept {
  Drop();
  pid_ = std::exchange(other.pid_, 0);
  status_ = other.status_;
  input_ = std::move(other.input_);
  output_path_ = std::move(other.output_path_);
  return *this;
}

Program::~Program() { Drop(); }

void Program::Drop() {
  if (!Running()) return;
  kill(-pid_, SIGKILL);
  Stop(SIGKILL);
}

bool Program::Running() {
  if (!pid_ || status_) return false;
  int status = 0;
  const pid_t ended = waitpid(pid_, &status, WNOHANG);
  if (ended != 0) status_ = ended > 0 ? ShellStatus(status) : kCannotStart;
  return !status_;
}

std::string Program::Output() const { return ReadFile(output_path_); }

bool Program::Type(std::string_view text) {
  return Running() && write(input_.get(), text.data(), text.size()) == std::ssize(text);
}

std::optional<int> Program::Wait(std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (Running() && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(2ms);
  return status_;
}

void Program::Kill(int signal) {
  if (Running()) kill(pid_, signal);
}

std::optional<int> Program::Stop(int signal) {
  Kill(signal);
  return Wait();
}

void Execute(const Command& command) {
  std::vector<char*> arguments;
  for (const std::string& word : command) arguments.push_back(const_cast<char*>(word.c_str()));
  arguments.push_back(nullptr);
  execvp(arguments[0], arguments.data());
  GiveUp(command[0]);
}

int RunAttached(const Command& command) {
  fflush(nullptr);
  const pid_t child = fork();
  if (child < 0) return kCannotStart;
  if (child == 0) Execute(command);
  int status = 0;
  while (waitpid(child, &status, 0) < 0) {
    if (errno != EINTR) return kCannotStart;
  }
  return ShellStatus(status);
}

int ShellStatus(int wait_status) {
  return WIFEXITED(wait_status) ? WEXITSTATUS(wait_status) : 128 + WTERMSIG(wait_status);
}

}  // namespace launcher
