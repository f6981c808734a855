// The call-back number that qif_tap finds in a page's text, in each of its modes.
#include <gtest/gtest.h>

#include "qif/paging/paging.h"

namespace test {
namespace {

// Checks paging::ExtractCallBackNo against a table in which each row holds a configuration, a
// page's text and the expected result, number and remaining text. The parameterized test copies a
// row into the configuration object that paging::Config() shares with the code under test, then
// makes the call. A separate test covers extraction being switched off. Rows are filled by
// position, so the order of the fields here must match the table.
struct Case {
  const char* name;
  char mode;
  // Read according to the mode: in 'S' the letter before the digits, in 'P' an offset counted from
  // 0, so 5 is the first 3 of "Bed  3344 alarm". In 'C' a letter that opens the text is cut along
  // with its number even when remove is false.
  uint8_t position_letter;
  // Blanks on both sides go with the number, giving "Callnow"; a number that opens the text stays.
  bool remove;
  // Text that may join two runs of digits and is swapped for the replacement: with "E" and "s",
  // 1234E56 becomes 1234s56.
  const char* segment;
  const char* replace;
  // With 1 a '#' is added after at most 16 digits, so 20 digits give 17 characters.
  uint8_t hash;
  const char* text;
  // 0 when a number was found, 1 when not.
  int result;
  const char* number;
  const char* text_after;
};

// clang-format off
const Case kCases[] = {
    {"segment joined",           'C', 0,   false, "E", "s", 0, "Call 1234E56 now",   0, "1234s56",            "Call 1234E56 now"},
    {"segment cut with blanks",  'C', 0,   true,  "E", "s", 0, "Call 1234E56 now",   0, "1234s56",            "Callnow"},
    {"empty segment and colon",  'C', 0,   false, "",  "",  0, "Bed 12:34",          0, "1234",               "Bed 12:34"},
    {"marker letter first",      'C', 'Z', false, "E", "s", 0, "Z4711 Fire",         0, "4711",               "Fire"},
    {"after a letter",           'S', 'R', false, "E", "s", 0, "Bed R204 help",      0, "204",                "Bed R204 help"},
    {"after a letter, cut",      'S', 'R', true,  "E", "s", 0, "Bed R204 help",      0, "204",                "Bedhelp"},
    {"letter without digits",    'S', 'R', false, "E", "s", 0, "Room R204",          1, "",                   "Room R204"},
    {"at a position",            'P', 5,   false, "E", "s", 0, "Bed  3344 alarm",    0, "3344",               "Bed  3344 alarm"},
    {"position past the end",    'P', 40,  false, "E", "s", 0, "Bed",                1, "",                   "Bed"},
    {"no digits",                'C', 0,   true,  "E", "s", 0, "Fire",               1, "",                   "Fire"},
    {"hash",                     'C', 0,   false, "X", "s", 1, "Call 1234",          0, "1234#",              "Call 1234"},
    {"hash after 16 digits",     'C', 0,   false, "X", "s", 1, "12345678901234567890", 0, "1234567890123456#", "12345678901234567890"},
    {"number at the start stays",'C', 0,   true,  "X", "s", 0, "4711 Fire",          0, "4711",               "4711 Fire"},
};
// clang-format on

class CallBack : public testing::TestWithParam<Case> {};

TEST_P(CallBack, IsFoundAndCut) {
  const Case& c = GetParam();
  paging::TapConfig& config = paging::Config();
  config.cbn_start = c.mode;
  config.position_letter = c.position_letter;
  config.remove_cbn_from_text = c.remove;
  config.cbn_segment = c.segment;
  config.cbn_segment_replace = c.replace;
  config.cbn_add_hash = c.hash;
  // The number starts out as "old" so that rows expecting an empty one prove that a failed search
  // clears it.
  std::string text = c.text, number = "old";
  EXPECT_EQ(paging::ExtractCallBackNo(text, number), c.result);
  EXPECT_EQ(number, c.number);
  EXPECT_EQ(text, c.text_after);
}

// GoogleTest allows only letters, digits and underscores in these names and wants them unique, so
// rows must still differ after the replacement.
INSTANTIATE_TEST_SUITE_P(Modes, CallBack, testing::ValuesIn(kCases), [](const auto& info) {
  std::string name = info.param.name;
  for (char& ch : name)
    if (!isalnum(static_cast<unsigned char>(ch))) ch = '_';
  return name;
});

TEST(CallBackOff, LeavesTheTextAlone) {
  paging::Config().extract_cbn = false;
  std::string text = "Call 1234", number;
  EXPECT_EQ(paging::ExtractCallBackNo(text, number), 1);
  EXPECT_EQ(text, "Call 1234");
  EXPECT_TRUE(number.empty());
}

}  // namespace
}  // namespace test
