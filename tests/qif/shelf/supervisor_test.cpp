// The supervisor in the test's own loop, so that it can be handed card events, under a real server.
#include <gmock/gmock.h>

#include <map>
#include <sstream>

#include "lib/qsf/system.h"
#include "lib/qsf/text.h"
#include "proto/emd/inventory.h"
#include "proto/signal/scm.h"
#include "qif/supervisor/card_detection.h"
#include "qif/supervisor/modules.h"
#include "qif/supervisor/process.h"
#include "tests/qif/shelf/scripted_server.h"
#include "tests/support/board.h"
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
      // The trap is set before the pid is written, so a pid file proves that USR1 will be
      // recorded. The sleep runs in the background because a shell holds a trap back until its
      // foreground command ends, while wait is interrupted at once.
      ReplaceCommand("/usr/bin/" + name, "trap 'echo USR1 " + name + " >>/run/commands; exit' USR1\n" +
                                             "echo $$ >/tmp/" + name + ".pid; sleep 200 & wait");
    }
    QifRegisterProcess(supervisor::Program(), {}, supervisor::QifScmIfHandler);
    Start(kUnknownShelf);
    // The start is made with an unknown shelf. The position has to come over the link from the
    // server before the modules are started.
    ASSERT_TRUE(RunUntil([] { return GetMyShelfNo() == kMasterShelf; }));
  }

  // They are killed by name, which a child takes only when it has had the processor.
  void TearDown() override {
    for (const char* name : {"qif_sio", "qif_tap", "qif_file_gen"}) AwaitPid(name);
    supervisor::KillAllModules();
  }

  // Minors count from 0 and card numbers from 1, so minor 3 is the card in slot 4.
  static void Announce(const char* action, const char* driver, unsigned minor) {
    supervisor::HandleUdevEvent({action, driver, Format("/dev/%s%u", driver, minor), minor});
  }

  // The index is the minor of the card, not its number.
  static void SetAttribute(unsigned slot_index, const char* name, const std::string& text) {
    WriteFile(Format("/var/board/attributes/sys/devices/qbp0/0:%u:100/%s", slot_index, name), text);
  }

  static pid_t AwaitPid(const std::string& name) {
    const std::string path = "/tmp/" + name + ".pid";
    // The shell creates the file before it fills it, so only the newline at the end shows that the
    // number is complete.
    EXPECT_TRUE(WaitUntil([&] { return ReadFile(path).ends_with('\n'); }));
    const pid_t pid = std::stoi(ReadFile(path));
    // Removing the file makes a later call wait for the next process of that name instead of
    // finding the old one.
    unlink(path.c_str());
    return pid;
  }

  // Whether the answer comes to hold these texts side by side.
  bool InventoryShows(EmdSubEvent request, std::initializer_list<std::string_view> texts) {
    // The texts are encoded as in the answer and sought as one run of bytes, so they match only as
    // direct neighbours. The question is repeated because the report of a card reaches the server
    // some time after the event.
    wire::Writer wanted;
    for (const std::string_view text : texts) wanted.text(text);
    return WaitUntil([&] {
      return Contains(wire::AsText(emd_.Ask(SystemOptionsEvent, request, Bytes{1})),
                      wire::AsText(wanted.view()));
    });
  }

  // The server's own qif_scm is left out, because the test takes its place.
  Shelf shelf_{{.server = {"--no_qif_scm"}}};
  EmdConnection emd_;
};

