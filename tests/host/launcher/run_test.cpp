// The start, reboot and stop of a whole system.
#include <gmock/gmock.h>

#include "tests/support/sandbox.h"

namespace test {
namespace {

constexpr std::string_view kRunning = "The system is running";

// The newest process of that name, by which a test can get into the machine that it runs on.
pid_t Newest(const std::string& name) { return std::stoi(RunProgram({"pgrep", "-nx", name}).output); }

TEST(Run, StartsAgainAfterARebootAndStopsOnCtrlC) {
  Program system{{"run", "--state", "/tmp/state"}};
  ASSERT_TRUE(WaitForOutput(system, kRunning));

  RunProgram({"sh", "-c", "touch /data/kept /tmp/lost; reboot"}, {.machine = Newest("run")});
  ASSERT_TRUE(WaitUntil([&] { return system.Output().find(kRunning) != system.Output().rfind(kRunning); }));
  EXPECT_EQ(
      RunProgram({"sh", "-c", "[ -e /data/kept -a ! -e /tmp/lost ]"}, {.machine = Newest("run")}).status, 0);

  kill(-system.pid(), SIGINT);
  EXPECT_EQ(system.Wait(), 0);
}

TEST(Run, NamesTheServiceThatFails) {
  Program system{{"run"}};
  ASSERT_TRUE(WaitForOutput(system, kRunning));
  kill(Newest("configd"), SIGKILL);
  EXPECT_EQ(system.Wait(), 1);
  EXPECT_TRUE(system.Printed("failed: configuration daemon"));
}

}  // namespace
}  // namespace test
