// The sandbox's own promises, on which every other test relies.
#include "tests/support/sandbox.h"

#include <gmock/gmock.h>

#include "lib/platform/clock.h"
#include "tests/support/peers.h"

namespace test {
namespace {

using namespace std::chrono_literals;
using testing::ElementsAre;
using testing::HasSubstr;
using testing::IsEmpty;
using testing::Not;

// Checks the isolation that the sandbox gives to a test: commands, clock, files, flash, LAN and
// ports, then further machines, and last how it reports failures. Most tests act from inside the
// sandbox that they run in. Those about state folders, sanitizer reports, logs and timeouts start
// a nested one, because its exit status and output are what they look at.
constexpr char kCardAddress[] = "192.168.0.2";

TEST(Sandbox, OutsideCommandsAreOnlyRecorded) {
  EXPECT_EQ(RunShell("reboot && /sbin/hwclock -w && /etc/init.d/dropbear start").status, 0);
  // A replaced command is still recorded, but ends with the status that the test chose.
  ReplaceCommand("/usr/bin/curl", "exit 7");
  EXPECT_EQ(RunProgram({"curl", "-o", "file"}).status, 7);
  EXPECT_THAT(RecordedCommands(), ElementsAre("reboot", "hwclock -w", "dropbear start", "curl -o file"));
}

TEST(Sandbox, TheHostsClockCannotBeSet) {
  timespec now;
  clock_gettime(CLOCK_REALTIME, &now);
  // It sets the time just read, so the host's clock would hardly change even if the call were let
  // through.
  EXPECT_EQ(clock_settime(CLOCK_REALTIME, &now), -1);
  EXPECT_EQ(errno, EPERM);

  // time() reads the coarse clock, which may still be in the second before the one clock_gettime gave.
  const time_t before = time(nullptr);
  const auto monotonic = platform::MonotonicNow();
  // 1000 hours after the epoch lies in February 1970. Had the real clock been set, time() would
  // fall far below the value taken before; only the platform's wall clock may move, and not its
  // monotonic one.
  ASSERT_TRUE(platform::SetWallClock(1000h));
  EXPECT_EQ(std::chrono::floor<std::chrono::hours>(platform::WallNow()), 1000h);
  EXPECT_GE(time(nullptr), before);
  EXPECT_LT(std::chrono::abs(platform::MonotonicNow() - monotonic), 1h);
}

TEST(Sandbox, TheHostsFilesAreOutOfReach) {
  EXPECT_THAT(ListFolder("/tmp"), ElementsAre("/tmp/boa"));
  EXPECT_FALSE(FileExists("/home"));
  // The source tree can be read, but the loop below finds it closed to writing.
  ASSERT_TRUE(FileExists(SourcePath("CMakeLists.txt")));
  for (const char* path :
       {"/host/source", "/host/build", "/host/usr", "/usr/lib", "/proc/sys/kernel/panic"}) {
    EXPECT_NE(access(path, W_OK), 0) << path;
  }
}

TEST(Sandbox, TheBoardsLinksLeadToItsFlash) {
  ASSERT_TRUE(WriteFile("/bp_data/config/host.key", "key"));
  EXPECT_EQ(ReadFile("/etc/pki/tls/private/host.key"), "key");
  EXPECT_THAT(ReadFile("/etc/pki/tls/certs/ca-bundle.crt"), HasSubstr("BEGIN CERTIFICATE"));
  ASSERT_TRUE(WriteFile("/var/www/boa/html/upload/file", "upload"));
  EXPECT_EQ(ReadFile("/tmp/boa/upload/file"), "upload");
  EXPECT_TRUE(WriteFile("/lib/firmware/image.bin", "image"));
}

TEST(Sandbox, OnlyTheFlashSurvivesInAStateFolder) {
  const auto boot = [](const char* line) {
    return RunProgram({"sandbox", "--state", "/tmp/state", "sh", "-c", line});
  };
  ASSERT_EQ(boot("echo kept >/data/file; echo lost >/tmp/file; rm /bp_data/sysinfo/ari").status, 0);
  // Of the three files only the first is printed: /tmp is new at each start, and a file deleted
  // from the flash does not come back. The complaints of cat about the other two are dropped.
  EXPECT_EQ(boot("cat /data/file /tmp/file /bp_data/sysinfo/ari 2>/dev/null").output, "kept\n");
}

TEST(Sandbox, TheLanCarriesEachBroadcastAndMulticastOnce) {
  EXPECT_THAT(RunProgram({"/sbin/ifconfig", "eth0"}).output, HasSubstr(kServerAddress));
  UdpPeer sender, receiver;
  ASSERT_TRUE(receiver.JoinGroup("239.255.255.250"));
  // Each datagram carries its own destination as text, so a second copy of one would be received
  // in the next turn and not match.
  for (const char* address :
       {"239.255.255.250", "255.255.255.255", launcher::kBroadcastAddress, kServerAddress}) {
    ASSERT_TRUE(sender.Send(address, receiver.port(), address));
    const auto datagram = receiver.Receive();
    ASSERT_TRUE(datagram) << address;
    EXPECT_EQ(datagram->bytes, address);
    EXPECT_EQ(datagram->address, kServerAddress);
  }
}

TEST(Sandbox, FixedPortsAreNotGivenAway) {
  // The range reaches across 56000, yet only 55990 to 55999 may be handed out. A program that asks
  // for 56001 by number still gets it.
  ASSERT_TRUE(WriteFile("/proc/sys/net/ipv4/ip_local_port_range", "55990 58000"));
  for (int i = 0; i < 10; ++i) EXPECT_LT(TcpListener{}.port(), 56000);
  EXPECT_FALSE(TcpPortListens(56001));
  const TcpListener fixed{56001};
  EXPECT_TRUE(TcpPortListens(56001));
}

TEST(Sandbox, AFurtherMachineHasItsOwnFilesAndSharesTheLan) {
  const Machine card{"card", kCardAddress};
  ASSERT_TRUE(card.up());
  EXPECT_EQ(RunShell(card, "hostname >/tmp/name; reboot").status, 0);
  EXPECT_EQ(ReadFile(card.Path("/tmp/name")), "card\n");
  EXPECT_FALSE(FileExists("/tmp/name"));
  EXPECT_THAT(RecordedCommands(card), ElementsAre("reboot"));
  EXPECT_THAT(RecordedCommands(), IsEmpty());

  UdpPeer server{7000};
  RunShell(card, "bash -c 'echo hello >/dev/udp/192.168.0.1/7000'");
  const auto datagram = server.Receive();
  ASSERT_TRUE(datagram);
  EXPECT_EQ(datagram->address, kCardAddress);
}

TEST(Sandbox, SwitchingAMachineOffEndsItsPrograms) {
  // Held in an optional so that the machine can be destroyed while the handle of its program lives
  // on to report the status.
  std::optional<Machine> card{std::in_place, "card", kCardAddress};
  TcpListener listener{7000};
  Program client = card->Start({"bash", "-c", "exec 3<>/dev/tcp/192.168.0.1/7000; cat <&3 >&3"});
  TcpPeer echo = listener.Accept();
  ASSERT_TRUE(echo.Send("one\ntwo"));
  // Reading through the line end must leave "two" for the next read, although both arrive in one
  // stream.
  EXPECT_EQ(echo.ReceiveThrough("\n"), "one\n");
  EXPECT_EQ(echo.Receive(3), "two");
  card.reset();
  EXPECT_EQ(client.Wait(), 128 + SIGKILL);
}

TEST(Sandbox, AClockJumpWakesTheProgramsOfAllMachines) {
  const Machine card{"card", kCardAddress};
  const Program programs[] = {Program{{"sandbox_probe", "clock"}}, card.Start({"sandbox_probe", "clock"})};
  // The probe counts hours from its own start, so both must have started before the jump. It then
  // sleeps without a timeout, and only the jump can make it print "hour 1".
  for (const Program& program : programs) ASSERT_TRUE(WaitForOutput(program, "hour 0"));
  const auto wall = platform::WallNow();
  JumpClock(1h);
  for (const Program& program : programs) EXPECT_TRUE(WaitForOutput(program, "hour 1"));
  EXPECT_GE(platform::WallNow() - wall, 1h);
}

#ifdef __SANITIZE_ADDRESS__
TEST(Sandbox, ASanitizerReportFailsItHoweverWellHidden) {
  for (const std::string fault : {"overrun", "overflow"}) {
    // The report is thrown away and the shell ends with success, so the sandbox has to find the
    // fault by other means. "overrun" reads index 7 of 7 bytes; "overflow" adds 2 to INT_MAX - 1.
    const Outcome run = RunProgram({"sandbox", "sh", "-c", "sandbox_probe " + fault + " 2>/dev/null; true"});
    EXPECT_EQ(run.status, 1) << fault;
    EXPECT_THAT(run.output, HasSubstr("probe/main.cpp")) << fault;
  }
}
#endif

TEST(Sandbox, LogsAreShownOnlyOnFailure) {
  const auto run = [](const std::string& end) {
    return RunProgram({"sandbox", "--test", "sh", "-c", "echo clue >/var/log/messages; " + end});
  };
  EXPECT_THAT(run("true").output, Not(HasSubstr("clue")));
  // The shell kills itself, which gives 128 + 9 = 137 and counts as a failure, so the log is
  // shown.
  const Outcome crashed = run("kill -KILL $$");
  EXPECT_EQ(crashed.status, 128 + SIGKILL);
  EXPECT_THAT(crashed.output, HasSubstr("clue"));
  EXPECT_THAT(RunProgram({"sandbox", "--timeout", "1", "sleep", "infinity"}).output, HasSubstr("not ended"));
}

}  // namespace
}  // namespace test
