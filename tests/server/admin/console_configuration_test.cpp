#include "lib/qsf/config.h"
#include "lib/qsf/file.h"
#include "proto/emd/system_options.h"
#include "server/apps/messaging/switches.h"
#include "server/rfp/wired.h"
#include "tests/server/admin/console_test.h"

namespace test {
namespace {

using testing::EndsWith;
using testing::HasSubstr;
using testing::StartsWith;

class ConsoleConfiguration : public ConsoleTest {
 protected:
  ConsoleConfiguration() {
    StartAsOnlyShelf();
    Open();
    Type("C");
    EXPECT_THAT(Output(), HasSubstr("Configuration menu"));
  }

  static std::string AutoRestartKey() { return ConfigGetString("installation.auto_restart"); }
};

TEST_F(ConsoleConfiguration, SystemAutoRestart) {
  Type("A ON");
  EXPECT_THAT(Output(), StartsWith("Enter D hh:mm for daily restart at hh:mm"));
  Type("W 1 13.45");
  EXPECT_THAT(Output(), HasSubstr("Configuration menu"));
  EXPECT_EQ(AutoRestartKey(), "1,20,13,45,1,2");
  Type("A r");
  EXPECT_EQ(Output(),
            "Automatic restart of corvanix DECT server is enabled \nEach week on Mondays at 13:45 \n");

  struct Case {
    const char* entry;
    const char* key;
  };
  for (const Case& c : {Case{"d 30.75", "1,20,23,59,1,1"}, Case{"M 40 7.05", "1,31,7,5,1,3"},
                        Case{"M 0 7.05", "1,1,7,5,1,3"}, Case{"x", "1,1,7,5,1,3"}}) {
    Type("A ON");
    Type(c.entry);
    EXPECT_EQ(AutoRestartKey(), c.key) << c.entry;
  }
  Type("A OFF");
  EXPECT_EQ(AutoRestartKey(), "0,1,0,0,0,3");
  Output();
  for (const char* wrong : {"A ONX", "A OFFICE", "A ready"}) {
    Type(wrong);
    EXPECT_THAT(Output(), StartsWith("Wrong character written!! Try again!\n")) << wrong;
  }
  EXPECT_EQ(AutoRestartKey(), "0,1,0,0,0,3");
  Type("A on ");
  EXPECT_THAT(Output(), StartsWith("Enter D hh:mm for daily restart at hh:mm"));
}

TEST_F(ConsoleConfiguration, WiredBaseStationsIdleRestart) {
  Type("C ON");
  Type("72, 12, 13, 600");
  const std::string file = ::ReadFile(kRfpAutoResetCPath).value_or("");
  ASSERT_EQ(file.size(), 518U);
  EXPECT_EQ(file.substr(2, 2), std::string("\x00\x48", 2));
  EXPECT_EQ(file[4], 0) << "not all";
  for (size_t rfp = 0; rfp < kWiredRfpCount; ++rfp) EXPECT_EQ(file[5 + rfp], rfp == 12 || rfp == 13) << rfp;
  Output();
  Type("C R");
  EXPECT_EQ(Output(),
            "Automatic restart of digital base stations without calls i 72 hours is enabled for: "
            "RFP numbers:  12, 13,\n");
}

TEST_F(ConsoleConfiguration, WiredBaseStationsFixedTimeRestart) {
  Type("B ON");
  Output();
  Type("M 18 13.45");
  EXPECT_THAT(Output(), StartsWith("Mode 3 :  M 13 : 45 \nType either 'A' for all"));
  std::string list;
  for (int rfp = 0; rfp < 30; ++rfp) list += std::to_string(rfp) + ", ";
  Type(list);
  const RfpAutoResetB& b = GetRfpAutoResetB();
  EXPECT_EQ(b.day_of_month, 18);
  EXPECT_EQ(b.all, 0);
  EXPECT_EQ(FileSize(kRfpAutoResetBPath), 519U);
  Output();
  Type("B r");
  SignalQueue& pieces = emd_service_.received();
  ASSERT_EQ(pieces.size(), 5U);  // the head, the time, 11 numbers, 15 and the last 4
  EXPECT_EQ(Output(),
            "Automatic restart of digital base stations with time interval is enabled Each month on day "
            "number 18 at 13:45 RFP numbers: 0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, "
            "18, 19, 20, 21, 22, 23, 24, 25, 26, 27, 28, 29,\n");
  Type("B OFF");
  EXPECT_EQ(GetRfpAutoResetB().enabled, 0);
}

TEST_F(ConsoleConfiguration, InternalSwitchingShowsWhatIsStored) {
  Type("S 20");
  EXPECT_THAT(Output(), StartsWith("Internal switching permits has been set to: 0x3f\n"));
  Type("S 100");
  EXPECT_EQ(Output(), "Wrong value or character \n");
  Type("S");
  EXPECT_THAT(Output(), StartsWith("Internal switching permits has been set to: 0x00\n"));
}

TEST_F(ConsoleConfiguration, KeysAndTheirAnswers) {
  struct Case {
    const char* line;
    const char* key;
    const char* stored;
    const char* answer;
  };
  // clang-format off
  const Case cases[] = {
      {"O 0",     "RS232.shelf1.card0.port1.useoldfmsfreleasecodes", "false", "New setting will be active after reboot"},
      {"O",       "RS232.shelf1.card0.port1.useoldfmsfreleasecodes", "false", "The MSF release codes is passed thought"},
      {"H 1",     "app_db.ab_always_onhook_on_busytone",             "true",  "(This can on some PBX disturb call hold"},
      {"P 12",    "msf.pause_digit_multiplier",                      "10",    "repeated 10 times (Truncated)\n"},
      {"P 0",     "msf.pause_digit_multiplier",                      "1",     "repeated 1 times (Truncated)\n"},
      {"P 4",     "msf.pause_digit_multiplier",                      "4",     "repeated 4 times  \n"},
      {"R 1",     "app_db.allow_rs232_create_change",                "true",  "is now not blocked\n"},
      {"M 4",     "rs232.max_trace_level",                           "4",     "levels above 4 will be block"},
      {"M 9",     "rs232.max_trace_level",                           "4",     "levels above 4 will be block"},
      {"E 0",     "rs232.max_coded_trace_level",                     "0",     "PPCallAction events will be blocked"},
      {"X 1",     "MSF.PPStatusDoFastRelease",                       "true",  "Reboot the server to make change active"},
      {"F 1 0x7f","dect.radio.HoMask",                               "127",   "Write: Set dect.radio.HoMask = 0x7f \n"},
      {"F 1 0x1f","dect.radio.HoMask",                               "127",   "can only be 0x3F or 0x7F or 0xFF  (you typed 0x1f )\n"},
      {"I 1 5",   "dect.radio.HandoverInfo",                         "5",     "Write: Set dect.radio.HandoverInfo = 0x05 \n"},
      {"D 2",     "system_event.acustic_feedback_on_release",        "1",     "- Disabled\n"},
      {"D",       "system_event.acustic_feedback_on_release",        "1",     "currently Not sending acoustic"},
  };
  // clang-format on
  for (const Case& c : cases) {
    Type(c.line);
    EXPECT_THAT(Output(), HasSubstr(c.answer)) << c.line;
    EXPECT_EQ(ConfigGetString(c.key), c.stored) << c.line;
  }
  Type("N 0");
  EXPECT_FALSE(app_ss::Switches().collection_disabled);
  EXPECT_THAT(Output(), HasSubstr("Now: DECT server will collect broadcast group number configurations"));
  Type("L 5");
  EXPECT_THAT(Output(), StartsWith("Value should be either 0 1 3 8 16 or 32 - NOT: 5 \n"));
  Type("L 64");
  EXPECT_THAT(Output(), StartsWith("Value 64 is to high \n"));
}

TEST_F(ConsoleConfiguration, TransmitPowerRequest) {
  Type("T 300 50");
  std::vector<Signal> kept;
  auto sent = Injected(kept);
  ASSERT_TRUE(sent);
  EXPECT_EQ(sent->sub_event, 0xBE);
  EXPECT_EQ(Payload(*sent), Of({250, 50}));
  Type("T");
  sent = Injected(kept);
  ASSERT_TRUE(sent);
  EXPECT_TRUE(sent->payload.empty());
}

}  // namespace
}  // namespace test
