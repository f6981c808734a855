#include "host/launcher/program.h"

#include <fcntl.h>
#include <sched.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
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

[[noreturn]] void GiveUp(const char* what) {
  perror(what);
  _exit(kCannotStart);
}

bool JoinNamespace(const char* path) {
  const Fd space{open(path, O_RDONLY | O_CLOEXEC)};
  return space && setns(space.get(), 0) == 0;
}

std::string NamespacePath(const std::string& process, const char* kind) {
  return "/proc/" + process + "/ns/" + kind;
}

// The child is born into the machine's pid namespace, yet stays the caller's to signal and to wait for.
// The test programs have threads, so the child may hold no lock of theirs: it allocates nothing and only
// makes system calls until it has become the program. The sanitizers' allocator is not reset at a fork,
// and a child that allocated while another thread held it would spin for good.
pid_t ForkOn(pid_t machine) {
  if (!machine) return fork();
  const std::string process = std::to_string(machine);
  // "mnt" last: it brings another /proc
  const std::string joined[] = {NamespacePath(process, "net"), NamespacePath(process, "uts"),
                                NamespacePath(process, "ipc"), NamespacePath(process, "mnt")};
  if (!JoinNamespace(NamespacePath(process, "pid").c_str())) return -1;
  const std::string own = NamespacePath("self", "pid");
  const pid_t child = fork();
  if (child != 0) {
    JoinNamespace(own.c_str());
    return child;
  }
  for (const std::string& path : joined) {
    if (!JoinNamespace(path.c_str())) GiveUp("joining the machine");
  }
  return 0;
}

// The words of a command as exec takes them; they point into `command`.
std::vector<char*> ArgumentVector(const Command& command) {
  std::vector<char*> arguments;
  for (const std::string& word : command) arguments.push_back(const_cast<char*>(word.c_str()));
  arguments.push_back(nullptr);
  return arguments;
}

// The caller's environment with `settings` on top, a setting replacing the caller's one of the same name.
std::vector<char*> EnvironmentVector(const std::vector<std::string>& settings) {
  std::vector<char*> environment;
  const auto name_of = [](std::string_view setting) { return setting.substr(0, setting.find('=') + 1); };
  for (char** inherited = environ; *inherited; ++inherited) {
    const std::string_view name = name_of(*inherited);
    const bool replaced = std::any_of(settings.begin(), settings.end(),
                                      [&](const std::string& setting) { return name_of(setting) == name; });
    if (!replaced) environment.push_back(*inherited);
  }
  for (const std::string& setting : settings) environment.push_back(const_cast<char*>(setting.c_str()));
  environment.push_back(nullptr);
  return environment;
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
  const std::vector<char*> arguments = ArgumentVector(command);
  const std::vector<char*> environment = EnvironmentVector(options.environment);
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
  if (chdir(options.folder.c_str()) != 0) GiveUp(options.folder.c_str());
  execvpe(arguments[0], arguments.data(), environment.data());
  GiveUp(arguments[0]);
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
  const std::vector<char*> arguments = ArgumentVector(command);
  execvp(arguments[0], arguments.data());
  GiveUp(arguments[0]);
}

int RunAttached(const Command& command) {
  const std::vector<char*> arguments = ArgumentVector(command);
  fflush(nullptr);
  const pid_t child = fork();
  if (child < 0) return kCannotStart;
  if (child == 0) {
    execvp(arguments[0], arguments.data());
    GiveUp(arguments[0]);
  }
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
