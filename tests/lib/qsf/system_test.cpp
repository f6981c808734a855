/*
 * Exercises file, process and thread helpers against the real kernel and judges them by what they
 * leave behind. Results that arrive through the event loop are looked at only after the test has
 * turned it with RunUntil or Settle. Paths are absolute, so the tests count on /tmp and /bp_data
 * being theirs to change.
 */
#include "lib/qsf/system.h"

#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <thread>

#include "lib/qsf/file.h"
#include "lib/qsf/spawn.h"
#include "lib/qsf/text.h"
#include "tests/support/process_test.h"

namespace {

using System = test::ProcessTest;

TEST_F(System, RestartReasonsMakeRoomByDroppingTheOldest) {
  int written = 0;
  while (!FileExists(kRestartReasonsBackupPath)) {
    ASSERT_LT(written, 2000);
    WriteRestartReasonToFile(Format("%%s %d", written++), RestartKind::kNote);
  }
  WriteRestartReasonToFile(std::string(751, 'x'), RestartKind::kRebooted);

  const std::string text = ReadFile(kRestartReasonsPath).value();
  const auto lines = Split(Trim(text), '\n');
  EXPECT_EQ(lines.front().substr(19), " Note:'%s 36'");
  EXPECT_EQ(lines.back().substr(19), " rebooted:'" + std::string(255, 'x') + "'");
  // Notes 0 to 35 are gone, so written - 36 notes remain, and the reboot line makes one more: 100
  // written would leave 65.
  EXPECT_EQ(lines.size(), written - 36 + 1U);
}

// The file system has two pages: the reasons fill the first but for a few bytes, another file the second.
TEST_F(System, ARestartReasonThatTheDiskHasNoRoomForLeavesNoPartOfItself) {
  ASSERT_TRUE(MakeDirectories("/bp_data/config"));
  ASSERT_EQ(mount("flash", "/bp_data/config", "tmpfs", 0, "size=8k"), 0);
  const std::string reasons = std::string(4000, 'x') + '\n';
  ASSERT_TRUE(WriteFile(kRestartReasonsPath, reasons));
  // Too big for the page that is left, so the write fails, yet it uses that page up. The first
  // page has 95 bytes free (4096 - 4001), too few for the 200 below.
  EXPECT_FALSE(WriteFile("/bp_data/config/filler", std::string(8192, 'x')));

  WriteRestartReasonToFile(std::string(200, 'y'), RestartKind::kNote);
  EXPECT_EQ(ReadFile(kRestartReasonsPath), reasons);
  umount2("/bp_data/config", MNT_DETACH);
}

TEST_F(System, ReplacingAFileFollowsItsLinkAndSetsItsMode) {
  ASSERT_EQ(symlink("target", "/tmp/link"), 0);
  ASSERT_TRUE(ReplaceFile("/tmp/link", "secret", kSecretFile));
  EXPECT_EQ(ReadFile("/tmp/target"), "secret");
  struct stat status {};
  stat("/tmp/target", &status);
  EXPECT_EQ(status.st_mode & 0777, kSecretFile);
  EXPECT_FALSE(ReplaceFile("/tmp/no/such/folder", ""));
}

TEST_F(System, CommandsGetTheirArgumentsUnchangedAndLeaveNoZombie) {
  EXPECT_EQ(SpawnCmd("echo", {"$HOME; x"}, Wait::kYes, {.output_path = "/tmp/out"}), 0);
  EXPECT_EQ(ReadFile("/tmp/out"), "$HOME; x\n");
  EXPECT_EQ(SpawnCmd("/no/such/program"), -1);

  std::optional<int> status;
  EXPECT_EQ(SpawnCmd("true"), 0);
  const auto child = ChildProcess::Start("sh", {"-c", "exit 3"}, [&](int code) { status = code; });
  // waitid fails once no child is left, running or dead. WNOWAIT keeps the probe from reaping one
  // itself, which would take the exit status from its owner.
  EXPECT_TRUE(test::RunUntil([&] {
    siginfo_t info{};
    return waitid(P_ALL, 0, &info, WEXITED | WNOHANG | WNOWAIT) < 0;
  }));
  EXPECT_EQ(status, 3);
  EXPECT_FALSE(child.running());
}

TEST_F(System, AWorkerHandsItsResultToTheLoop) {
  std::thread::id ran_on;
  std::thread{[&] { RunOnLoop([&] { ran_on = std::this_thread::get_id(); }); }}.join();
  test::Settle();
  EXPECT_EQ(ran_on, std::this_thread::get_id());
}

}  // namespace
