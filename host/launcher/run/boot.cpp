#include "host/launcher/run/boot.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <thread>

#include "host/launcher/files.h"
#include "host/launcher/layout.h"
#include "host/launcher/machine.h"
#include "host/launcher/relay.h"
#include "host/launcher/run/console.h"
#include "host/launcher/run/first_call.h"
#include "host/launcher/run/services.h"
#include "host/platform/clock_control.h"
#include "host/services/webserver/web_login.h"
#include "lib/platform/clock.h"
#include "lib/qsf/config.h"
#include "lib/qsf/text.h"

namespace launcher {
namespace {

using namespace std::chrono_literals;

// The stand-in for reboot sends this signal to the process in this file.
constexpr int kRebootSignal = SIGUSR1;
constexpr char kPidFile[] = "/run/launcher.pid";

constexpr timespec kLookInterval{.tv_nsec = 20'000'000};
constexpr auto kTimeToStop = 5s;

// The start-up waits of the server: a card poll every 20 s until the cards are stable, then 10 s for each
// shelf before the first SIP registrations.
constexpr auto kCardPollStep = 5s;
constexpr auto kSettlingTime = 10s;
constexpr auto kTimeToWake = 1s;
constexpr auto kTimeToWork = 10ms;
constexpr auto kLongestStartUp = std::chrono::minutes{5};
constexpr auto kLastWords = 300ms;
constexpr auto kPauseBeforeRestart = 1s;

class System {
 public:
  explicit System(std::string logs) : logs_(std::move(logs)) {
    sigemptyset(&requests_);
    for (int number : {SIGINT, SIGTERM, kRebootSignal}) sigaddset(&requests_, number);
    sigprocmask(SIG_BLOCK, &requests_, nullptr);
    WriteFile(kPidFile, std::to_string(getpid()));
    started_at_ = std::chrono::steady_clock::now();
  }

  ~System() {
    for (; !running_.empty(); running_.pop_back()) {
      running_.back().program.Kill(SIGTERM);
      running_.back().program.Wait(kTimeToStop);
    }
  }

  // Gives the exit status when the system is to end before the service is ready.
  std::optional<int> Start(const Service& service) {
    const Machine* machine = MachineOf(service.place);
    if (machine && !machine->up()) return Fail(service.name, "its machine does not come up", "");
    running_.push_back({service.name, machine ? machine->Start(service.command) : Program{service.command},
                        !service.of_the_world, service.command, machine});
    const auto deadline = std::chrono::steady_clock::now() + Program::kPatience;
    while (!service.is_ready(running_.back().program)) {
      if (const std::optional<int> status = Watch()) return status;
      if (std::chrono::steady_clock::now() > deadline) return Fail(running_.back(), "does not come up");
    }
    printf("up: %s\n", service.name);
    if (service.tells_user) fputs(running_.back().program.Output().c_str(), stdout);
    return std::nullopt;
  }

  // A step that is not a program of its own. `work` gives what went wrong, if anything.
  std::optional<int> Do(const char* name, const std::function<std::string()>& work, const std::string& log) {
    const std::string failure = work();
    if (!failure.empty()) return Fail(name, failure, log);
    printf("done: %s\n", name);
    return std::nullopt;
  }

  // Waits a moment, and gives the exit status when the system is to end.
  std::optional<int> Watch() {
    const int request = sigtimedwait(&requests_, nullptr, &kLookInterval);
    if (request > 0) return request == kRebootSignal ? kRebootStatus : EXIT_SUCCESS;
    for (Running& service : running_) {
      const std::optional<int> status = service.program.Wait(0ms);
      if (!status) continue;
      const std::string reason = "has ended with status " + std::to_string(*status);
      if (running_system_ && !service.of_the_board) {
        StartAgain(service, *status);
        continue;
      }
      if (!running_system_) return Fail(service, reason);
      // Once the system has come up, the board restarts whole when one of its programs has ended; a start
      // that fails is not tried again.
      fprintf(stderr, "restart: %s %s. Its log is %s\n", service.name, reason.c_str(),
              LogOf(service.program).c_str());
      return kRebootStatus;
    }
    return std::nullopt;
  }

  // From now on the end of a program of the board restarts the whole system.
  void RunningSystem() { running_system_ = true; }

  // Moves the clock of the whole sandbox on in steps, and lets the programs work after each, until the
  // condition holds.
  bool JumpUntil(const std::function<bool()>& condition, std::chrono::milliseconds step) {
    for (auto jumped = 0ms; jumped < kLongestStartUp; jumped += step) {
      if (condition()) return true;
      Jump(step);
    }
    return condition();
  }

