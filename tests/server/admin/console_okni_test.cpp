/*
 * Drives the console's Okni menu, which holds twenty numbered messages of a DN and data bytes, and
 * follows them from the printed list through the requests sent to the file that keeps them. A test
 * calls Enter first, since the fixture leaves the console at its main menu. Sent then types a
 * command and returns the payload, or nothing when the event or sub-event is not the expected one.
 */
#include "lib/qsf/file.h"
#include "proto/emd/msf.h"
#include "server/apps/messaging/switches.h"
#include "tests/server/admin/console_test.h"

namespace test {
namespace {

using testing::HasSubstr;
using testing::StartsWith;
using namespace std::string_literals;

constexpr char kMessagesPath[] = "/bp_data/config/cmd_mes_data";

class ConsoleOkni : public ConsoleTest {
 protected:
  ConsoleOkni() {
    StartAsOnlyShelf();
    Open();
  }

  void Enter() {
    Type("Z");
    EXPECT_THAT(Output(), HasSubstr("Sub menu for Okni test"));
  }

  Bytes Sent(std::string_view line, EmdSubEvent expected) {
    Type(line);
    std::vector<Signal> kept;
    const auto message = Injected(kept);
    Output();
    if (!message || message->sub_event != expected || message->event != MsfEvent) return {};
    return Payload(*message);
  }
};

TEST_F(ConsoleOkni, DefaultsWithoutTheFile) {
  Enter();
  Type("V");
  const std::string view = Output();
  EXPECT_THAT(view,
              StartsWith("The messages stored in DECT Server Trace Mode command interface. \nId   DN        "
                         "Data  \nNo.  0: DN: 100 [ 22]: 00 00 03 0A 0A 00 00 4E 6F 72 6D 61 6C 20 4D 65 73 "
                         "73 61 67 65 00 (CSSMsgPpReq) "));
  EXPECT_THAT(view, HasSubstr("No. 19: DN: 9163 [  0]:"));
  EXPECT_EQ(Sent("F 9158", MesReleaseReq), Of("9158\0\x01"s));
  EXPECT_EQ(Sent("R 9158", MesReleaseReq), Of("9158\0"s));
  EXPECT_EQ(Sent("S 9158", MesSetupReq), Of("9158\0"s));
}

TEST_F(ConsoleOkni, EditedMessagesAreSavedAndSurviveARestart) {
  Enter();
  Type("D 5 01 02 03");
  EXPECT_EQ(Output(), "");
  EXPECT_EQ(Sent("M 5", MesFacilityReq), Of("100\0\x01\x02\x03"s));
  Type("N 7 9160");
  EXPECT_EQ(Output(), "New DN '9160' for message number 7 \n");
  for (const char* refused : {"N 20 1", "M 20", "M -1"}) {
    Type(refused);
    EXPECT_EQ(Output(), "Number to high \n") << refused;
  }
  Type("D 20 01");
  EXPECT_EQ(Output(), "Number to high, only 20 sets of messages \n");
  Type("Q");
  EXPECT_THAT(Output(), HasSubstr("Main menu"));
  const std::string file = ::ReadFile(kMessagesPath).value_or("");
  // These are 20 records of 108 bytes. Record 5 starts at 540 with its DN; the data length is at
  // offset 26, high byte first, and the data start at 28, which leaves room for 80 bytes.
  ASSERT_EQ(file.size(), 2160U);
  EXPECT_EQ(file.substr(5 * 108, 4), "100\0"s);
  EXPECT_EQ(file.substr(5 * 108 + 26, 5), "\x00\x03\x01\x02\x03"s);

  // Another start of the server reads the file back, over what is only in memory.
  Type("Z");
  // No Q follows, so this edit does not reach the file and the restart must bring back 01 02 03.
  Type("D 5 09");
  CmdModeSignalHandler(NewSignal());
  Open();
  Type("Z");
  Output();
  EXPECT_EQ(Sent("M 5", MesFacilityReq), Of("100\0\x01\x02\x03"s));
  // Only the DN of message 7 was edited, so its data are still the defaults.
  EXPECT_EQ(Sent("M 7", MesFacilityReq), Of("9160\0\x04\x00"s));
}

TEST_F(ConsoleOkni, AShortOrBrokenFileDoesNoHarm) {
  std::string file(108, '\0');
  // Three characters replace four, so the file shrinks to 107 bytes, one short of a single record.
  // The zero byte after 555 still ends the DN.
  file.replace(0, 4, "555");
  file[26] = '\xFF';  // more data than a record holds
  file[27] = '\xFF';
  ASSERT_TRUE(::WriteFile(kMessagesPath, file));
  Enter();
  const Bytes sent = Sent("M 0", MesFacilityReq);
  // Sending limits the stored length of 65535 to the 80 data bytes of a record, here after 555 and
  // its NUL, while the list prints the length as stored.
  EXPECT_EQ(sent.size(), 4 + 80U);
  Type("V");
  EXPECT_THAT(Output(), HasSubstr("No.  0: DN: 555 [65535]:"));
}

TEST_F(ConsoleOkni, DecodeSwitch) {
  Enter();
  Type("A on");
  EXPECT_TRUE(app_ss::Switches().oem_trace);
  EXPECT_THAT(Output(), HasSubstr("Decoding of special Okni information elements is enabled \n"));
  Type("a OFF");
  EXPECT_FALSE(app_ss::Switches().oem_trace);
  Type("A");
  EXPECT_THAT(Output(), HasSubstr("is disabled \n"));
  Type("W");
  EXPECT_THAT(Output(), StartsWith("Wrong character written!! Try again!\n"));
}

}  // namespace
}  // namespace test
