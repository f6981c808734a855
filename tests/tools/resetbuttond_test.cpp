// The reset-button watcher, with a pipe for the button's input device and stand-ins for the commands it runs.
#include <fcntl.h>
#include <gmock/gmock.h>
#include <linux/input.h>
#include <sys/stat.h>

#include <algorithm>

#include "lib/platform/fd.h"
#include "lib/qsf/text.h"
#include "tests/support/sandbox.h"

namespace test {
namespace {

using namespace std::chrono_literals;
using testing::ElementsAre;
using testing::ElementsAreArray;

// Starts resetbuttond with a pipe in place of the input device, writes button events into it and
// follows the daemon through its log, the LED file and the list of commands run. Time passes by
// JumpClock, so a hold of ten seconds takes no real wait. The daemon handles events on its own
// schedule, so a test waits for a visible effect of one step before it takes the next. The fixture
// starts the address display first and the daemon last, once the replaced commands are in place.
constexpr char kLed[] = "/var/board/attributes/proc/morse";  // /proc/morse where no board runs
constexpr char kPidFile[] = "/tmp/resetbuttond.pid";

class ResetButton : public testing::Test {
 protected:
  ResetButton() {
    mkdir("/dev/input", 0755);
    EXPECT_EQ(mkfifo("/dev/input/event0", 0600), 0);
    // Opened for reading and writing, a pipe does not wait for a peer on Linux, and the daemon
    // never meets an end of file while this descriptor lives.
    button_.reset(open("/dev/input/event0", O_RDWR | O_CLOEXEC));  // keeps the pipe open for the daemon
    EXPECT_TRUE(WriteFile(kLed, ""));
    // The display script ends in a sleep, which must be the real one.
    EXPECT_TRUE(WaitUntil([&] { return ReadFile(Format("/proc/%d/comm", display_.pid())) == "sleep\n"; }));
    // These must be replaced before the daemon starts, since restoring the defaults runs config
    // and rm on real settings.
    for (const char* command : {"/usr/bin/config", "/usr/bin/rm", "/usr/bin/sleep"}) ReplaceCommand(command);
    daemon_ = Program{{"resetbuttond", "--pidfile", kPidFile}};
    // The file holds the bare number without a line feed. Once it is there, the daemon has come as
    // far as writing its pid.
    EXPECT_TRUE(WaitUntil([&] { return ReadFile(kPidFile) == std::to_string(daemon_.pid()); }))
        << ReadFile(kPidFile);
  }

  // Writes one whole record in a single call; it is far smaller than a pipe's atomic limit, so the
  // daemon cannot read half of it. The code is KEY_RESTART whatever the type.
  void Send(uint16_t type, int32_t value) {
    const input_event record{.type = type, .code = KEY_RESTART, .value = value};
    ASSERT_EQ(write(button_.get(), &record, sizeof record), static_cast<ssize_t>(sizeof record));
  }
  void Press() { Send(EV_KEY, 1); }
  void Release(int32_t value = 0) { Send(EV_KEY, value); }

  bool LedShows(const std::string& command) {
    // Compares the whole file, so an LED command that came earlier or a second line does not
    // match.
    return WaitUntil([&] { return ReadFile(kLed) == command + '\n'; });
  }
  bool DisplayRuns() { return display_.Running(); }

