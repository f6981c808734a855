// The supervisor in the test's own loop, so that it can be handed card events, under a real server.
#include <gmock/gmock.h>

#include "lib/qsf/system.h"
#include "lib/qsf/text.h"
#include "proto/emd/inventory.h"
#include "qif/supervisor/card_detection.h"
#include "qif/supervisor/modules.h"
#include "qif/supervisor/process.h"
#include "tests/support/emd_connection.h"
#include "tests/support/process_test.h"
#include "tests/support/shelf.h"

namespace test {
namespace {

using testing::HasSubstr;

class Supervisor : public ProcessTest {
 protected:
  void SetUp() override {
    for (const std::string name : {"qif_sio", "qif_tap", "qif_file_gen", "qif_analog", "qif_bif", "qif_mr"}) {
      ReplaceCommand("/usr/bin/" + name, "trap 'echo USR1 " + name + " >>/run/commands; exit' USR1\n" +
                                             "echo $$ >/tmp/" + name + ".pid; sleep 200 & wait");
    }
    QifRegisterProcess(supervisor::Program(), {}, supervisor::QifScmIfHandler);
    Start(kUnknownShelf);
    ASSERT_TRUE(RunUntil([] { return GetMyShelfNo() == kMasterShelf; }));
  }

  // They are killed by name, which a child takes only when it has had the processor.
  void TearDown() override {
    for (const char* name : {"qif_sio", "qif_tap", "qif_file_gen"}) AwaitPid(name);
    supervisor::KillAllModules();
  }

  static void Announce(const char* action, const char* driver, unsigned minor) {
    supervisor::HandleUdevEvent({action, driver, Format("/dev/%s%u", driver, minor), minor});
  }

  static void SetAttribute(unsigned slot_index, const char* name, const std::string& text) {
    WriteFile(Format("/var/board/attributes/sys/devices/qbp0/0:%u:100/%s", slot_index, name), text);
  }

  static pid_t AwaitPid(const std::string& name) {
    const std::string path = "/tmp/" + name + ".pid";
    EXPECT_TRUE(WaitUntil([&] { return ReadFile(path).ends_with('\n'); }));
    const pid_t pid = std::stoi(ReadFile(path));
    unlink(path.c_str());
    return pid;
  }

  // Whether the answer comes to hold these texts side by side.
  bool InventoryShows(EmdSubEvent request, std::initializer_list<std::string_view> texts) {
    wire::Writer wanted;
    for (const std::string_view text : texts) wanted.text(text);
    return WaitUntil([&] {
      return Contains(wire::AsText(emd_.Ask(SystemOptionsEvent, request, Bytes{1})),
                      wire::AsText(wanted.view()));
    });
  }

  Shelf shelf_{{.server = {"--no_qif_scm"}}};
  EmdConnection emd_;
};

TEST_F(Supervisor, AnAnalogCardGetsItsProcessAndShowsInTheInventory) {
  SetAttribute(3, "pcs", "PCS02A_\n");
  SetAttribute(3, "serial_no", "00001234");
  SetAttribute(3, "serial_crc32", "cafe0001");
  SetAttribute(3, "n_sub_dev", "17");
  SetAttribute(3, "ptimestamp", "\xff\xff\xff");
  SetAttribute(4, "n_sub_dev", "9");
  Announce("add", "ana16card", 3);
  EXPECT_TRUE(WaitForCommand("qif_analog --ip localhost --cardno 4"));
  AwaitPid("qif_analog");
  Announce("add", "ana16card", 4);
  Announce("add", "mr", 5);
  Announce("add", "mr", 8);
  EXPECT_TRUE(WaitForCommand("qif_mr --ip localhost --cardno 6"));
  EXPECT_TRUE(Logged("INVALID MR MINOR 8"));
  EXPECT_TRUE(InventoryShows(HARDWARE_CONFIG_REQ, {"TL20", "PCS02A_", "TL10", "", "PV24"}));
  EXPECT_TRUE(InventoryShows(SERIAL_NUMBERS_REQ, {"00001234cafe0001"}));
  EXPECT_TRUE(InventoryShows(PRODUCTION_TIME_REQ, {"No production time stamp"}));

  Announce("remove", "ana16card", 3);
  EXPECT_TRUE(WaitForCommand("USR1 qif_analog"));
  EXPECT_TRUE(InventoryShows(HARDWARE_CONFIG_REQ, {"impossible", "TL10"}));
  Advance(30s);
  EXPECT_FALSE(Logged("has been restarted"));
}

TEST_F(Supervisor, RfpCardsShareOneProcessWhichIsRestartedAndEndsWithTheLastPort) {
  for (const char* action : {"add", "change"}) {
    for (unsigned port = 0; port < 16; ++port) Announce(action, "rfp", port);
  }
  const pid_t first = AwaitPid("qif_bif");
  EXPECT_THAT(RecordedCommands(), testing::Contains("qif_bif --ip localhost --cardno 0").Times(1));

  kill(first, SIGKILL);
  ASSERT_TRUE(WaitUntil([&] { return Contains(ReadFile(Format("/proc/%d/stat", first)), ") Z "); }));
  Advance(20s);
  const pid_t second = AwaitPid("qif_bif");
  EXPECT_THAT(ReadFile(kRestartReasonsPath), HasSubstr("restarted:'qif_bif'"));

  for (unsigned port = 0; port < 15; ++port) Announce("remove", "rfp", port);
  Advance(1s);
  EXPECT_TRUE(InventoryShows(HARDWARE_CONFIG_REQ, {"EMPTY", "", "EMPTY", "", "EMPTY"}));
  EXPECT_THAT(RecordedCommands(), testing::Not(testing::Contains("USR1 qif_bif")));
  Announce("remove", "rfp", 15);
  EXPECT_TRUE(WaitForCommand("USR1 qif_bif"));
  EXPECT_TRUE(WaitUntil([&] {
    Advance(100ms);
    return kill(second, 0) != 0;
  })) << "it is never reaped";
}

}  // namespace
}  // namespace test
