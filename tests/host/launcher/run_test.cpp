// The start, reboot and stop of a whole system.
#include <gmock/gmock.h>

#include <regex>
#include <thread>

#include "tests/support/sandbox.h"

namespace test {
namespace {

using namespace std::chrono_literals;

constexpr std::string_view kRunning = "The system is running";

// The newest process of that name, by which a test can get into the machine that it runs on.
pid_t Newest(const std::string& name) { return std::stoi(RunProgram({"pgrep", "-nx", name}).output); }

TEST(Run, StartsAgainAfterARebootAndStopsOnCtrlC) {
  for (const char* run : {"logs/1", "logs.1/2", "logs.2/3"}) {
    ASSERT_EQ(RunProgram({"mkdir", "-p", std::string{"/tmp/state/run/"} + run}).status, 0);
  }
  Program system{{"run", "--state", "/tmp/state"}};
  ASSERT_TRUE(WaitForOutput(system, kRunning));
  EXPECT_EQ(RunProgram({"ls", "/tmp/state/run/logs.1", "/tmp/state/run/logs.2"}).output,
            "/tmp/state/run/logs.1:\n1\n\n/tmp/state/run/logs.2:\n2\n")
      << "the logs of the last two runs are kept";

  RunProgram({"sh", "-c", "touch /data/kept /tmp/lost; reboot"}, {.machine = Newest("run")});
  ASSERT_TRUE(WaitUntil([&] { return system.Output().find(kRunning) != system.Output().rfind(kRunning); }));
  EXPECT_EQ(
      RunProgram({"sh", "-c", "[ -e /data/kept -a ! -e /tmp/lost ]"}, {.machine = Newest("run")}).status, 0);

  kill(-system.pid(), SIGINT);
  EXPECT_EQ(system.Wait(), 0);
}

// What curl gets from the web interface of the system's machine. The SIP registration state, which changes
// on its own, is left out.
std::string Web(const std::string& login, const std::string& command) {
  const std::string answer =
      RunProgram({"curl", "-s", "-u", login, "http://127.0.0.1/cgi-bin/webui_cgi?" + command},
                 {.machine = Newest("run")})
          .output;
  return std::regex_replace(answer, std::regex{"\"sip_status\":\"[^\"]*\""}, "");
}

TEST(Run, TheWebLoginShownAtTheFirstStartAddsAUserThatARebootKeeps) {
  Program system{{"run", "--state", "/tmp/state"}};
  ASSERT_TRUE(WaitForOutput(system, kRunning));
  const std::string output = system.Output();
  const size_t at = output.find("password ");
  ASSERT_NE(at, std::string::npos);
  const std::string login = "admin:" + output.substr(at + 9, output.find('.', at) - at - 9);

  // The system has added its own three users by then.
  constexpr char kRen[] =
      "adduser:00077~200123456:201:Ren~E9:Desk:Rene:1234:S:allow:0:201:secret:-:201:-:0:-:0:0:0:-";
  EXPECT_EQ(Web(login, kRen), "{\"error\": \"none\"}");
  const std::string user = Web(login, "getuser:4");
  EXPECT_THAT(user, testing::HasSubstr("\"name\": \"Ren~E9\""));

  RunProgram({"reboot"}, {.machine = Newest("run")});
  ASSERT_TRUE(WaitUntil([&] { return system.Output().find(kRunning) != system.Output().rfind(kRunning); }));
  EXPECT_EQ(system.Output().find("password "), at);  // shown only once
  EXPECT_EQ(Web(login, "getuser:4"), user);

  kill(-system.pid(), SIGINT);
  EXPECT_EQ(system.Wait(), 0);
}

// A monitoring client with a stale password fills the web server's log with refusals, which are not the
// login that a first start shows.
TEST(Run, AClientWithAWrongPasswordDoesNotStopARebootingSystem) {
  Program system{{"run", "--state", "/tmp/state"}};
  ASSERT_TRUE(WaitForOutput(system, kRunning));
  const Program poller{{"sh", "-c",
                        "while :; do curl -s -o /dev/null -u admin:stale "
                        "http://127.0.0.1:8080/cgi-bin/webui_cgi?iamalive; sleep 0.1; done"}};
  RunProgram({"reboot"}, {.machine = Newest("run")});
  ASSERT_TRUE(WaitUntil([&] { return system.Output().find(kRunning) != system.Output().rfind(kRunning); }))
      << system.Output();
  kill(-system.pid(), SIGINT);
  EXPECT_EQ(system.Wait(), 0);
}

// A program of the board that ends restarts the system; a peer of the world that ends is started again.
TEST(Run, NamesTheProgramThatEndsAndRestartsForOneOfTheBoard) {
  Program system{{"run"}};
  ASSERT_TRUE(WaitForOutput(system, kRunning));
  kill(Newest("configd"), SIGKILL);
  ASSERT_TRUE(WaitUntil([&] { return system.Output().find(kRunning) != system.Output().rfind(kRunning); }));
  EXPECT_TRUE(system.Printed(
      "restart: configuration daemon has ended with status 137. Its log is /state/run/logs/configd.1"));

  kill(std::stoi(RunProgram({"pgrep", "-ox", "kamailio"}).output), SIGKILL);  // its main process
  EXPECT_TRUE(WaitForOutput(system, "restart: SIP server (Kamailio) ended with status 137; started again"));
  EXPECT_FALSE(system.Wait(2s)) << "the system goes on";
  kill(-system.pid(), SIGINT);
  EXPECT_EQ(system.Wait(), 0);
}

// Before anything starts: the user is told what is wrong, and nothing is left running.
TEST(Run, RefusesBadOptionsAndATakenWebPortWithAClearMessage) {
  const Program taken{{"python3", "-c",
                       "import socket, time\ns = socket.socket()\ns.bind(('127.0.0.1', 8080))\ns.listen()\n"
                       "print('listening', flush=True)\ntime.sleep(100)\n"}};
  ASSERT_TRUE(WaitForOutput(taken, "listening"));
  const struct {
    Command options;
    const char* message;
  } kCases[] = {
      {{"--colour"}, "--colour is not an option of ours"},
      {{"--web-port", "http"}, "--web-port http is not a port number"},
      {{"--lan"}, "--lan and --sip-server go together"},
      {{"extra"}, "extra is not an option"},
      {{}, "the web port 127.0.0.1:8080 is in use by another program; choose another with --web-port"},
  };
  for (const auto& [options, message] : kCases) {
    Command command{"run"};
    command.insert(command.end(), options.begin(), options.end());
    const Outcome outcome = RunProgram(command);
    EXPECT_EQ(outcome.status, 1) << message;
    EXPECT_THAT(outcome.output, testing::HasSubstr(message));
  }
  EXPECT_NE(RunProgram({"pgrep", "-x", "qgap"}).status, 0);
}

// A log daemon that falls behind drops records, which must not keep the system from starting.
TEST(Run, StartsWhileTheLogDaemonFallsBehind) {
  Program system{{"run"}};
  ASSERT_TRUE(WaitForOutput(system, "up: simulated board"));
  const pid_t logd = Newest("logd");
  kill(logd, SIGSTOP);
  std::this_thread::sleep_for(std::chrono::seconds{2});  // the server's first records find no room
  kill(logd, SIGCONT);
  EXPECT_TRUE(WaitForOutput(system, kRunning)) << system.Output();
  kill(-system.pid(), SIGINT);
  EXPECT_EQ(system.Wait(), 0);
}

}  // namespace
}  // namespace test