TEST_F(Supervisor, AnAnalogCardGetsItsProcessAndShowsInTheInventory) {
  // The attributes are written before the cards are announced, so they are there to be read when
  // the event is handled.
  SetAttribute(3, "pcs", "PCS02A_\n");
  SetAttribute(3, "serial_no", "00001234");
  SetAttribute(3, "serial_crc32", "cafe0001");
  SetAttribute(3, "n_sub_dev", "17");
  SetAttribute(3, "ptimestamp", "\xff\xff\xff");
  SetAttribute(4, "n_sub_dev", "9");
  Announce("add", "ana16card", 3);
  EXPECT_TRUE(WaitForCommand("qif_analog --ip localhost --cardno 4"));
  // Waiting for the script here makes sure that its trap is in place before the removal below
  // sends USR1.
  AwaitPid("qif_analog");
  Announce("add", "ana16card", 4);
  Announce("add", "mr", 5);
  Announce("add", "mr", 8);
  EXPECT_TRUE(WaitForCommand("qif_mr --ip localhost --cardno 6"));
  EXPECT_TRUE(Logged("INVALID MR MINOR 8"));
  // Slots 4, 5 and 6 follow one another: 17 sub-devices show as TL20, 9 as TL10 and the mr card as
  // PV24.
  EXPECT_TRUE(InventoryShows(HARDWARE_CONFIG_REQ, {"TL20", "PCS02A_", "TL10", "", "PV24"}));
  // The serial number and its checksum are shown as one text, 00001234 followed by cafe0001.
  EXPECT_TRUE(InventoryShows(SERIAL_NUMBERS_REQ, {"00001234cafe0001"}));
  EXPECT_TRUE(InventoryShows(PRODUCTION_TIME_REQ, {"No production time stamp"}));

  Announce("remove", "ana16card", 3);
  EXPECT_TRUE(WaitForCommand("USR1 qif_analog"));
  EXPECT_TRUE(InventoryShows(HARDWARE_CONFIG_REQ, {"impossible", "TL10"}));
  // A module that ended because its card was removed must not be taken for one that crashed, even
  // after 30 seconds of the supervisor's checks.
  Advance(30s);
  EXPECT_FALSE(Logged("has been restarted"));
}

TEST_F(Supervisor, RfpCardsShareOneProcessWhichIsRestartedAndEndsWithTheLastPort) {
  // Sixteen ports with two events each make 32 events, of which only the first may start a
  // process.
  for (const char* action : {"add", "change"}) {
    for (unsigned port = 0; port < 16; ++port) Announce(action, "rfp", port);
  }
  const pid_t first = AwaitPid("qif_bif");
  EXPECT_THAT(RecordedCommands(), testing::Contains("qif_bif --ip localhost --cardno 0").Times(1));

  kill(first, SIGKILL);
  // The killed child stays a zombie until the supervisor collects it, so this state shows that it
  // has died and has not been collected yet. Only then is the clock moved on for the restart.
  ASSERT_TRUE(WaitUntil([&] { return Contains(ReadFile(Format("/proc/%d/stat", first)), ") Z "); }));
  Advance(20s);
  const pid_t second = AwaitPid("qif_bif");
  EXPECT_THAT(ReadFile(kRestartReasonsPath), HasSubstr("restarted:'qif_bif'"));

  // Ports 0 to 14 go and port 15 stays, which is enough to keep the process running.
  for (unsigned port = 0; port < 15; ++port) Announce("remove", "rfp", port);
  Advance(1s);
  EXPECT_TRUE(InventoryShows(HARDWARE_CONFIG_REQ, {"EMPTY", "", "EMPTY", "", "EMPTY"}));
  EXPECT_THAT(RecordedCommands(), testing::Not(testing::Contains("USR1 qif_bif")));
  Announce("remove", "rfp", 15);
  EXPECT_TRUE(WaitForCommand("USR1 qif_bif"));
  // Signal 0 still reaches a zombie, so the call fails only after the child has been collected.
  // The clock must move in each round, as it is the supervisor's loop that does the collecting.
  EXPECT_TRUE(WaitUntil([&] {
    Advance(100ms);
    return kill(second, 0) != 0;
  })) << "it is never reaped";
}

// A shelf further down a chain, under a scripted server, which plays process 43 and drops the link.
class SupervisorOfAFurtherShelf : public ProcessTest {
 protected:
  void SetUp() override {
    // Each script adds one line with its pid and name, then becomes the sleep by exec, so the pid
    // noted stays that of the running process.
    for (const std::string name : kModules)
      ReplaceCommand("/usr/bin/" + name, "echo $$ " + name + " >>" + kStarted + "; exec sleep 200");
    QifRegisterProcess(supervisor::Program(), {}, supervisor::QifScmIfHandler);
    Start(kUnknownShelf);
    ASSERT_TRUE(server_.Accept());
    ASSERT_EQ(server_.ReceiveFrame().size(), sizeof(QifHello));
  }

  void TearDown() override { supervisor::KillAllModules(); }

