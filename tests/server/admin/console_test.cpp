/*
 * Exercises the console itself rather than one menu: how it opens for a source, keeps a separate
 * state for each, asks before drastic commands, and splits long replies. Lines arrive as EMD
 * signals from a scripted service, and replies are read back by the port of their origin. A reboot
 * is recognised by the reason written to the restart file, and trace commands by the requests that
 * reach the scripted trace process.
 */
#include "proto/signal/console.h"
#include "tests/server/admin/console_test.h"

#include "lib/qsf/config.h"
#include "lib/qsf/file.h"
#include "lib/qsf/system.h"
#include "server/admin/console/console.h"

namespace test {
namespace {

using testing::HasSubstr;
using testing::Not;
using testing::StartsWith;

class Console : public ConsoleTest {
 protected:
  // The console is left unopened so that a test can watch the first line; tests that need a menu
  // call Open themselves.
  Console() { StartAsOnlyShelf(); }

  static std::string Reasons() { return ::ReadFile(kRestartReasonsPath).value_or(""); }

  Neighbour& trace_ = Script(TRACE_PROCESS_ID);
};

TEST_F(Console, TheFirstLineOfASourceOnlyOpensTheConsole) {
  // B asks for a reboot, but as the first line of this source it only brings up the main menu; the
  // second B is obeyed.
  Type("B");
  const std::string opened = Output();
  EXPECT_THAT(opened, StartsWith("\r\n+**************** TRACE MODE COMMAND INTERPRETER"));
  EXPECT_THAT(opened, HasSubstr("Main menu"));
  EXPECT_THAT(opened, HasSubstr("C O N S I D E R   Y O U   S E L F   W A R N E D"));
  EXPECT_THAT(opened, Not(HasSubstr("re-boot           corvanix")));

  Type("B");
  EXPECT_THAT(Output(), HasSubstr("Do you want to reboot DECT Server 5400 system ?"));
}

TEST_F(Console, TwoSourcesKeepTheirOwnMenus) {
  Open(1);
  Open(2);
  // Leading blanks and lower case are accepted. Only port 1 moves to the debug menu, so q from
  // port 2 is still an unknown letter in the main menu.
  Type("  d", 1);
  EXPECT_THAT(Output(1), HasSubstr("Sub menu for debug"));
  Type("q", 2);
  EXPECT_THAT(Output(2), HasSubstr("Wrong character written!! Try again!\n"));
  Type("Q", 1);
  EXPECT_THAT(Output(1), HasSubstr("Main menu"));
}

TEST_F(Console, OnlyCapitalYesReboots) {
  Open();
  for (const char* answer : {"yes", "No", ""}) {
    Type("B");
    Output();
    // A refusal leads back to the main menu, so the B of the next round is a command again and not
    // an answer.
    Type(answer);
    const std::string refused = Output();
    EXPECT_THAT(refused, StartsWith("Detected something else than 'YES' and will not re-boot\n")) << answer;
    EXPECT_THAT(refused, HasSubstr("Main menu")) << answer;
    EXPECT_THAT(Reasons(), Not(HasSubstr("Command mode"))) << answer;
  }
  Type("B");
  Type("YES");
  EXPECT_THAT(Reasons(), HasSubstr("Command mode: User have entered Boot command"));
}

TEST_F(Console, AUserWhoseConnectionClosedLeavesNothingForTheNextWithTheSameOrigin) {
  Open(1);
  Open(2);
  Type("B", 1);
  Type("B", 2);
  Output(1);
  // Both sources now wait for YES. This signal carries the origin of port 1, whose state is
  // dropped: its YES then counts as a first line and opens the console, while port 2 can still
  // confirm its own reboot.
  Signal gone = NewSignal();
  SetOrigin(gone, Source(1));
  emd_service_.Send(std::move(gone), CMD_MODE_PROCESS_ID, CMD_MODE_PRIMITIVE, CMD_MODE_SOURCE_GONE_ind);
  Type("YES", 1);
  EXPECT_THAT(Output(1), HasSubstr("Main menu"));
  EXPECT_THAT(Reasons(), Not(HasSubstr("Command mode")));
  Type("B", 1);
  EXPECT_THAT(Output(1), HasSubstr("Sub menu for re-boot"));
  Type("YES", 2);
  EXPECT_THAT(Reasons(), HasSubstr("Command mode: User have entered Boot command"));
}

// Only the refusal: the abort itself would end the test's program, which the sanitizers report.
TEST_F(Console, LowerCaseYesDoesNotMakeTheServerDie) {
  Open();
  Type("Y");
  EXPECT_THAT(Output(), HasSubstr("Do you want to make the system die?"));
  Type("yes");
  const std::string refused = Output();
  EXPECT_THAT(refused, StartsWith("Detected something else than 'YES' and will try to test watchdog\n"));
  EXPECT_THAT(refused, HasSubstr("Main menu"));
}

TEST_F(Console, ALineWithoutItsSenderIsRefused) {
  const std::string line = "T\r\n";
  Signal signal = NewEmdSignal(CommandmodeEvent, 0x20, wire::Writer{}.text(line).view());
  // The origin names only the process and leaves shelf, port and interface at their defaults. The
  // console logs the line and sends no answer.
  SetOrigin(signal, {.process = APP_EMD_PROCESS_ID});
  emd_service_.Send(std::move(signal), CMD_MODE_PROCESS_ID, CMD_MODE_PRIMITIVE, 0);
  EXPECT_TRUE(Logged("Could not create CmdModeInstace"));
  EXPECT_TRUE(emd_service_.received().empty());
}

TEST_F(Console, AnotherSubeventIsAnsweredAndChangesNothing) {
  Type("", 1, 0x21);
  // Even an empty line has three payload bytes: CR, LF and NUL.
  EXPECT_EQ(Output(), "Unknown EMDHeader Event: 31h SubEvent: 21, DataLength: 0003h \n");
  Type("D");
  EXPECT_THAT(Output(), HasSubstr("Main menu"));  // still the first line
}

TEST_F(Console, RepliesAreSplitAndCut) {
  const console::CmdModeInstance instance{console::kMainMenu, {APP_EMD_PROCESS_ID, kMasterShelf, 0, 0, 1}};
  struct Case {
    size_t characters;
    size_t pieces;
  };
  for (const Case& c : {Case{960, 1}, Case{961, 2}, Case{4000, 2}}) {
    console::CmdModeOutput(instance, "%s", std::string(c.characters, 'x').c_str());
    SignalQueue& received = emd_service_.received();
    ASSERT_EQ(received.size(), c.pieces) << c.characters;
    if (c.pieces == 2) {
      const auto second = ParseEmd(received.back().payload());
      const std::string text{wire::TextUpToNul(second->payload)};
      EXPECT_THAT(text, StartsWith("..<break, string was to long>..x"));
      // The break mark is 31 characters long. Of 961 characters one is left over, so the second
      // piece has 1 + 31 = 32; of 4000 there are 3040 left, and the piece is cut at 920 with the
      // mark included.
      EXPECT_EQ(text.size(), std::min<size_t>(920, c.characters - 960 + 31));
    }
    Output();
  }
}

TEST_F(Console, LongAndOddLinesDoNoHarm) {
  Open();
  // If a typed line were used as a format string, %s and %n would reach for arguments that do not
  // exist.
  for (const std::string& line :
       {std::string(6000, 'w'), std::string("%s%n%s%n"), std::string("\x01\xff\xc3"),
        std::string("D ") + std::string(3000, '9'), std::string(" ")}) {
    Type(line);
    const std::string answer = Output();
    EXPECT_FALSE(answer.empty()) << line.substr(0, 20);
    // The line that starts with D can enter the debug menu, so Q leads back before the next line.
    Type("Q");
    Output();
  }
}

TEST_F(Console, TraceReadOutAsksTheTraceProcessForTheSource) {
  Open();
  struct Case {
    const char* line;
    uint8_t buffer;
  };
  // A digit n selects 0x20 + n and s selects 0x20; without an argument the result is 0x23, the
  // same as for 3.
  for (const Case& c : {Case{"T", 0x23}, Case{"t s", 0x20}, Case{"T 2", 0x22}, Case{"T4", 0x24},
                        Case{"T 5", 0x25}, Case{"T 3", 0x23}}) {
    Type(c.line);
    Signal request = trace_.Take(APP_EMD_PRIMITIVE, EMD_CLIENT_REQUEST);
    ASSERT_TRUE(request) << c.line;
    const auto message = ReadEmdSignal(request);
    EXPECT_EQ(message->event, TraceEvent);
    EXPECT_EQ(message->sub_event, 0xF0);
    EXPECT_EQ(Payload(*message), Of({c.buffer, 0xF4, 0x01})) << c.line;
    EXPECT_EQ(message->origin, Source(1));
    EXPECT_EQ(Output(), "");
  }
}

TEST_F(Console, TraceLevelIsWrittenWithItsFlags) {
  Open();
  Type("V 25");
  const std::string bit4_off = Output();
  Signal request = trace_.Take(APP_EMD_PRIMITIVE, EMD_TO_TRACE);
  ASSERT_TRUE(request);
  EXPECT_EQ(Payload(*ReadEmdSignal(request)), Of({0x25}));
  // The argument is hexadecimal: 0x25 is level 5 in the low four bits plus bit 5, with bit 4
  // clear. 0xF3 below is level 3 with bits 4 to 7 set.
  EXPECT_EQ(bit4_off,
            "Setting TraceMessageLevel to 5, Bit 4 is NOT set: Need to be set to change bit 5, 6 & 7 \n");
  Type("v f3");
  EXPECT_EQ(
      Output(),
      "Setting TraceMessageLevel to 3, Bit 7 set: Send PPCallActionInd for PP (dis-)connected to RFP and "
      "handover Bit 6 set: Send PPCallActionInd for PP MSF call establish & release Bit 5 set: Send "
      "PPCallActionInd for PP voice call establish, digit & release \n");
  Type("V");
  EXPECT_THAT(Output(), StartsWith("Trace Message Level is 0x"));
}

}  // namespace
}  // namespace test
