#include "tests/support/shelf.h"

#include <gtest/gtest.h>

#include <thread>

#include "lib/qsf/config_protocol.h"
#include "lib/qsf/external.h"
#include "lib/qsf/log_protocol.h"
#include "lib/qsf/text.h"
#include "proto/link/qif.h"
#include "proto/signal/ids.h"

namespace test {
namespace {

using namespace std::chrono_literals;

constexpr auto kTimeToWork = 20ms;
constexpr auto kCardPollStep = 5s;
constexpr auto kSettlingTimePerShelf = 10s;

}  // namespace

bool JumpUntil(const std::function<bool()>& condition, std::chrono::milliseconds limit,
               std::chrono::milliseconds step) {
  for (auto jumped = 0ms; jumped < limit; jumped += step) {
    if (condition()) return true;
    JumpClock(step);
    std::this_thread::sleep_for(kTimeToWork);
  }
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

Shelf::~Shelf() { StopServer(); }

void Shelf::StartDaemon(const std::string& name, std::string_view socket_name) {
  daemons_.push_back(Start({name}));
  const std::string end_of_row = " @" + std::string{socket_name} + '\n';
  EXPECT_TRUE(WaitUntil([&] { return Contains(Run("cat /proc/net/unix").output, end_of_row); }))
      << name << " did not come up";
}

void Shelf::StartServer() {
  Command command{"qgap", "--watchdog", "0"};
  command.insert(command.end(), options_.server.begin(), options_.server.end());
  server_ = Start(command);
  const std::string listener = Format(":%04X 00000000:0000 0A", QifLinkPort());
  EXPECT_TRUE(WaitUntil([&] { return Contains(Run("cat /proc/net/tcp").output, listener); }))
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

// Only of the caller's pid namespace, because the test's own machine sees the processes of all others.
pid_t Shelf::PidOf(const std::string& name) const {
  return static_cast<pid_t>(
      LeadingNumber(Run("pgrep --ns $$ --nslist pid --runstates R,S,D,T --exact '" + name + "'").output));
}

bool Shelf::HasInterfaceProcesses() const { return PidOf("qif_([a-z]+|link_II|file_gen)") != 0; }

}  // namespace test
