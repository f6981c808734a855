// The texts that the report computes from its numbers.
#include <gtest/gtest.h>

#include "filegen/sections.h"

namespace filegen {
namespace {

// Each unit that goes negative borrows from the next larger one, and days borrow the real length
// of a month. From 10 February 10:00 to 5 March 09:00, the hours become 23 and the days 5 - 10 - 1
// = -6, plus 29 for the leap February, which gives 23. Only a year still negative after all the
// borrowing yields the ERROR text.
TEST(ElapsedTime, BorrowsTrueMonthLengthsAndFailsOnlyBackwards) {
  struct Case {
    const char* reset;
    const char* now;
    const char* text;
  };
  // clang-format off
  const Case cases[] = {
      {"2024-02-10T10:00:00", "2024-03-05T09:00:00", "23 days 23:00:00 (hh:mm:ss)"},
      {"2024-01-31T10:00:00", "2024-03-01T09:00:00", "29 days 23:00:00 (hh:mm:ss)"},
      {"2023-01-31T10:00:00", "2023-03-01T09:00:00", "28 days 23:00:00 (hh:mm:ss)"},
      {"2024-05-06T07:08:09", "2024-07-06T07:08:10", "2 months 0 days 00:00:01 (hh:mm:ss)"},
      {"2022-12-31T23:59:59", "2024-01-01T00:00:00", "1 years 0 months 0 days 00:00:01 (hh:mm:ss)"},
      {"2024-03-05T09:00:01", "2024-03-05T09:00:00", "ERROR: dy:-1, dm:11, dd:28, dh:23, dmi:59, ds:59 ERROR \n"},
  };
  // clang-format on
  for (const Case& c : cases) EXPECT_EQ(ElapsedTimeText(c.reset, c.now), c.text) << c.reset << " " << c.now;
}

TEST(BusyHour, RunsOnFromSaturdayIntoSundayAndRoundsHalvesUp) {
  ErlangWeek week{};
  EXPECT_EQ(BusyHourOf(week), "");
  // Saturday's last quarter and Sunday's first three add up to 201 + 3 * 199 = 798; a quarter of
  // that is 199.5, rounded up to 200 and shown as 2.00.
  week[6][95] = 201;
  week[0][0] = week[0][1] = week[0][2] = 199;
  EXPECT_EQ(BusyHourOf(week), "Busy hour starts on Saturday at 23:45:00 (2.00 Erl)");
  // An equal peak later in the week wins.
  week = {};
  // The hours starting at quarters 37 to 40 all hold the same 400, so the latest start, quarter 40
  // or 10:00, is reported.
  week[1][40] = week[3][40] = 400;
  EXPECT_EQ(BusyHourOf(week), "Busy hour starts on Wednesday at 10:00:00 (1.00 Erl)");
}

// RFP 13 is port 5 of the second card: 13 = 8 + 5, and with four pairs to a letter port 5 is B2. A
// number beyond the last shelf gives blanks of the same width.
TEST(RfpLocation, NamesShelfCardPairAndPort) {
  EXPECT_EQ(RfpLocation(13), "S1C2B2 ");
  EXPECT_EQ(RfpLocation(0), "S1C1A1 ");
  EXPECT_EQ(RfpLocation(511), "S8C8B4 ");
  EXPECT_EQ(RfpLocation(600), "       ");
}

TEST(Latin1ToUtf8, MapsWindowsLettersAndCutsWholeCharacters) {
  EXPECT_EQ(Latin1ToUtf8("\x9F", 16), "\xC5\xBB");
  // A byte with no character assigned is dropped, not replaced.
  EXPECT_EQ(Latin1ToUtf8("\x81", 16), "");
  EXPECT_EQ(Latin1ToUtf8("\x80", 16), "\xE2\x82\xAC");
  EXPECT_EQ(Latin1ToUtf8("A\xC5se", 16), "A\xC3\x85se");
  EXPECT_EQ(Latin1ToUtf8("A\xC5", 3), "A");  // the two bytes of the letter would leave no room for the NUL
  EXPECT_EQ(Latin1ToUtf8("abc", 1), "");
}

TEST(HandsetModel, MatchesWholeNumbersAndWildEndingsOfEightCharacters) {
  struct Case {
    const char* part_number;
    const char* model;  // empty: no match
  };
  // clang-format off
  const Case cases[] = {
      {"14100101", "H100"}, {"14100115", "H100"}, {"1410011x", "H100"}, {"14100199", "H100"},
      {"1410010", ""}, {"141001011", ""}, {"14190001", ""}, {"14101901", "G1"},
  };
  // clang-format on
  for (const Case& c : cases) {
    const std::optional<HandsetModel> found = LookupHandsetModel(c.part_number);
    // A failed lookup is compared as an empty model name.
    EXPECT_EQ(found ? found->model : "", c.model) << c.part_number;
  }
  EXPECT_TRUE(LookupHandsetModel("14101901")->not_standard);
  EXPECT_FALSE(LookupHandsetModel("14100101")->not_standard);
  // Software that sorts before its minimum on the first three characters, and only listed software.
  EXPECT_TRUE(NeedsFirmwareUpgrade("14100601", "13Z"));
  EXPECT_FALSE(NeedsFirmwareUpgrade("14100601", "14Aa"));
  EXPECT_TRUE(NeedsFirmwareUpgrade("14100701", "14Ga"));
  // A part number without a listed minimum never asks for an upgrade, however low its software
  // sorts.
  EXPECT_FALSE(NeedsFirmwareUpgrade("14100101", "01A"));
  EXPECT_TRUE(LacksSipSupport("1410010"));
  EXPECT_FALSE(LacksSipSupport("14101"));
}

TEST(SettingsNames, TimeZonesAndLanguages) {
  EXPECT_EQ(TimeZoneName(1, "x"), "Dublin, Lisbon, London");
  EXPECT_EQ(TimeZoneName(11, "x"), "UTC");
  EXPECT_EQ(TimeZoneName(12, "x"), "GMT12");
  EXPECT_EQ(TimeZoneName(26, "x"), "GMT");
  // Index 39 hands back the caller's own zone text, which the other indices here ignore.
  EXPECT_EQ(TimeZoneName(39, "CET-1"), "CET-1");
  EXPECT_EQ(TimeZoneName(40, "x"), "Unknown");
  EXPECT_EQ(LanguageName("custom"), "Custom");
  EXPECT_EQ(LanguageName("nb"), "Norwegian Bokm\xC3\xA5l");
  EXPECT_EQ(LanguageName("zu"), "Zulu");
  EXPECT_EQ(LanguageName("xx"), "");
}

TEST(EscapeXml, LeavesNoMarkupAndNoControlCharacters) {
  // Bytes of a UTF-8 letter pass through unchanged, while the control character vanishes without a
  // substitute.
  EXPECT_EQ(EscapeXml("\xC3\x85se & <B> \"x\" 'y'\x01"),
            "\xC3\x85se &amp; &lt;B&gt; &quot;x&quot; &apos;y&apos;");
}

}  // namespace
}  // namespace filegen
