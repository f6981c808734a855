// The configuration daemon, with the `config` command and this program as its clients.
#include <gmock/gmock.h>
#include <sys/stat.h>

#include "lib/qsf/config.h"
#include "lib/qsf/config_protocol.h"
#include "lib/qsf/process.h"
#include "lib/qsf/timer.h"
#include "lib/qsf/unix_socket.h"
#include "tests/support/sandbox.h"

namespace {

using test::RunProgram;
using testing::ElementsAre;

// Checks that the daemon and its clients agree on the configuration through kills, crossing writes
// and a file that cannot be written. Other programs are played by the `config` command, while this
// process uses the client library directly. The library's news arrives only while this process
// runs its event loop, so the tests decide when it learns of a change. Restarts go through
// SIGKILL, which leaves the daemon no chance to save anything on its way out.
constexpr char kKeyFile[] = "/bp_data/config/config.xml";

class Configd : public testing::Test {
 protected:
  void SetUp() override { Start(); }

  // The daemon counts as started once it answers a command, so a test can use it straight after
  // this returns.
  void Start() {
    daemon_ = test::Program{{"configd"}};
    ASSERT_TRUE(test::WaitUntil([] { return RunProgram({"config", "list"}).status == 0; }));
  }

  // Succeeds only if the command does, which also means that the value is stored: a write that is
  // merely in force gives status 1.
  static void Set(const std::string& key, const std::string& value) {
    ASSERT_EQ(RunProgram({"config", "set", key, value}).status, 0);
  }

  // The output includes the line end that the command prints, so comparisons have to allow for it.
  static std::string Get(const std::string& key) { return RunProgram({"config", "get", key}).output; }

  // Runs this program's loop between the checks; without it no subscription or answer would ever
  // be delivered.
  static bool LoopUntil(const std::function<bool()>& condition) {
    return test::WaitUntil([&] {
      QSFRunOnce(10ms);
      return condition();
    });
  }

