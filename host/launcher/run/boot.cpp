#include "host/launcher/run/boot.h"

#include <cstdio>
#include <cstdlib>

#include "host/launcher/files.h"
#include "host/launcher/run/services.h"

namespace launcher {
namespace {

using namespace std::chrono_literals;

// The stand-in for reboot sends this signal to the process in this file.
constexpr int kRebootSignal = SIGUSR1;
constexpr char kPidFile[] = "/run/launcher.pid";

constexpr timespec kLookInterval{.tv_nsec = 20'000'000};
constexpr auto kTimeToStop = 5s;

class System {
 public:
  System() {
    sigemptyset(&requests_);
    for (int number : {SIGINT, SIGTERM, kRebootSignal}) sigaddset(&requests_, number);
    sigprocmask(SIG_BLOCK, &requests_, nullptr);
    WriteFile(kPidFile, std::to_string(getpid()));
  }

  ~System() {
    for (; !running_.empty(); running_.pop_back()) {
      running_.back().program.Kill(SIGTERM);
      running_.back().program.Wait(kTimeToStop);
    }
  }

  // Gives the exit status when the system is to end before the service is ready.
  std::optional<int> Start(const Service& service) {
    running_.push_back({service.name, Program{service.command}});
    const auto deadline = std::chrono::steady_clock::now() + Program::kPatience;
    while (!service.is_ready()) {
      if (const std::optional<int> status = Watch()) return status;
      if (std::chrono::steady_clock::now() > deadline) return Fail(running_.back(), "does not come up");
    }
    printf("up: %s\n", service.name);
    if (service.tells_user) fputs(running_.back().program.Output().c_str(), stdout);
    return std::nullopt;
  }

  // Waits a moment, and gives the exit status when the system is to end.
  std::optional<int> Watch() {
    const int request = sigtimedwait(&requests_, nullptr, &kLookInterval);
    if (request > 0) return request == kRebootSignal ? kRebootStatus : EXIT_SUCCESS;
    for (Running& service : running_) {
      if (const std::optional<int> status = service.program.Wait(0ms)) {
        return Fail(service, "has ended with status " + std::to_string(*status));
      }
    }
    return std::nullopt;
  }

 private:
  struct Running {
    const char* name;
    Program program;
  };

  static int Fail(const Running& service, const std::string& reason) {
    fprintf(stderr, "failed: %s %s. It printed:\n%s", service.name, reason.c_str(),
            service.program.Output().c_str());
    return EXIT_FAILURE;
  }

  sigset_t requests_;
  std::vector<Running> running_;
};

}  // namespace

int Boot() {
  System system;
  for (const Service& service : Services()) {
    if (const std::optional<int> status = system.Start(service)) return *status;
  }
  puts("The system is running. Ctrl-C stops it.");
  for (;;) {
    if (const std::optional<int> status = system.Watch()) return *status;
  }
}

}  // namespace launcher
