// The whole system as scripts/run starts it, on flash file systems that fill up during a call or are full at
// its first start: what cannot be stored is refused as such, what was stored before stays whole, also over a
// restart, nothing is left in part, calls go on, and once there is room again storing works and lasts.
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
constexpr char kFlashFull[] = "{\"error\": \"The flash is full: the change was not stored.\"}";
constexpr char kMigrated[] = "/bp_data/config/using_new_ip_format";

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

  // A new board's flash holds its factory files before the first start. The launcher lays them only on an
  // empty flash, and a full one is not empty.
  static void LayFactoryFiles() {
    const std::string factory = SourcePath("host/launcher/rootfs");
    for (const char* folder : kFlash) {
      const std::string copy = Format("[ ! -d %s%s ] || cp -a %s%s/. %s%s", factory.c_str(), folder,
                                      factory.c_str(), folder, kState, folder);
      EXPECT_EQ(RunShell(copy).status, 0) << folder;
    }
  }

  // What differs from the factory files, other than what was added.
  static std::string ChangedFactoryFiles() {
    const std::string factory = SourcePath("host/launcher/rootfs");
    std::string changed;
    for (const char* folder : kFlash) {
      changed +=
          RunShell(Format("[ ! -d %s%s ] || diff -r --no-dereference %s%s %s%s | grep -v '^Only in %s'",
                          factory.c_str(), folder, factory.c_str(), folder, kState, folder, kState))
              .output;
    }
    return changed;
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

  // As the operator's browser sends it, through the web server.
  std::string ThroughTheWebServer(const std::string& command) {
    return RunProgram(
               {"curl", "-s", "-u", "admin:" + Login(), "http://127.0.0.1:8080/cgi-bin/webui_cgi?" + command})
        .output;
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
    const std::string answer = ThroughTheWebServer(NewUser(number));
    if (Contains(answer, kNone)) continue;
    refused = number;
    EXPECT_EQ(answer, kFlashFull);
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

// A first start on a new board whose flash is full before anything is stored: the web login holds for the
// run, the first user is refused for want of room, and nothing is left in part. The next start with room is a
// whole first start, and what it stores outlives a restart.
TEST_F(FullDisk, AFirstStartOnAFullFlashLeavesNothingInPartAndTheNextWithRoomIsAWholeOne) {
  ASSERT_NO_FATAL_FAILURE(LayFactoryFiles());
  ASSERT_NO_FATAL_FAILURE(Fill());
  ASSERT_EQ(RunShell(Format("touch %s/filled", kState)).status, 0);
  Program first{{"run", "--state", kState}};
  EXPECT_EQ(first.Wait(kStartUp), EXIT_FAILURE) << first.Output();
  EXPECT_THAT(first.Output(), HasSubstr("The flash has no room for it: it holds until the next start."));
  // No program ended before: the launcher would have stopped at that, and the supervisor logs those it starts
  // again. A crash would be a sanitizer's report, which fails the test.
  EXPECT_THAT(
      first.Output(),
      HasSubstr(std::string{"failed: users added through the web commands cannot add the user 101: "} +
                kFlashFull));
  EXPECT_EQ(RunShell(Format("grep -h 'has been restarted' %s/run/logs/*", kState)).output, "");
  const std::string flash =
      Format("cd %s && find bp_data data data1 -type f ! -name filler -newer filled", kState);
  const std::string left = RunShell(flash + " -printf '%p %s\\n'").output;
  EXPECT_EQ(RunShell(flash + " \\( -size +0c -o -name '*.new' \\)").output, "") << left;
  EXPECT_EQ(ChangedFactoryFiles(), "");

  // The network settings that the interface file gave could only be held, so they are taken from it again,
  // also by a second start on the still full flash.
  EXPECT_FALSE(FileExists(std::string{kState} + kMigrated));
  Program again{{"run", "--state", kState}};
  EXPECT_EQ(again.Wait(kStartUp), EXIT_FAILURE) << again.Output();
  EXPECT_FALSE(FileExists(std::string{kState} + kMigrated));

  ASSERT_NO_FATAL_FAILURE(Empty());
  ASSERT_NO_FATAL_FAILURE(Start());
  EXPECT_TRUE(system_.Printed("It is shown only this once.")) << system_.Output();
  EXPECT_TRUE(WaitUntil([] { return FileExists(std::string{kState} + kMigrated); }));
  for (const char* key : {"\"network.gateway\">192.168.0.254<", "\"network.ipaddr\">192.168.0.1<"})
    EXPECT_TRUE(Contains(Stored("/bp_data/config/config.xml"), key)) << key;
  EXPECT_EQ(RunShell(Format("find %s -name '*.damaged'", kState)).output, "");
  EXPECT_EQ(Stored("/bp_data/config/rfp_auto_reset_c.dat").size(), 518u);
  EXPECT_EQ(ChangedFactoryFiles(), "");
  EXPECT_TRUE(CallsThePhone("102")) << system_.Output();
  const std::string users = Users(3);
  ASSERT_THAT(users, HasSubstr("\"local_no\": \"103\""));

  const size_t before = system_.Output().size();
  ASSERT_NO_FATAL_FAILURE(Restart());
  EXPECT_EQ(system_.Output().find("The web login is", before), std::string::npos);
  EXPECT_EQ(RunProgram({"curl", "-s", "-o", "/dev/null", "-w", "%{http_code}", "-u", "admin:" + Login(),
                        "http://127.0.0.1:8080/cgi-bin/webui_cgi?iamalive"})
                .output,
            "200");
  EXPECT_EQ(Users(3), users);
  EXPECT_TRUE(Contains(Stored("/bp_data/config/config.xml"), "\"network.gateway\">192.168.0.254<"));
  EXPECT_TRUE(CallsThePhone("103")) << system_.Output();

  system_.Type("quit\n");
  EXPECT_EQ(system_.Wait(kStartUp), 0);
}

}  // namespace
}  // namespace test
