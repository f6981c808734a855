/*
 * Brings up a shelf of real programs, on the test's own machine or on the one given in the
 * options. The constructor starts the daemons, sets the keys, makes the board and then, if asked,
 * starts the server; each start waits until its socket shows in /proc. AttachCards and
 * FinishStartUp then carry the server through its start-up by jumping the clock in steps and
 * watching its log.
 */
#include "tests/support/shelf.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>

#include <algorithm>
#include <thread>

#include "lib/platform/clock.h"
#include "lib/qsf/config_protocol.h"
#include "lib/qsf/external.h"
#include "lib/qsf/log_protocol.h"
#include "lib/qsf/text.h"
#include "proto/link/qif.h"
#include "proto/signal/ids.h"

namespace test {
namespace {

using namespace std::chrono_literals;

constexpr auto kTimeToWake = 1s;
constexpr auto kTimeToWork = 10ms;
constexpr auto kCardPollStep = 5s;
constexpr auto kSettlingTimePerShelf = 10s;

// PidOf compares these with the name in /proc, which the kernel cuts to 15 characters.
constexpr const char* kInterfaceProcesses[] = {"qif_scm",      "qif_link_II", "qif_tsi", "qif_sio", "qif_tap",
                                               "qif_file_gen", "qif_analog",  "qif_bif", "qif_mr"};

// Each program empties its pipe when its loop comes round.
bool AllHaveSeenTheJump() {
  platform::AcknowledgeClockJump();
  for (const std::string& path : ListFolder(platform::kClockFolder)) {
    if (!Contains(path, "/program-")) continue;
    // Opening for writing too keeps poll from reporting a hang-up when the pipe has no other
    // writer. If the open fails, poll skips the negative descriptor and the pipe counts as
    // emptied.
    const Fd pipe{open(path.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC)};
    pollfd unread{.fd = pipe.get(), .events = POLLIN};
    if (poll(&unread, 1, 0) > 0) return false;
  }
  return true;
}

}  // namespace

bool JumpUntil(const std::function<bool()>& condition, std::chrono::milliseconds limit,
               std::chrono::milliseconds step) {
  // The condition is checked before each jump, so none is made if it holds already. A limit of 10
  // min in steps of 5 s allows 120 jumps.
  for (auto jumped = 0ms; jumped < limit; jumped += step) {
    if (condition()) return true;
    JumpClock(step);
    // A program that does not wake in time only delays the next jump; it does not end the loop.
    std::ignore = WaitUntil(AllHaveSeenTheJump, kTimeToWake);
    std::this_thread::sleep_for(kTimeToWork);
  }
  // After the last jump the condition still gets kPatience of real time to come true.
  return WaitUntil(condition);
}

Shelf::Shelf(ShelfOptions options) : options_(std::move(options)) {
  StartDaemon("logd", kLogSocketName);
  StartDaemon("configd", kConfigSocketName);
  StartDaemon("emdd", ExternalSocketName(APP_EMD_PROCESS_ID));
  for (const auto& [key, value] : options_.keys) SetKey(key, value);
  options_.machine ? board_.emplace(*options_.machine, options_.board) : board_.emplace(options_.board);
  if (options_.start_server) StartServer();
}

// Runs before the members are destroyed, so the daemons and the board outlast the server.
Shelf::~Shelf() { StopServer(); }

void Shelf::StartDaemon(const std::string& name, std::string_view socket_name) {
  daemons_.push_back(Start({name}));
  // The leading " @" marks an abstract socket, and the line end keeps a longer name with the same
  // beginning from matching.
  const std::string end_of_row = " @" + std::string{socket_name} + '\n';
  EXPECT_TRUE(WaitUntil([&] { return Contains(ReadFile(Path("/proc/1/net/unix")), end_of_row); }))
      << name << " did not come up";
}

void Shelf::StartServer() {
  Command command{"qgap", "--watchdog", "0"};
  command.insert(command.end(), options_.server.begin(), options_.server.end());
  server_ = Start(command);
  // A row of /proc/net/tcp has the local port in hexadecimal, the remote end and the state, where
  // 0A is listening. Port 57001 would give ":DEA9 00000000:0000 0A".
  const std::string listener = Format(":%04X 00000000:0000 0A", QifLinkPort());
  EXPECT_TRUE(WaitUntil([&] { return Contains(ReadFile(Path("/proc/1/net/tcp")), listener); }))
      << "qgap did not come up";
}

// As in a power cut: the process group goes at once, and nobody is left to ask for a reboot.
void Shelf::StopServer() {
  server_ = {};
  EXPECT_TRUE(WaitUntil([this] { return PidOf("qgap") == 0 && !HasInterfaceProcesses(); }));
}

bool Shelf::AttachCards() const {
  // Without a link board nothing waits for a timer before the chain is complete.
  const auto complete = [this] { return Logged("Start card detect drivers"); };
  const auto attached = [this] { return board_->HasAttribute("/proc/housekeeping"); };
  return (board_->HasAttribute("/proc/nolink") ? WaitUntil(complete) : JumpUntil(complete)) &&
         JumpUntil(attached);
}

bool Shelf::FinishStartUp() const {
  if (!AttachCards() ||
      !JumpUntil([this] { return Logged("Final poll card detect done"); }, 10min, kCardPollStep))
    return false;
  constexpr std::string_view kLabel = "ActualNumberOfShelfs:";
  const std::string log = server_.Output();
  // The last count in the log is used: 3 shelves make one jump of 30 s.
  JumpClock(LeadingNumber(log.substr(log.rfind(kLabel) + kLabel.size())) * kSettlingTimePerShelf);
  return true;
}

Program Shelf::Start(const Command& command) const {
  return options_.machine ? options_.machine->Start(command) : Program{command};
}

Outcome Shelf::Run(const std::string& shell_line) const {
  return options_.machine ? RunShell(*options_.machine, shell_line) : RunShell(shell_line);
}

std::string Shelf::Path(const std::string& path) const {
  return options_.machine ? options_.machine->Path(path) : path;
}

void Shelf::SetKey(const std::string& key, const std::string& value) const {
  EXPECT_EQ(Start({"config", "set", key, value}).Wait(), 0) << key;
}

pid_t Shelf::PidOf(const std::string& name) const {
  for (const std::string& folder : ListFolder(Path("/proc"))) {
    const std::string pid = folder.substr(folder.rfind('/') + 1);
    if (!ParseNumber<pid_t>(pid)) continue;
    // With pid 42, a line "NSpid: 42" is accepted and "NSpid: 42 7" is not. A zombie has ended but
    // still has its folder until its parent collects it, so it does not count as running.
    const std::string status = ReadFile(folder + "/status");
    // The test's own machine also sees the processes of all others, which have a second number.
    const bool own = Contains(status, "\nNSpid:\t" + pid + '\n');
    if (own && status.starts_with("Name:\t" + name + '\n') && !Contains(status, "(zombie)"))
      return std::stoi(pid);
  }
  return 0;
}

bool Shelf::HasInterfaceProcesses() const {
  return std::ranges::any_of(kInterfaceProcesses, [this](const char* name) { return PidOf(name) != 0; });
}

}  // namespace test
