#include "lib/qsf/config.h"
#include "lib/qsf/file.h"
#include "proto/emd/rfp_management.h"
#include "proto/signal/trace.h"
#include "server/admin/console/console.h"
#include "server/core/trace.h"
#include "server/db/db.h"
#include "server/rfp/wired.h"
#include "tests/server/admin/console_test.h"
#include "tests/server/subscribers.h"

namespace test {
namespace {

using testing::EndsWith;
using testing::HasSubstr;
using testing::StartsWith;

class ConsoleDebug : public ConsoleTest {
 protected:
  ConsoleDebug() {
    Host(APP_DB_PROCESS_ID, AppDbSignalHandler, Reach::kExternal);
    StartAsOnlyShelf();
    Open();
    Type("D");
    Output();
  }

  std::string Hex(ByteView bytes) {
    std::string text;
    for (const uint8_t byte : bytes) text += Format("%02X ", byte);
    return text;
  }

  Neighbour& rfp_management_ = Script(RFP_MANAGEMENT_PROCESS_ID);
  Neighbour& sio_ = Script(SIO_PROCESS_ID, Reach::kExternal);
};

TEST_F(ConsoleDebug, TestUsersAreCreatedOnTheirLines) {
  Type("C 3 20");
  EXPECT_EQ(Output(),
            "trying to create 3 users starting from number 20\n"
            "Creating 3 AB users, starting on shelf 1, card 2, channel 4\n"
            "USER_DATA_WRITE_req event for analogue 3 users starting from 20 has been sent.\n");
  for (int n = 0; n < 3; ++n) {
    const UserId user = db_get_UserId_by_LocalNo(Format("tempprovuser%04d", 4020 + n));
    ASSERT_GT(user, 0) << n;
    EXPECT_EQ(db_get_LineType(user), 'A');
    EXPECT_EQ(db_get_AnalogPort(user), 0x01020004U + n);
    EXPECT_EQ(db_get_Name(user).str(), Format("Virtual %04d", 4020 + n));
    EXPECT_THAT(db_get_PresentationText(user).str(), StartsWith("Calling"));
  }
  Type("Q");
  Output();
  Type("U");
  const std::string listed = Output();
  EXPECT_THAT(listed, HasSubstr("  DN: tempprovuser4022,"));
  EXPECT_THAT(listed, HasSubstr(" Single,   Shelf 1, Card 2,  Line 6 "));
  EXPECT_THAT(listed, EndsWith("There is 3 users in user data base\n"));
}

TEST_F(ConsoleDebug, SipTestUsersFromStart500) {
  Type("C 2 500");
  EXPECT_THAT(Output(), HasSubstr("Creating 2 SIP users\n"));
  const UserId user = db_get_UserId_by_LocalNo("tempprovuser60501");
  ASSERT_GT(user, 0);
  EXPECT_EQ(db_get_LineType(user), 'S');
  EXPECT_EQ(db_get_SipUserNameUtf8(user).str(), "tempprovuser60501");
  EXPECT_EQ(db_get_SipDisplayNameUtf8(user).str(), "Virtual 60501");
}

TEST_F(ConsoleDebug, EraseTakesOnlyUsersAboveTheStart) {
  for (int n = 0; n < 6; ++n) AddUser({.local_no = std::to_string(100 + n), .line_type = kLineDect});
  Type("E 2 4095");
  EXPECT_EQ(Output(), "tryed to delete up to 4095 users from UserId 3 \n");
  EXPECT_EQ(db_get_UserId_by_LocalNo("100"), 1);
  EXPECT_EQ(db_get_UserId_by_LocalNo("101"), 2);
  for (const char* gone : {"102", "103", "104", "105"}) EXPECT_LT(db_get_UserId_by_LocalNo(gone), 1) << gone;
  Type("E 2");
  EXPECT_EQ(Output(), "tryed to delete up to 30 users from UserId 4097 \n");
}

TEST_F(ConsoleDebug, ListingShowsDataAsText) {
  AddUser({.local_no = "200", .name = "%s%n", .line_type = kLineDect});
  Type("Q");
  Output();
  Type("U");
  const std::string listed = Output();
  EXPECT_THAT(listed, HasSubstr("  Name: %s%n,"));
  EXPECT_THAT(listed, HasSubstr(" DECT2DECT,"));
  EXPECT_THAT(listed, HasSubstr("There is 1 users in user data base\n"));
  Type("D");
  Output();
  Type("U 1");
  const std::string shown = Output();
  EXPECT_THAT(shown, StartsWith("UserId: 00001 \nIPEI:  "));
  EXPECT_THAT(shown, HasSubstr("Name: %s%n, [ 25 73 25 6e 00"));
  Type("U 4097");
  EXPECT_EQ(Output(), "Error in UserId\n");
}

TEST_F(ConsoleDebug, Utf8LettersBecomeTheHandsetsLetters) {
  struct Case {
    std::string utf8;
    std::string latin;
  };
  for (const Case& c :
       {Case{"\xC3\xA6rt", "\xE6rt"}, Case{"\xC3\x86gir", "\xC6gir"}, Case{"S\xC3\xB8ren", "S\xF8ren"},
        Case{"J\xC3\xBCrg", "J\xFCrg"}, Case{"Z\xC3\xAB", "Z\xC3\xAB"}}) {
    console::GeneratedName name{};
    std::copy(c.utf8.begin(), c.utf8.end(), name.begin());
    console::CmdModeFixUtf8Name(name);
    EXPECT_EQ(console::NameText(name), c.latin) << c.utf8;
  }
  EXPECT_EQ(console::CmdModePickFirstName(0), console::CmdModePickFirstName(324));
  EXPECT_EQ(console::CmdModePickSurname(5), console::CmdModePickSurname(197));
}

TEST_F(ConsoleDebug, SneakEventsPassTheLengthTest) {
  Type("M 24 23 02 00 39 00");
  std::vector<Signal> kept;
  const auto sent = Injected(kept);
  ASSERT_TRUE(sent);
  EXPECT_EQ(sent->event, 0x24);
  EXPECT_EQ(sent->sub_event, 0x23);
  EXPECT_EQ(Payload(*sent), Of({0x39, 0x00}));
  EXPECT_EQ(sent->origin, Source(1));
  EXPECT_EQ(Output(), "Sending event data \"24 23 02 00 39 00\" to corvanix DECT server 5400 \n");

  Type("M 24 23 03 00 39 00");
  EXPECT_TRUE(Requests(emd_service_, EMD_CLIENT_REQUEST).empty());
  EXPECT_EQ(Output(),
            "Length Error in event data \"24 23 03 00 39 00\" \nByte 2: 3, byte 3: 0 (index 6) [Byte 2 != "
            "index -4]\n");
  for (const auto& [sample, size] : {std::pair{"M x", 92U}, std::pair{"M z", 64U}, std::pair{"M Y", 93U}}) {
    Type(sample);
    const std::vector<Signal> samples = Requests(emd_service_, EMD_CLIENT_REQUEST);
    ASSERT_EQ(samples.size(), 1U) << sample;
    EXPECT_EQ(samples[0].size(), size) << sample;
  }
  Type("M");
  EXPECT_THAT(Output(), HasSubstr("M 24 23 02 00 39 00 \n"));
}

TEST_F(ConsoleDebug, WiredBaseStationCommands) {
  Type("H 7 on");
  Signal enable = rfp_management_.Take(APP_EMD_PRIMITIVE, EMD_TO_RFP_MANAGEMENT);
  ASSERT_TRUE(enable);
  EXPECT_EQ(Hex(enable.payload()), "30 52 03 00 07 00 01 ");
  EXPECT_THAT(Output(), EndsWith("Going to enable RFP port: 7 \n"));
  Type("h 7 of");
  EXPECT_EQ(Hex(rfp_management_.Take(APP_EMD_PRIMITIVE, EMD_TO_RFP_MANAGEMENT).payload()),
            "30 52 03 00 07 00 00 ");
  Type("P 300");
  EXPECT_EQ(Hex(rfp_management_.Take(APP_EMD_PRIMITIVE, EMD_TO_RFP_MANAGEMENT).payload()),
            "30 34 02 00 2C 01 ");
  Output();
  for (const char* refused : {"P", "H x", "J"}) {
    Type(refused);
    EXPECT_EQ(Output(), "Not a valid RFP number\n") << refused;
  }
  Type("J 64");
  EXPECT_EQ(Output(), "This interface can only handle RFP on Master shelf. \n");
  Type("J 5");
  EXPECT_EQ(Output(), " RFP: 5 going to jail to simulated result of bad behaviour \n");
  EXPECT_EQ(GetLineRfpTable()[5].state, kRfpPoweredDownForBadData);
  Type("R");
  std::vector<Signal> kept;
  const auto reset = Injected(kept);
  ASSERT_TRUE(reset);
  EXPECT_EQ(reset->sub_event, RFPL2StatisticResetReq);
  EXPECT_EQ(kept[0].header().DstShelfNo, kMasterShelf);
}

TEST_F(ConsoleDebug, TapNumberList) {
  Type("G C");
  Type("G A 9158, 123");
  EXPECT_EQ(Output(),
            "Found DN: 9158 Found CBN: 123 Writing to file '/bp_data/config/tap_numbers.txt' '9158,123' \n");
  Type("G A 9159");
  EXPECT_EQ(Output(), "Found DN: 9159 Found CBN:  ");
  Type("G A 77 88");
  Output();
  EXPECT_EQ(::ReadFile("/bp_data/config/tap_numbers.txt"), "9158,123;\n77,88;\n");
  Type("G r");
  EXPECT_EQ(Output(),
            "Reading File '/bp_data/config/tap_numbers.txt' \nRead TAP data: '9158,123;' Read TAP data: "
            "'77,88;'   \n");
  ASSERT_TRUE(::WriteFile("/bp_data/config/tap_numbers.txt", "\n9158,123; \r\n\n77,88;\n"));
  Type("G R");
  EXPECT_THAT(Output(), HasSubstr("Read TAP data: '9158,123;' Read TAP data: '77,88;'   \n"));
  Type("G C");
  EXPECT_EQ(::ReadFile("/bp_data/config/tap_numbers.txt"), "");
}

TEST_F(ConsoleDebug, RatesAndLimits) {
  struct Case {
    const char* line;
    int stored;
    const char* answer;
  };
  for (const Case& c :
       {Case{"L 30", 251, "Make 72 e-mails a day\n"}, Case{"L 0", 255, "Make 2 e-mails a day\n"},
        Case{"L 1", 1, "Make 1 e-mails a day\n"}, Case{"L 200", 250, "Make 144 e-mails a day\n"}}) {
    Type(c.line);
    EXPECT_EQ(Output(), c.answer) << c.line;
    EXPECT_EQ(ConfigGetInt("installation.email.mail_timing", 0), c.stored) << c.line;
  }
  Type("X 5");
  EXPECT_THAT(Output(), StartsWith("TAP.shelf1.card0.port1.MSF_simul_limit is 5 \n"));
  Type("X 12");
  EXPECT_THAT(Output(), StartsWith("TAP.shelf1.card0.port1.MSF_simul_limit can NOT be higher than 8 \n"
                                   "TAP.shelf1.card0.port1.MSF_simul_limit is 5 \n"));
  Type("F on");
  EXPECT_TRUE(IsMsfTraceEnabled());
  Type("F OFF");
  EXPECT_FALSE(IsMsfTraceEnabled());
  EXPECT_EQ(Output(), "MSF trace is enabled \nMSF trace is disabled \n");
}

TEST_F(ConsoleDebug, SerialLogAndLedCounters) {
  Type("T b");
  EXPECT_EQ(sio_.Take(SIO_PRIMITIVE, LOG_CONTROL_req).payload()[0], 'B');
  Type("TE");
  EXPECT_EQ(sio_.Take(SIO_PRIMITIVE, LOG_CONTROL_req).payload()[0], 'E');
  Output();
  Type("D");
  const std::string counters = Output();
  EXPECT_THAT(counters, StartsWith("RFP : 000 (0X000): 0   RFP : 001"));
  EXPECT_THAT(counters, EndsWith("RFP : 127 (0X07F): 0   "));
  Type("K");
  std::vector<Signal> kept;
  const auto stop = Injected(kept);
  ASSERT_TRUE(stop);
  EXPECT_EQ(Payload(*stop), Of({1, 0, 0, 0, 0, 0, 0, 0, 7}));
}

}  // namespace
}  // namespace test