  void Jump(std::chrono::milliseconds distance) {
    platform::JumpClock(distance);
    const auto deadline = std::chrono::steady_clock::now() + kTimeToWake;
    while (!AllHaveSeenTheJump() && std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(1ms);
    std::this_thread::sleep_for(kTimeToWork);
  }

  Program& Find(const char* name) {
    for (Running& service : running_) {
      if (std::string_view{service.name} == name) return service.program;
    }
    static Program none;
    return none;
  }

  double SecondsSinceStart() const {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - started_at_).count();
  }

 private:
  struct Running {
    const char* name;
    Program program;
    bool of_the_board;
    Command command;
    const Machine* machine;
  };

  // A peer of the world around the system (the SIP server, the phone, the radio) comes back as a real one
  // would after a crash, with what it keeps on disk; the system goes on and deals with its absence itself.
  void StartAgain(Running& service, int status) {
    kill(-service.program.pid(), SIGKILL);  // what it started and left behind
    fprintf(stderr, "restart: %s ended with status %d; started again\n", service.name, status);
    std::this_thread::sleep_for(kPauseBeforeRestart);
    service.program = service.machine ? service.machine->Start(service.command) : Program{service.command};
  }

  const Machine* MachineOf(const Place& place) {
    if (!*place.name) return nullptr;
    auto& machine = machines_[place.name];
    if (!machine) machine = std::make_unique<Machine>(place.name, place.address);
    return machine.get();
  }

  // Each program empties its pipe when its loop comes round.
  static bool AllHaveSeenTheJump() {
    platform::AcknowledgeClockJump();
    for (const std::string& path : ListFolder(platform::kClockFolder)) {
      if (path.find("/program-") == std::string::npos) continue;
      const Fd pipe{open(path.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC)};
      pollfd unread{.fd = pipe.get(), .events = POLLIN};
      if (poll(&unread, 1, 0) > 0) return false;
    }
    return true;
  }

  std::string LogOf(const Program& program) const {
    const std::string path = program.output_path();
    return logs_ + path.substr(path.rfind('/'));
  }

  int Fail(const Running& service, const std::string& reason) const {
    return Fail(service.name, reason, LogOf(service.program));
  }

  static int Fail(const char* step, const std::string& reason, const std::string& log) {
    fprintf(stderr, "failed: %s %s.%s%s\n", step, reason.c_str(), log.empty() ? "" : " Its log is ",
            log.c_str());
    return EXIT_FAILURE;
  }