  // Members are destroyed in reverse order: the daemon goes first, then the pipe it reads, then
  // the display.
  Program display_{{"/usr/sbin/display_ip_addr.sh"}};
  Fd button_;
  Program daemon_;
};

TEST_F(ResetButton, AShortPressReboots) {
  Press();
  ASSERT_TRUE(LedShows("BSr"));
  EXPECT_TRUE(WaitUntil([&] { return !DisplayRuns(); })) << "the address display is stopped";
  Release();
  ASSERT_TRUE(WaitForCommand("reboot"));
  // The first entry is the display that the fixture started, not something the daemon ran.
  EXPECT_THAT(RecordedCommands(), ElementsAre("display_ip_addr.sh", "reboot"));
  EXPECT_TRUE(
      daemon_.Printed("Button Event:Pressed, State:Idle\nButton Event:Released, State:WaitReset\n"
                      "Reboot started by button\n"));

  // Finished waits for the reboot and does nothing more.
  Press();
  Release();
  // Waits until the second release has been handled; otherwise the count below could be taken
  // before a wrong second reboot.
  EXPECT_TRUE(WaitForOutput(daemon_, "Button Event:Released, State:Finished\n"));
  EXPECT_EQ(RecordedCommands().size(), 2U);
}

TEST_F(ResetButton, AHoldOfFiveToTenSecondsRestoresTheDefaults) {
  Press();
  ASSERT_TRUE(LedShows("BSr"));
  Send(EV_SYN, 0);  // skipped, and the five seconds begin again
  Send(EV_MSC, 0);
  // The daemon must have read both records before the clock jumps. If it read one afterwards, its
  // five seconds would begin again after the jump and would not run out.
  ASSERT_TRUE(WaitForOutput(daemon_, "Unexpected event"));
  JumpClock(5s);
  ASSERT_TRUE(LedShows("BSb"));
  Release(2);  // an autorepeat counts as a release
  ASSERT_TRUE(WaitForCommand("reboot"));
  // Matches the complete list in order, so a command that is added, dropped or moved in the daemon
  // must be changed here as well.
  EXPECT_THAT(RecordedCommands(), ElementsAreArray({
                                      "display_ip_addr.sh",
                                      "config unset system_event.sio_passwd",
                                      "rm /bp_data/.htpasswd",
                                      "config unset network.telnet-port",
                                      "config unset network.http-port",
                                      "config set system_event.subscription_allowed 2",
                                      "config set upnp.enable true",
                                      "config unset network.vlan",
                                      "config unset sip.localport",
                                      "config unset sip.media.port",
                                      "config unset RS232.shelf1.card0.port1.conf",
                                      "config unset RS232.shelf1.card0.port1.flow",
                                      "config unset RS232.shelf1.card0.port1.modeminit",
                                      "config unset RS232.shelf1.card0.port1.msgprotocol",
                                      "sleep 5",
                                      "reboot",
                                  }));
  EXPECT_TRUE(
      daemon_.Printed("Button Event:Timeout, State:WaitReset\nButton Event:Released, State:WaitDefault\n"
                      "Default copy started by button\n"));
}

TEST_F(ResetButton, ALongerHoldCancelsAndTheDisplayComesBack) {
  Press();
  ASSERT_TRUE(LedShows("BSr"));
  JumpClock(5s);
  ASSERT_TRUE(LedShows("BSb"));
  // The ten seconds are two jumps with the LED checked between them, so that the first timeout is
  // handled before the second becomes due.
  JumpClock(5s);
  // One run is the fixture's own; the second is the daemon bringing the display back.
  ASSERT_TRUE(WaitUntil([] { return std::ranges::count(RecordedCommands(), "display_ip_addr.sh") == 2; }));
  Release();
  ASSERT_TRUE(WaitForOutput(daemon_, "Button Event:Released, State:Idle\n"));

  // Idle keeps the five seconds of the cancelled hold.
  JumpClock(5s);
  EXPECT_TRUE(WaitForOutput(daemon_, "Button Event:Timeout, State:Idle\n"));
  // Only after the release and the late timeout have both been logged does a missing reboot mean
  // anything.
  EXPECT_THAT(RecordedCommands(), testing::Not(testing::Contains("reboot")));
}

// Uses no fixture, so there is no input device. The pid file's error is the whole output of its
// run, which shows that the file is written before the device is opened.
TEST(ResetButtonStart, HelpAPidFileThatCannotBeWrittenAndAMissingDevice) {
  const Outcome help = RunProgram({"resetbuttond", "--help"});
  EXPECT_EQ(help.output,
            "Usage: resetbuttond [OPTIONS]\nOptions:\n  -h, --help            Show this help\n"
            "  -f, --pidfile <FILE>  Print PID to FILE.\n");
  EXPECT_EQ(help.status, 0);
  const Outcome pid_file = RunProgram({"resetbuttond", "--pidfile=/tmp/no/such/folder"});
  EXPECT_EQ(pid_file.output, "Unable to create pidfile: No such file or directory\n");
  EXPECT_EQ(pid_file.status, 1);
  const Outcome device = RunProgram({"resetbuttond"});
  EXPECT_THAT(device.output,
              testing::HasSubstr("Unable to open button device, /dev/input/event0: No such file"));
  EXPECT_EQ(device.status, 1);
}

}  // namespace
}  // namespace test