  test::Program daemon_;
};

TEST_F(Configd, KeysSurviveAKillAndShowInTheFirstRead) {
  const std::string awkward = " <a href=\"x\">&amp; ";
  // A Latin-1 byte, a line end and a control character, none of which may be changed or lost in
  // the XML file.
  const std::string binary = "Ren\xE9\r\n\x01";
  Set("a.markup", awkward);
  Set("a.binary", binary);
  Set("a.empty", "");
  Set("a.gone", "1");
  ASSERT_EQ(RunProgram({"config", "unset", "a.gone"}).status, 0);
  const std::string uuid = Get("system.uuid");
  daemon_.Stop(SIGKILL);
  Start();

  // The loop has not run yet, so this first read must fetch the stored values itself. An empty
  // value is still a value, unlike a key that was unset.
  EXPECT_EQ(ConfigGet("a.markup"), awkward);
  EXPECT_EQ(ConfigGet("a.binary"), binary);
  EXPECT_EQ(ConfigGet("a.empty"), "");
  EXPECT_EQ(ConfigGet("a.gone"), std::nullopt);
  EXPECT_EQ(ConfigGetString("system.uuid") + "\n", uuid);
  // Twelve hex digits and five separators.
  EXPECT_EQ(ConfigGetString("system.mac").size(), 17U);
  struct stat status {};
  ASSERT_EQ(stat(kKeyFile, &status), 0);
  EXPECT_EQ(status.st_mode & ACCESSPERMS, 0600U);
}

TEST_F(Configd, SubscriptionsAndWritesOutliveTheDaemon) {
  std::vector<std::string> heard;
  const ConfigSubscription subscription =
      ConfigSubscribe("sip.*", [&](std::string_view, std::string_view value) { heard.emplace_back(value); });
  Set("sip.tos", "before");
  ASSERT_TRUE(LoopUntil([&] { return heard.size() == 1; }));

  daemon_.Stop(SIGKILL);
  // With no daemon the command fails and its value is gone, whereas this program's own write below
  // is kept until the daemon is back.
  EXPECT_EQ(RunProgram({"config", "set", "sip.tos", "lost"}).status, 1);
  ConfigSetString("own.key", "written meanwhile");
  Start();
  // This program has not run its loop since the kill, so it has to learn of this value when it
  // connects again.
  Set("sip.tos", "while away");
  ASSERT_TRUE(LoopUntil([&] { return heard.size() == 2; }));
  Set("sip.tos", "after");
  ASSERT_TRUE(LoopUntil([&] { return heard.size() == 3; }));

  EXPECT_THAT(heard, ElementsAre("before", "while away", "after"));
  EXPECT_EQ(Get("own.key"), "written meanwhile\n");
}

TEST_F(Configd, ADefaultThatAnotherProgramWritesReachesTheSubscribers) {
  std::vector<std::string> heard;
  const ConfigSubscription subscription =
      ConfigSubscribe("sip.*", [&](std::string_view key, std::string_view value) {
        heard.push_back(std::string{key} + "=" + std::string{value});
      });
  ASSERT_EQ(RunProgram({"config", "default", "sip.tos", "184"}).status, 0);
  ASSERT_EQ(RunProgram({"config", "default", "sip.tos", "0"}).status, 0);  // set already: no change
  // Serves as an end mark: a notice wrongly sent for the second default would be heard before it.
  Set("sip.end", "1");
  ASSERT_TRUE(LoopUntil([&] { return !heard.empty() && heard.back() == "sip.end=1"; }));
  EXPECT_THAT(heard, ElementsAre("sip.tos=184", "sip.end=1"));
}

TEST_F(Configd, WhenWritesCrossAllAgreeOnTheOneThatReachedTheDaemonLast) {
  // Lets this program read the configuration first, so that the next two writes cross with what it
  // already knows.
  ConfigGet("a.key");
  Set("a.key", "theirs");  // this program has not heard of these two when it writes
  Set("a.default", "theirs");
  ConfigSetString("a.key", "ours");
  // A default yields to a value that the daemon already has, even though this program does not
  // know of it; the plain write above replaces it.
  ConfigGetStringUpdate("a.default", "ours");
  Set("a.end", "1");
  ASSERT_TRUE(LoopUntil([] { return ConfigGet("a.end").has_value(); }));

  EXPECT_EQ(ConfigGet("a.key"), "ours");
  EXPECT_EQ(ConfigGet("a.default"), "theirs");
  EXPECT_EQ(RunProgram({"config", "list", "a.*"}).output, "a.default=theirs\na.end=1\na.key=ours\n");
}

// A key that could not be written is held, and written once the file can be.
TEST_F(Configd, ADamagedFileIsKeptAndAFailedWriteIsNoSuccessButIsTriedAgain) {
  daemon_.Stop(SIGKILL);
  test::WriteFile(kKeyFile, "<config><key name=\"a.key\">cut sho");
  Start();
  EXPECT_EQ(test::RunShell("grep -q 'cut sho' /bp_data/config/config.xml.damaged-*").status, 0);

  // A folder in the file's place makes each attempt to write fail.
  ASSERT_EQ(test::RunShell("rm /bp_data/config/config.xml && mkdir /bp_data/config/config.xml").status, 0);
  EXPECT_EQ(RunProgram({"config", "set", "a.key", "1"}).status, 1);
  EXPECT_EQ(Get("a.key"), "1\n");
  ASSERT_EQ(test::RunShell("rmdir /bp_data/config/config.xml").status, 0);
  // Brings on the daemon's next attempt without waiting for it.
  test::JumpClock(10s);
  EXPECT_TRUE(test::WaitUntil([] { return test::FileExists(kKeyFile); }));
  // Another kill and start prove that the value now comes from the file and not from memory.
  daemon_.Stop(SIGKILL);
  Start();
  EXPECT_EQ(Get("a.key"), "1\n");
}

// As on a full disk: the write is in force at once, and the program hears that it is stored only once it is.
TEST_F(Configd, AProgramHearsThatItsWritesAreOnDiskOnlyOnceTheyAre) {
  int told = 0;
  // Nothing is waiting to be written, so the call is due at once.
  ConfigWhenStored([&] { ++told; });
  ASSERT_TRUE(LoopUntil([&] { return told == 1; }));

  ASSERT_EQ(test::RunShell("rm /bp_data/config/config.xml && mkdir /bp_data/config/config.xml").status, 0);
  ConfigSetString("network.ipaddr", "10.0.0.2");
  ConfigWhenStored([&] { ++told; });
  // The daemon already answers with the new address although it cannot store it, so the turns that
  // follow would reveal a call made too early.
  ASSERT_TRUE(LoopUntil([] { return Get("network.ipaddr") == "10.0.0.2\n"; }));
  for (int turn = 0; turn < 20; ++turn) QSFRunOnce(10ms);
  EXPECT_EQ(told, 1);

  ASSERT_EQ(test::RunShell("rmdir /bp_data/config/config.xml").status, 0);
  test::JumpClock(10s);
  ASSERT_TRUE(LoopUntil([&] { return told == 2; }));
  EXPECT_THAT(test::ReadFile(kKeyFile), testing::HasSubstr("\"network.ipaddr\">10.0.0.2<"));

  // What the daemon held is lost with it, so a program that waits for it is never told.
  ASSERT_EQ(test::RunShell("rm /bp_data/config/config.xml && mkdir /bp_data/config/config.xml").status, 0);
  ConfigSetString("network.ipaddr", "10.0.0.3");
  ConfigWhenStored([&] { ++told; });
  ASSERT_TRUE(LoopUntil([] { return Get("network.ipaddr") == "10.0.0.3\n"; }));
  daemon_.Stop(SIGKILL);
  ASSERT_EQ(test::RunShell("rmdir /bp_data/config/config.xml").status, 0);
  Start();
  Set("a.key", "back");
  ASSERT_TRUE(LoopUntil([] { return ConfigGet("a.key") == "back"; }));
  EXPECT_EQ(ConfigGet("network.ipaddr"), std::nullopt);  // the file that held it was in the way
  // Adding 10 tells this call from the lost one: 2 + 10 = 12, where the lost one would have made
  // it 13.
  ConfigWhenStored([&] { told += 10; });
  ASSERT_TRUE(LoopUntil([&] { return told == 12; }));
}

TEST_F(Configd, GoesOnAfterBadRequests) {
  const Fd client = ConnectAbstractSocket(kConfigSocketName, SOCK_STREAM);
  // A set request without a body, an unknown type and 9000 bytes that are no valid content. The
  // daemon must refuse and still serve the next client.
  for (const Bytes& request :
       {MakeFrame(CONFIG_SET), MakeFrame(99), MakeFrame(CONFIG_SET, Bytes(9000, 'x'))}) {
    ASSERT_EQ(send(client.get(), request.data(), request.size(), 0), std::ssize(request));
  }
  ASSERT_TRUE(test::WaitForOutput(daemon_, "Refused a request"));
  Set("a.key", "1");
}

}  // namespace
