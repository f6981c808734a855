// The whole system as scripts/run starts it, with a call up while its programs are ended one by one: each is
// started again by whoever supervises it, new calls work, and the users stored before are all still there.
#include <gmock/gmock.h>
#include <signal.h>

#include <map>
#include <thread>

#include "lib/qsf/text.h"
#include "tests/support/sandbox.h"
#include "tests/system/whole_system.h"

namespace test {
namespace {

using namespace std::chrono_literals;
using testing::HasSubstr;

constexpr char kState[] = "/tmp/faults-state";

// The supervisors probe every 10 s and start a program again at the second probe after its death.
constexpr auto kProbeInterval = 10s;
constexpr int kProbesToRestart = 3;  // the first may come at once

// The pid of the newest process of that name, or 0.
pid_t NewestOrNone(const std::string& name) {
  const Outcome found = RunProgram({"pgrep", "-nx", name});
  return found.status == 0 ? std::stoi(found.output) : 0;
}

class Faults : public WholeSystem {
 protected:
  void Start() { WholeSystem::Start(kState); }

  // Ends the program by its pid and waits, probe by probe, for a new one of that name.
  static bool ComesBack(const std::string& name) {
    const pid_t old = NewestOrNone(name);
    if (old == 0) return false;
    kill(old, SIGKILL);
    const auto renewed = [&] { return NewestOrNone(name) > 0 && NewestOrNone(name) != old; };
    for (int probe = 0; probe < kProbesToRestart; ++probe) {
      JumpSystemClock(kProbeInterval);
      if (WaitUntil(renewed, 3s)) return true;
    }
    return false;
  }

  // Whether the console's status holds that line.
  [[nodiscard]] bool Status(std::string_view line) {
    const size_t before = system_.Output().size();
    return Prompt("status", "103: registered") && Contains(system_.Output().substr(before), line);
  }

  // No call holds a channel of the media card, as the card counts them, or a voice path of a base station.
  // A channel's sessions end with it.
  [[nodiscard]] bool NothingIsHeld() {
    return Status("base station 0: up, 0 voice paths") && Status("base station 1: up, 0 voice paths") &&
           Contains(Web("getmrstat"), "\"ac\": \"0\"");
  }
};

// Every interface process, in pairs that each fit one run of the system; the supervisor starts all the others
// anew with it.
const std::vector<std::vector<std::string>> kInterfacePrograms = {
    {"qif_mr", "qif_bif"}, {"qif_tsi", "qif_link_II"}, {"qif_sio", "qif_tap"}, {"qif_file_gen", "qif_scm"}};

class InterfaceFaults : public Faults, public testing::WithParamInterface<std::vector<std::string>> {
 protected:
  static bool AllInterfaceProgramsRun() {
    for (const std::vector<std::string>& pair : kInterfacePrograms) {
      for (const std::string& name : pair)
        if (NewestOrNone(name) == 0) return false;
    }
    return true;
  }

  static std::map<std::string, pid_t> InterfacePids() {
    std::map<std::string, pid_t> pids;
    for (const std::vector<std::string>& pair : kInterfacePrograms) {
      for (const std::string& name : pair) pids[name] = NewestOrNone(name);
    }
    return pids;
  }

  // Whether the server's last word on the interface process's link is that it was established. qif_bif and
  // qif_sio, which are not on that link, have none.
  static bool IsOnTheServer(const std::string& name) {
    static const std::map<std::string, std::string> kInterfaces = {{"qif_mr", "MR_INTERFACE"},
                                                                   {"qif_tsi", "TSI_INTERFACE"},
                                                                   {"qif_link_II", "MULTILINK_INTERFACE"},
                                                                   {"qif_tap", "TAP_INTERFACE"},
                                                                   {"qif_file_gen", "FILE_GEN_INTERFACE"},
                                                                   {"qif_scm", "SCM_INTERFACE"}};
    const auto interface = kInterfaces.find(name);
    if (interface == kInterfaces.end()) return true;
    const std::string log =
        ReadFile(OnServer("/var/log/messages.1")) + ReadFile(OnServer("/var/log/messages"));
    const size_t last = log.rfind("connection with " + interface->second + " on card");
    const size_t established = log.rfind("connection established with " + interface->second + " on card");
    return established != std::string::npos && (last == std::string::npos || established > last);
  }

