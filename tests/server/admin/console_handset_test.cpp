/*
 * Types handset commands at the engineering console and compares the MSF requests that come out,
 * byte for byte, along with the text printed for the user. The fixture opens the console
 * beforehand, so the first line typed in a test is already a command. Sent turns the single
 * request of a line into readable text and throws the printed answer away; a test that wants that
 * answer calls Type and Output itself. Menu settings last from line to line, so the order of lines
 * matters.
 */
#include "proto/emd/msf.h"
#include "server/apps/messaging/switches.h"
#include "tests/server/admin/console_test.h"

namespace test {
namespace {

using testing::HasSubstr;
using namespace std::string_literals;

class ConsoleHandsetTests : public ConsoleTest {
 protected:
  ConsoleHandsetTests() {
    StartAsOnlyShelf();
    Open();
  }

  // The request that the line made, as "subevent:payload" with '|' for NUL.
  std::string Sent(std::string_view line, SubEvent via = EMD_CLIENT_REQUEST) {
    Type(line);
    std::vector<Signal> kept = Requests(emd_service_, via);
    if (kept.size() != 1) return "sent " + std::to_string(kept.size());
    const auto message = ReadEmdSignal(kept[0]);
    if (message->event != MsfEvent) return "not MsfEvent";
    if (via == EMD_CLIENT_REQUEST && message->origin != Source(1)) return "not as the source";
    std::string text = Format("%02X:", message->sub_event);
    // Printable ASCII stays as it is and any other byte becomes four characters: NUL reads <00>,
    // while 0x2C reads as a plain comma.
    for (const uint8_t byte : message->payload) {
      text += byte >= ' ' && byte < 0x7F ? std::string(1, static_cast<char>(byte)) : Format("<%02X>", byte);
    }
    Output();
    return text;
  }
};

// The rows share one console: the line R 9158 gives three different payloads in turn, so its rows
// cannot be reordered.
TEST_F(ConsoleHandsetTests, MainMenuRequestsCarryTheDn) {
  struct Case {
    const char* line;
    std::string request;
  };
  // clang-format off
  const Case cases[] = {
      {"S 9158 5",    "39:9158<00><15>01234"},
      {"R 9158",      "5A:9158<00><01><01><05><7F><09><02><0F><10>Warning Life line lost! Get out NOW!<00>"},
      {"R 9158",      "5A:9158<00><00><00><02><7F><06><02><0F><10>Warning Life line lost! Get out NOW!<00>"},
      {"R 9158",      "5A:9158<00><01><00><03><7F><07><02><0F><10>Warning Life line lost! Get out NOW!<00>"},
      {"H 9158",      "5C:9158<00><03>-<00><0F><00>"},
      {"h 9158 OfF",  "5C:9158<00><00><00><00>"},
      {"P 9158",      "5F:9158<00>"},
      {"X ON",        "46:<01>"},
      {"x off",       "46:<00>"},
      {"X",           "46:"},
  };
  // clang-format on
  for (const Case& c : cases) EXPECT_EQ(Sent(c.line), c.request) << c.line;
  Type("X");
  EXPECT_THAT(Output(), HasSubstr("CommandModeHandler MSF_CHG_PAUSE_DIGIT_REQ send \n"));
}

TEST_F(ConsoleHandsetTests, StatusTestCountsAreBounded) {
  const std::string sent = Sent("S 9158 400");
  // The sub-event with its colon takes 3 characters, the DN 4, and <00> and <15> 4 each, so the
  // test data starts at index 15. Asking for 400 gives 100 characters, asking for 301 gives all
  // 301.
  EXPECT_EQ(sent.size(), 3 + 4 + 4 + 4 + 100U);
  EXPECT_EQ(sent.substr(15, 12), "0123456789AB");
  EXPECT_EQ(Sent("S 9158 301").size(), 3 + 4 + 4 + 4 + 301U);
  Type("S 9158");
  // "S 9158" is six characters long, so index 6 is the CR that Type appends.
  EXPECT_EQ(Output(), "PPStatusReq internal test ERR: i = 6, data = \r.\n");
  Type("S");
  EXPECT_EQ(Output(), "PPStatusReq internal test function.\nWill send StatusType 0x15 to a handset\n");
}

TEST_F(ConsoleHandsetTests, PartialClearGoesAsTheConsole) {
  Type("M 9197");
  // Taken by hand, since this request has the console's own process as its origin and Sent would
  // reject it.
  Signal sent = emd_service_.Take(APP_EMD_PRIMITIVE, EMD_CLIENT_REQUEST);
  ASSERT_TRUE(sent);
  EXPECT_EQ(GetOrigin(sent).process, CMD_MODE_PROCESS_ID);
  // 0x70 has bits 4, 5 and 6 set and bit 3 clear, in line with the texts below.
  EXPECT_EQ(Payload(*ReadEmdSignal(sent)), Of("9197\0\x70\x00"s));
  const std::string texts = Output();
  EXPECT_THAT(texts, HasSubstr("Opt1 bit 4 Set: Will clear message in box "));
  EXPECT_THAT(texts, HasSubstr("Opt1 bit 6 Set: Will clear message task list "));
  EXPECT_THAT(texts, HasSubstr("Opt1 bit 3 Not set: Will not clear voice msg waiting "));
  EXPECT_THAT(texts, HasSubstr("PpPartielClearReq to 9197 with Option1: 0x70, Option2: 0x00 \n"));
  Type("M");
  EXPECT_THAT(Output(), HasSubstr("Command format 'M DN option1 option2' "));
}

TEST_F(ConsoleHandsetTests, GroupNumberMenu) {
  Type("G");
  EXPECT_THAT(Output(), HasSubstr("Sub menu for editing group numbers in PP"));
  EXPECT_TRUE(app_ss::Switches().nvm_trace);
  Type("D 9160");
  EXPECT_EQ(Output(), "New DN : 9160 \n");
  Type("N 1 2 3 4 5 6 7 8 9 10 11 12 13 14 15 16 17 18 19 20");
  EXPECT_EQ(Output(), "MSF group numbers: 1 2 3 4 5 6 7 8 9 10 11 12 13 14 15 16\n");
  Type("N 7 300");
  // A number is kept in one byte: 300 - 256 = 44, which is 0x2C and therefore shows as a comma in
  // the request from W.
  EXPECT_EQ(Output(), "MSF group numbers: 7 44\n");
  EXPECT_EQ(Sent("W"), "2A:9160<00><07><06><00><00><07>,");
  EXPECT_EQ(Sent("R"), "2A:9160<00><08><06><00><00>");
  EXPECT_EQ(Sent("E"), "28:9160<00>System edit of broadcast grp no.<00>");
  EXPECT_EQ(Sent("C"), "2C:9160<00>");
  Type("C");
  EXPECT_THAT(Output(), HasSubstr("\nEMD signal:\n21 2C 05 00 39 31 36 30  00 "));
  Type("Q");
  EXPECT_FALSE(app_ss::Switches().nvm_trace);
  EXPECT_THAT(Output(), HasSubstr("Main menu"));
}

TEST_F(ConsoleHandsetTests, NvmEditMenu) {
  Type("N");
  EXPECT_THAT(Output(), HasSubstr("Sub menu Editing PP Non Volatile Memory"));
  for (const char* line : {"D 9161", "T 5", "N 1A", "A 7", "O 40", "T"}) Type(line);
  const std::string sent = Sent("S");
  EXPECT_EQ(sent.substr(0, 31), "2A:9161<00><07><05><1A><00><01>");
  // The data count up from 0x01 to 0x23, so 35 bytes are sent although O asked for more: 31 of
  // them take four characters and the last four take one. The 4 * 4 covers the bytes 07, 05, 1A
  // and 00 before them.
  EXPECT_EQ(sent.size(), 3 + 4 + 4 + 4 * 4 + 31 * 4 + 4U);  // 0x20 to 0x23 show as themselves
  Type("V");
  const std::string view = Output();
  EXPECT_THAT(view, HasSubstr("Receiver ID (DN): <<9161>> "));
  EXPECT_THAT(view, HasSubstr("Element type . . . . : 0x05 - Broadcast group number (one number"));
  EXPECT_THAT(view, HasSubstr("Number of optional data bytes: 0x23,  Data: 0x01 0x02"));
  EXPECT_EQ(Sent("E"), "28:9161<00>Please wait updating EEPROM<00>");
  Type("O 101");  // above 35 however many bits it has
  EXPECT_EQ(Sent("S").size(), 3 + 4 + 4 + 4 * 4 + 31 * 4 + 4U);
}

}  // namespace
}  // namespace test