  // What the supervisor sends next, while its loop runs.
  Signal Next() {
    Signal signal;
    // The receive must not block, because the supervisor that is to send the signal runs in this
    // same loop.
    EXPECT_TRUE(RunUntil([&] { return static_cast<bool>(signal = server_.Receive(kNoWait)); }));
    return signal;
  }

  // In the order of their forks, which is that of their process ids.
  static std::vector<std::string> Started() {
    // The scripts may write their lines in any order, so the pids are sorted, and as numbers: as
    // text, 1000 would come before 999.
    std::map<int, std::string> by_pid;
    std::istringstream lines{ReadFile(kStarted)};
    for (std::string pid, name; lines >> pid >> name;) by_pid[std::stoi(pid)] = name;
    std::vector<std::string> names;
    for (const auto& [pid, name] : by_pid) names.push_back(name);
    return names;
  }

  static constexpr char kStarted[] = "/tmp/started";
  static constexpr const char* kModules[] = {"qif_link_II", "qif_sio",      "qif_tap",
                                             "qif_tsi",     "qif_file_gen", "qif_analog"};
  const SimulatedBoard board_;
  ScriptedServer server_;
};

TEST_F(SupervisorOfAFurtherShelf, ReportsToTheMasterAndToItsOwnServerAndRebootsWithoutIt) {
  ASSERT_TRUE(WaitUntil([] { return Started().size() == 1; }));
  EXPECT_THAT(Started(), testing::ElementsAre("qif_link_II")) << "the others wait for the position";

  // The position, shelf 3 and not the last, releases the modules that were held back. The
  // supervisor then announces its shelf to the master.
  server_.SendPosition(LINK_POS_ind, 3, false);
  const Signal shelf_report = Next();
  EXPECT_EQ(shelf_report.sub_event(), SHELF_REPORT_ind);
  EXPECT_EQ(shelf_report.header().DstShelfNo, kMasterShelf);
  EXPECT_EQ(shelf_report.header().OrgSrcShelfNo, 3);
  // All five must have written their lines before the card is added, so that the sixth line can
  // only be that of qif_analog.
  ASSERT_TRUE(WaitUntil([] { return Started().size() == 5; }));
  EXPECT_THAT(Started(),
              testing::ElementsAre("qif_link_II", "qif_sio", "qif_tap", "qif_tsi", "qif_file_gen"));

  supervisor::HandleUdevEvent({"add", "ana16card", "/dev/ana16card1", 1});
  // One card leads to two reports, first to the master and then to the shelf's own server, each
  // with its own sub-event. Minor 1 is slot 2.
  for (const uint8_t shelf : {kMasterShelf, uint8_t{3}}) {
    const Signal signal = Next();
    const auto* report = signal.As<CardReport>();
    ASSERT_TRUE(report);
    EXPECT_EQ(report->header.SubEvent, shelf == kMasterShelf ? CARD_REPORT_ind : LOCAL_CARD_REPORT_ind);
    EXPECT_EQ(report->header.DstShelfNo, shelf);
    EXPECT_EQ(report->card.slot, 2);
    EXPECT_EQ(report->card.shelf, 3);
  }
  ASSERT_TRUE(WaitForCommand("qif_analog --ip localhost --cardno 2"));
  ASSERT_TRUE(WaitUntil([] { return Started().size() == 6; }));

  // The same position told again brings a new shelf report but no second set of modules. The
  // report is awaited first, so the count is taken after the position has been handled.
  server_.SendPosition(LINK_POS_ind, 3, false);
  EXPECT_EQ(Next().sub_event(), SHELF_REPORT_ind);
  EXPECT_EQ(Started().size(), 6U) << "nothing more is started";

  // A further shelf that loses its server ends its modules, notes the reason and reboots once.
  server_.peer().Close();
  ASSERT_TRUE(RunUntil([&] { return Logged("Closing interface:SCM_INTERFACE CardNo=0"); }));
  EXPECT_THAT(RecordedCommands(), testing::Contains("reboot").Times(1));
  EXPECT_THAT(ReadFile(kRestartReasonsPath), HasSubstr("could not receive pakage from QAP"));
  EXPECT_TRUE(WaitUntil([] { return RunShell("pidof qif_sio qif_analog").status != 0; }));
}

}  // namespace
}  // namespace test