  // Every process that the supervisor has started anew is back on the server, and so has had what it asks
  // for when it connects: what a call hears from then on is what the new processes carry.
  static bool AllAreBackOnTheServer(const std::map<std::string, pid_t>& before) {
    return AllInterfaceProgramsRun() && NotBackOnTheServer(before).empty();
  }

  static std::string NotBackOnTheServer(const std::map<std::string, pid_t>& before) {
    std::string missing;
    for (const auto& [name, pid] : InterfacePids()) {
      if (pid != before.at(name) && !IsOnTheServer(name)) missing += name + ' ';
    }
    return missing;
  }
};

// After each, the call that stood carries both tones to its end, a new one does too, and messages reach a
// handset at an IP base station (101) and one at the wired base station (103).
TEST_P(InterfaceFaults, EndedDuringACallAreStartedAgainAndTheSystemWorksOn) {
  ASSERT_NO_FATAL_FAILURE(Start());
  const std::string users = Users(3);
  ASSERT_THAT(users, HasSubstr("\"local_no\": \"103\""));

  for (const std::string& name : GetParam()) {
    ASSERT_TRUE(Prompt("dial 101 300", "101: connected")) << name << system_.Output();
    const std::map<std::string, pid_t> pids = InterfacePids();
    EXPECT_TRUE(ComesBack(name)) << name;
    EXPECT_TRUE(WaitUntil([&] { return AllAreBackOnTheServer(pids); }))
        << name << ": " << NotBackOnTheServer(pids);
    // The handset hears the last second: at first that is still what came before the restart.
    std::this_thread::sleep_for(2s);  // the audio goes at the pace of the wall clock
    EXPECT_TRUE(WaitUntil([&] { return Status("101: registered, connected, hears 425 Hz"); }))
        << name << system_.Output();
    EXPECT_TRUE(Prompt("hangup 101", "101: idle, heard 425 Hz")) << name << system_.Output();
    EXPECT_EQ(PhoneHeard(), 1000) << name;

    EXPECT_TRUE(WaitUntil([&] { return Prompt("status", "wired base station 1: up"); }, 60s))
        << name << system_.Output();
    EXPECT_TRUE(CallsThePhone("102")) << name << system_.Output();
    EXPECT_EQ(PhoneHeard(), 1000) << name;
    for (const auto& [from, to] : {std::pair{"102", "101"}, std::pair{"101", "103"}}) {
      const std::string text = Format("from %s after %s", from, name.c_str());
      EXPECT_TRUE(Prompt(Format("message %s %s %s", from, to, text.c_str()),
                         Format("%s: shows \"%s\"", to, text.c_str())))
          << name << system_.Output();
    }
  }
  EXPECT_TRUE(CallsThePhone("103")) << system_.Output();
  EXPECT_EQ(Users(3), users);

  system_.Type("quit\n");
  EXPECT_EQ(system_.Wait(kStartUp), 0);
}

INSTANTIATE_TEST_SUITE_P(Faults, InterfaceFaults, testing::ValuesIn(kInterfacePrograms),
                         [](const testing::TestParamInfo<std::vector<std::string>>& info) {
                           std::string name;
                           for (const std::string& program : info.param) name += program;
                           std::erase(name, '_');
                           return name;
                         });

// The board's programs, each of which the launcher watches. The media card's board and log daemon are
// started after the server's, so that the server's are the oldest of their names.
constexpr const char* kBoardPrograms[] = {"qgap",    "mediaresd",   "configd",  "logd", "emdd",
                                          "webmgrd", "httpbridged", "lighttpd", "board"};

TEST_F(Faults, AProgramOfTheBoardEndedDuringACallRestartsTheSystemWhole) {
  ASSERT_NO_FATAL_FAILURE(Start());
  ASSERT_THAT(Web("setoutgprefix:8"), HasSubstr("\"error\": \"none\""));
  const std::string users = Users(3);
  for (const std::string name : kBoardPrograms) {
    ASSERT_TRUE(Prompt("dial 101 300", "101: connected")) << name << system_.Output();
    const size_t before = system_.Output().size();
    const Outcome found = RunProgram({"pgrep", name == "board" || name == "logd" ? "-ox" : "-nx", name});
    ASSERT_EQ(found.status, 0) << name;
    kill(std::stoi(found.output), SIGKILL);
    ASSERT_TRUE(
        WaitUntil([&] { return system_.Output().find("The system is running", before) != std::string::npos; },
                  kStartUp))
        << name << system_.Output();
    EXPECT_THAT(system_.Output().substr(before), HasSubstr("The system reboots.")) << name;
    EXPECT_EQ(Users(3), users) << name;
    EXPECT_THAT(Web("getoutgprefix"), HasSubstr("\"prefix\": \"8\"")) << name;
  }
  EXPECT_TRUE(CallsThePhone("103")) << system_.Output();
  system_.Type("quit\n");
  EXPECT_EQ(system_.Wait(kStartUp), 0);
}

// A peer of the world around the system that ends comes back by itself, as a real one would, and the system
// goes on: the handsets and the phone are registered again and a new call carries both tones.
TEST_F(Faults, ASipServerOrTheRadioThatEndsDuringACallComesBackAndTheSystemGoesOn) {
  ASSERT_NO_FATAL_FAILURE(Start());
  for (const char* name : {"kamailio", "handsets"}) {
    ASSERT_TRUE(Prompt("dial 101 300", "101: connected")) << name << system_.Output();
    const size_t before = system_.Output().size();
    const Outcome found = RunProgram({"pgrep", "-ox", name});
    ASSERT_EQ(found.status, 0) << name;
    kill(std::stoi(found.output), SIGKILL);
    EXPECT_TRUE(WaitUntil([&] {
      return Contains(system_.Output().substr(before), "ended with status 137; started again");
    })) << name
        << system_.Output();
    system_.Type("hangup 101\n");
    EXPECT_TRUE(WaitUntil([&] { return Status("101: registered, idle") && Status("102: registered, idle"); }))
        << name << system_.Output();
    EXPECT_TRUE(CallsThePhone("102")) << name << system_.Output();
    EXPECT_EQ(PhoneHeard(), 1000) << name;
  }
  system_.Type("quit\n");
  EXPECT_EQ(system_.Wait(kStartUp), 0);
}

// The users whose bindings the registrar holds, as its own database has them.
std::string Bound() {
  return RunProgram({"sqlite3", "/tmp/kamailio.db", "SELECT username FROM location ORDER BY username"},
                    {.machine = Newest("run")})
      .output;
}

// A registrar that comes back from a crash without its bindings has the server's users again from the
// server's own refreshes: a call between two handsets, which goes through it, is refused until then and
// connects after. The phone refreshes on a clock of its own.
TEST_F(Faults, ARegistrarThatLostItsBindingsHasTheUsersAgainFromTheServersRefreshes) {
  ASSERT_NO_FATAL_FAILURE(Start());
  ASSERT_TRUE(WaitUntil([] { return Contains(Bound(), "103"); })) << Bound();
  ASSERT_EQ(
      RunProgram({"sqlite3", "/tmp/kamailio.db", "DELETE FROM location"}, {.machine = Newest("run")}).status,
      0);
  const size_t before = system_.Output().size();
  kill(std::stoi(RunProgram({"pgrep", "-ox", "kamailio"}).output), SIGKILL);  // its main process
  ASSERT_TRUE(WaitUntil([&] {
    return Contains(system_.Output().substr(before), "ended with status 137; started again");
  })) << system_.Output();
  ASSERT_EQ(Bound(), "");
  const size_t refused = system_.Output().size();
  system_.Type("dial 101 102\n");
  EXPECT_TRUE(WaitUntil([&] { return system_.Output().find("101: idle", refused) != std::string::npos; }))
      << system_.Output();
  EXPECT_FALSE(Contains(system_.Output().substr(refused), "102: rings")) << system_.Output();

  // Up to the longest time a registration is granted for, step by step as the programs' timers go.
  for (int step = 0; step < 370 && Bound() != "101\n102\n103\n"; ++step) JumpSystemClock(kProbeInterval);
  EXPECT_EQ(Bound(), "101\n102\n103\n");
  ASSERT_TRUE(Prompt("dial 101 102", "102: rings")) << system_.Output();
  ASSERT_TRUE(Prompt("answer 102", "101: connected")) << system_.Output();
  std::this_thread::sleep_for(2s);  // the audio goes at the pace of the wall clock
  EXPECT_TRUE(Prompt("hangup 101", "101: idle, heard 1000 Hz")) << system_.Output();
  system_.Type("quit\n");
  EXPECT_EQ(system_.Wait(kStartUp), 0);
}

// The links to the server's port break, with a reset to the other end, and new ones are refused until
// RestoreLinks.
Outcome CutLinksTo(unsigned port) {
  const Outcome refused = RunProgram(
      {"nft", Format("add table inet cut; add chain inet cut in { type filter hook input priority 0; }; "
                     "add rule inet cut in tcp dport %u tcp flags & rst == 0 reject with tcp reset",
                     port)},
      {.machine = Newest("run")});
  if (refused.status != 0) return refused;
  return RunProgram({"ss", "-K", "-t", "state", "established", Format("( sport = :%u )", port)},
                    {.machine = Newest("run")});
}

Outcome RestoreLinks() { return RunProgram({"nft", "delete table inet cut"}, {.machine = Newest("run")}); }

// The IP base stations' and the media card's: the call through them ends, and once the links are there
// again, both ask to be admitted anew and take calls.
TEST_F(Faults, TheLinksOfTheBaseStationsAndTheMediaCardCutDuringACallComeBack) {
  ASSERT_NO_FATAL_FAILURE(Start());
  for (const unsigned port : {56001, 56002}) {
    ASSERT_TRUE(Prompt("dial 101 300", "101: connected")) << port << system_.Output();
    const size_t before = system_.Output().size();
    ASSERT_EQ(CutLinksTo(port).status, 0) << port;
    EXPECT_TRUE(WaitUntil([&] { return system_.Output().find("101: idle", before) != std::string::npos; }))
        << port << system_.Output();
    JumpSystemClock(kProbeInterval);  // a retry that is refused
    ASSERT_EQ(RestoreLinks().status, 0);
    const auto admitted = [&] {
      JumpSystemClock(kProbeInterval);
      const size_t from = system_.Output().size();
      if (!Prompt("status", "103: registered")) return false;
      const std::string status = system_.Output().substr(from);
      return Contains(status, "base station 0: up") && Contains(status, "base station 1: up");
    };
    EXPECT_TRUE(WaitUntil(admitted)) << port << system_.Output();
    EXPECT_TRUE(CallsThePhone("102")) << port << system_.Output();
    EXPECT_TRUE(WaitUntil([&] { return NothingIsHeld(); })) << port << Web("getmrstat") << system_.Output();
  }
  system_.Type("quit\n");
  EXPECT_EQ(system_.Wait(kStartUp), 0);
}

// The registrar, which is the phone's proxy too, stops answering: a call that stands goes on, a new one
// is released once its transaction has timed out, and with the registrar back calls work again.
TEST_F(Faults, ACallThroughARegistrarThatIsGoneFailsAndCallsWorkWhenItIsBack) {
  ASSERT_NO_FATAL_FAILURE(Start());
  ASSERT_TRUE(Prompt("dial 101 300", "101: connected")) << system_.Output();
  const Outcome cut =
      RunProgram({"nft",
                  "add table inet cut; add chain inet cut out { type filter hook output priority 0; }; "
                  "add rule inet cut out meta l4proto { tcp, udp } th dport 5080 drop"},
                 {.machine = Newest("run")});
  ASSERT_EQ(cut.status, 0) << cut.output;
  const size_t before = system_.Output().size();
  system_.Type("dial 102 300\n");
  for (int step = 0; step < 5; ++step) JumpSystemClock(kProbeInterval);  // past the INVITE's 32 s
  EXPECT_TRUE(WaitUntil([&] { return system_.Output().find("102: idle", before) != std::string::npos; }))
      << system_.Output();
  EXPECT_FALSE(Contains(system_.Output().substr(before), "102: connected")) << system_.Output();
  EXPECT_TRUE(Prompt("status", "101: registered, connected")) << system_.Output();

  ASSERT_EQ(RestoreLinks().status, 0);
  // Each jump silences the call for a moment (about 0.3 s): the simulated board runs the last second of it
  // through the media card at once, and the jitter buffers find their streams again. Then the tone is back,
  // and it holds to the hang-up: a board that a loaded host merely held up catches up tick by tick.
  EXPECT_TRUE(WaitUntil([&] { return Status("101: registered, connected, hears 425 Hz"); }))
      << system_.Output();
  EXPECT_TRUE(Prompt("hangup 101", "101: idle, heard 425 Hz")) << system_.Output();
  EXPECT_TRUE(CallsThePhone("102")) << system_.Output();
  system_.Type("quit\n");
  EXPECT_EQ(system_.Wait(kStartUp), 0);
}

}  // namespace
}  // namespace test