  std::string logs_;
  sigset_t requests_;
  std::map<std::string, std::unique_ptr<Machine>> machines_;  // before the programs, which go first
  std::vector<Running> running_;
  std::chrono::steady_clock::time_point started_at_;
  bool running_system_ = false;
};

// Without a link board the chain is complete at once; then the cards are attached a second later, polled
// until they are stable, and given time to settle.
std::string JumpOverStartUp(System& system) {
  const auto attached = [] {
    return ReadFile("/var/log/messages").find("Final poll card detect done") != std::string::npos;
  };
  if (!system.JumpUntil(attached, kCardPollStep)) return "does not finish its card poll";
  system.Jump(kSettlingTime);
  return "";
}

// The password that the web server showed at a first start, on its own line.
std::string WebLogin(System& system) { return webserver::ShownPassword(system.Find("web server").Output()); }

std::string AddUsers(System& system) {
  const std::string password = WebLogin(system);
  if (password.empty()) return "";  // an earlier start has added them
  const auto port = static_cast<unsigned>(ConfigGetInt("network.http-port", 80));
  for (const User& user : kUsers) {
    const std::string command = std::string{"adduser:"} + user.ipei + ':' + user.number + ':' + user.name +
                                ':' + user.name + ':' + user.name + ':' + kAccessCode +
                                ":S:allow:0:" + user.number + ":secret:-:" + user.number + ":-:0:-:0:0:0:-";
    Program curl{{"curl", "-s", "-u", "admin:" + password,
                  "http://127.0.0.1:" + std::to_string(port) + "/cgi-bin/webui_cgi?" + command}};
    if (curl.Wait() != 0 || !curl.Printed("\"error\": \"none\"")) {
      return std::string{"cannot add the user "} + user.number + ": " + curl.Output();
    }
    printf("  user %s (%s), access code %s\n", user.number, user.name, kAccessCode);
  }
  return "";
}

// The registrar's database, made empty from Debian's schema at a start of the machine.
std::string MakeRegistrarTables() {
  constexpr char kDatabase[] = "/tmp/kamailio.db";
  constexpr char kSchemas[] = "/usr/share/kamailio/db_sqlite/";
  if (FileExists(kDatabase)) return "";
  Program sqlite{{"sqlite3", kDatabase, std::string{".read "} + kSchemas + "standard-create.sql",
                  std::string{".read "} + kSchemas + "usrloc-create.sql"}};
  if (sqlite.Wait() != 0) return "cannot be made: " + sqlite.Output();
  return "";
}

void ShowPrompt() {
  if (isatty(STDIN_FILENO)) fputs("> ", stdout);
  fflush(stdout);
}

}  // namespace

int Boot(const BootOptions& options) {
  System system{options.logs};
  for (const Service& service : BoardServices()) {
    if (const std::optional<int> status = system.Start(service)) return *status;
  }
  for (const auto& [key, value] : Settings(options)) ConfigSetString(key, value);
  // The further machines are on the private LAN, which a server on the user's network does not reach.
  if (!options.lan) {
    if (const std::optional<int> status = system.Start(MediaCard())) return *status;
  }
  if (const std::optional<int> status = system.Start(Server())) return *status;
  if (const auto status = system.Do(
          "start-up of the server", [&] { return JumpOverStartUp(system); }, options.logs + "/qgap.1"))
    return *status;
  for (const Service& service : WebServices()) {
    if (const std::optional<int> status = system.Start(service)) return *status;
  }
  // The user's side listens on its 127.0.0.1 and passes each connection on through the shared folder.
  std::unique_ptr<Relay> web;
  if (!options.lan) {
    const auto port = static_cast<uint16_t>(ConfigGetInt("network.http-port", 80));
    web = std::make_unique<Relay>(ListenOnFile(std::string{kOutsideFolder} + "/web.socket"),
                                  [port] { return ConnectToLoopback(port); });
  }
  printf("The web interface is at http://127.0.0.1:%u/cgi-bin/webui_cgi?COMMAND (docs/web-management.md).\n",
         options.web_port);
  if (!options.lan) {
    if (const std::string failure = MakeRegistrarTables(); !failure.empty()) {
      fprintf(stderr, "failed: the SIP server's tables %s.\n", failure.c_str());
      return EXIT_FAILURE;
    }
    for (const Service& service : SipSide()) {
      if (const std::optional<int> status = system.Start(service)) return *status;
    }
  }
  if (const auto status = system.Do(
          "users added through the web commands", [&] { return AddUsers(system); },
          options.logs + "/webmgrd.1"))
    return *status;
  if (options.lan) {
    puts(
        "On your LAN the system has no media card and no simulated handsets: the users register with your "
        "SIP "
        "server.");
  } else if (const std::optional<int> status = system.Start(Radio())) {
    return *status;
  } else {
    printf("Ready for calls %.1f s after the start.\n", system.SecondsSinceStart());
  }

  Program& radio = system.Find("IP base stations and handsets");
  size_t shown = radio.Output().size();
  if (!options.lan) {
    FirstCall call{radio, system.Find("SIP phone (baresip)")};
    std::optional<int> stopped;
    const auto keep_going = [&] { return !(stopped = system.Watch()); };
    const auto status = system.Do(
        "first call", [&] { return call.Place(keep_going); }, options.logs + "/qgap.1");
    if (stopped) return *stopped;
    if (status) return *status;
    shown = radio.Output().size();
  }

  system.RunningSystem();
  puts(
      "The system is running. Type help for the commands, console LINE for the engineering console; Ctrl-C "
      "or "
      "the end of the input stops it.");
  fcntl(STDIN_FILENO, F_SETFL, fcntl(STDIN_FILENO, F_GETFL) | O_NONBLOCK);
  ShowPrompt();
  std::string pending;
  ConsoleLink console;
  pid_t shown_of = radio.pid();  // a radio that was started again has an output of its own
  const auto show_news = [&] {
    if (const std::string texts = console.Take(); !texts.empty()) {
      fputs(texts.c_str(), stdout);
      ShowPrompt();
    }
    if (radio.pid() != shown_of) {
      shown_of = radio.pid();
      shown = 0;
    }
    const std::string output = radio.Output();
    if (output.size() <= shown) return;
    fwrite(output.data() + shown, 1, output.size() - shown, stdout);
    shown = output.size();
    ShowPrompt();
  };
  // What the last command brings is shown before the stop.
  const auto stop = [&] {
    std::this_thread::sleep_for(kLastWords);
    show_news();
    return EXIT_SUCCESS;
  };
  for (;;) {
    if (const std::optional<int> status = system.Watch()) return *status;
    show_news();
    char bytes[512];
    const ssize_t count = read(STDIN_FILENO, bytes, sizeof bytes);
    if (count == 0) return stop();
    if (count < 0) continue;
    pending.append(bytes, static_cast<size_t>(count));
    for (size_t end; (end = pending.find('\n')) != std::string::npos; pending.erase(0, end + 1)) {
      const std::string line = pending.substr(0, end + 1);
      if (line.starts_with("quit")) return stop();
      if (line.starts_with("console")) {
        if (!console.Send(Trim(std::string_view{line}.substr(7)))) puts("The EMD service does not answer.");
        continue;
      }
      radio.Type(line);
    }
  }
}

}  // namespace launcher
