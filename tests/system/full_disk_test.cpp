// The whole system as scripts/run starts it, on flash file systems that fill up during a call: what cannot be
// stored is refused as such, what was stored before stays whole, also over a restart, calls go on, and once
// there is room again storing works and lasts.
#include <gmock/gmock.h>
#include <sys/mount.h>

#include "lib/qsf/text.h"
#include "tests/support/sandbox.h"
#include "tests/system/whole_system.h"

namespace test {
namespace {

using namespace std::chrono_literals;
using testing::HasSubstr;

constexpr char kState[] = "/tmp/full-disk-state";
constexpr const char* kFlash[] = {"/bp_data", "/data", "/data1"};
constexpr char kNone[] = "\"error\": \"none\"";

// A SIP user with its own handset, by number.
std::string NewUser(int number) {
  return Format("adduser:00077~20012%04d:%d:Ren:Desk:Rene:1234:S:allow:0:%d:secret:-:%d:-:0:-:0:0:0:-",
                number, number, number, number);
}

class FullDisk : public WholeSystem {
 protected:
  // Each of the board's flash file systems is a small one of its own.
  void SetUp() override {
    for (const char* folder : kFlash) {
      const std::string path = std::string{kState} + folder;
      ASSERT_EQ(RunProgram({"mkdir", "-p", path}).status, 0);
      ASSERT_EQ(mount("flash", path.c_str(), "tmpfs", 0, "size=24m"), 0) << path;
    }
  }

  void TearDown() override {
    for (const char* folder : kFlash) umount2((std::string{kState} + folder).c_str(), MNT_DETACH);
  }

  static void Fill() {
    for (const char* folder : kFlash) {
      const std::string filler = std::string{kState} + folder + "/filler";
      EXPECT_NE(RunShell("head -c 100M /dev/zero > " + filler).status, 0) << folder << " is not full";
    }
  }

  static void Empty() {
    for (const char* folder : kFlash)
      EXPECT_EQ(RunProgram({"rm", std::string{kState} + folder + "/filler"}).status, 0);
  }

  void Start() { WholeSystem::Start(kState); }

  // By web command, and again after the system has restarted.
  void Restart() {
    const size_t before = system_.Output().size();
    Web("restart:0");
    ASSERT_TRUE(
        WaitUntil([&] { return system_.Output().find("The system is running", before) != std::string::npos; },
                  kStartUp))
        << system_.Output();
  }

  static std::string Stored(const std::string& path) { return ReadFile(std::string{kState} + path); }
};

// On a full disk a new user goes into the room that its file already has, and the first that needs more is
// refused; a setting is held by the configuration daemon until there is room to write it.
TEST_F(FullDisk, WhatCannotBeStoredIsRefusedAndWhatWasStoredStaysOverARestart) {
  ASSERT_NO_FATAL_FAILURE(Start());
  ASSERT_THAT(Web("setoutgprefix:8"), HasSubstr(kNone));
  const std::string users = Users(3);
  ASSERT_THAT(users, HasSubstr("\"local_no\": \"103\""));
  const std::string login = Stored("/bp_data/.htpasswd");

  ASSERT_TRUE(Prompt("dial 101 300", "101: connected")) << system_.Output();
  ASSERT_NO_FATAL_FAILURE(Fill());
  int refused = 0;
  for (int number = 201; number <= 210 && refused == 0; ++number) {
    const std::string answer = Web(NewUser(number));
    if (Contains(answer, kNone)) continue;
    refused = number;
    EXPECT_EQ(answer, "{\"error\": \"Out of memory.\"}");
  }
  ASSERT_NE(refused, 0) << "every user was stored on a full disk";
  EXPECT_THAT(Web("changeboapass:" + Login() + ":other pass"), HasSubstr("\"Open Password File Fail\""));
  EXPECT_EQ(Stored("/bp_data/.htpasswd"), login);
  EXPECT_EQ(Users(3), users);
  EXPECT_TRUE(Prompt("status", "101: registered, connected")) << system_.Output();
  ASSERT_TRUE(Prompt("hangup 101", "101: idle")) << system_.Output();
  EXPECT_TRUE(CallsThePhone("102")) << system_.Output();

  // The setting could not be written, the users before the refused one could.
  EXPECT_THAT(Web("setoutgprefix:9"), HasSubstr(kNone));
  ASSERT_NO_FATAL_FAILURE(Restart());
  EXPECT_EQ(Users(3), users);
  const int stored = refused - 201;
  EXPECT_THAT(Web(Format("getuser:%d", 3 + stored)), HasSubstr(Format("\"local_no\": \"%d\"", refused - 1)));
  EXPECT_THAT(Web(Format("getuser:%d", 4 + stored)), HasSubstr("\"error\": \"bad_data\""));
  EXPECT_THAT(Web("getoutgprefix"), HasSubstr("\"prefix\": \"8\""));
  EXPECT_EQ(RunShell("ls " + std::string{kState} + "/bp_data/db | grep damaged").output, "");
  EXPECT_TRUE(CallsThePhone("103")) << system_.Output();

  // With room again, what was held and what was refused are stored.
  EXPECT_THAT(Web("setoutgprefix:9"), HasSubstr(kNone));
  ASSERT_NO_FATAL_FAILURE(Empty());
  JumpSystemClock(10s);
  ASSERT_TRUE(
      WaitUntil([] { return Contains(Stored("/bp_data/config/config.xml"), "outgoing_line_prefix\">9<"); }));
  EXPECT_THAT(Web(NewUser(refused)), HasSubstr(kNone));
  EXPECT_THAT(Web("changeboapass:" + Login() + ":other pass"), HasSubstr(kNone));
  EXPECT_NE(Stored("/bp_data/.htpasswd"), login);
  ASSERT_NO_FATAL_FAILURE(Restart());
  EXPECT_THAT(Web(Format("getuser:%d", 4 + stored)), HasSubstr(Format("\"local_no\": \"%d\"", refused)));
  EXPECT_THAT(Web("getoutgprefix"), HasSubstr("\"prefix\": \"9\""));
  EXPECT_TRUE(CallsThePhone("102")) << system_.Output();

  system_.Type("quit\n");
  EXPECT_EQ(system_.Wait(kStartUp), 0);
}

}  // namespace
}  // namespace test
