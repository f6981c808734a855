#include "lib/qsf/text.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace {

constexpr size_t npos = std::string_view::npos;

TEST(Text, FindIgnoreCaseFindsTheFirstPlaceInEitherCase) {
  const struct {
    std::string_view text, part;
    size_t found;
  } cases[] = {
      {"Content-Type: text/plain", "content-type", 0},
      {"a: 1\r\nWWW-Authenticate: Digest", "www-AUTHENTICATE", 6},
      {"xAaB", "ab", 2},   // the upper-case candidate comes first and fails
      {"aaaB", "aab", 1},  // a candidate that overlaps the one before
      {"xyZ", "z", 2},     // at the very end
      {"1:2:3", ":3", 3},  // no letters
      {"abc", "", 0},
      {"", "a", npos},
      {"ab", "abc", npos},  // longer than the text
      {"abcab", "bca", 1},
      {"ABCAB", "cab", 2},
      {"inline:x", "INLINE:", 0},
      {"in-line:", "inline:", npos},
  };
  for (const auto& c : cases) EXPECT_EQ(FindIgnoreCase(c.text, c.part), c.found) << c.text << " / " << c.part;
}

// Every text of up to six characters over a small alphabet, against the plain search.
TEST(Text, FindIgnoreCaseAgreesWithAPlainSearch) {
  constexpr std::string_view kAlphabet = "aAb:";
  const auto lower = [](std::string text) {
    std::ranges::transform(text, text.begin(), [](char c) { return c == 'A' ? 'a' : c; });
    return text;
  };
  std::vector<std::string> texts{""};
  for (size_t from = 0; texts.back().size() < 6;) {
    const size_t end = texts.size();
    for (; from < end; ++from) {
      for (const char c : kAlphabet) texts.push_back(texts[from] + c);
    }
  }
  for (const std::string& text : texts) {
    for (const std::string part : {"a", "Ab", "aA", "b:", "aab", "A:a", ":"}) {
      ASSERT_EQ(FindIgnoreCase(text, part), lower(text).find(lower(part))) << text << " / " << part;
    }
  }
}

// Only the letters A to Z change: the bytes of other scripts pass as they are, and what the text held stays.
TEST(Text, AppendLowerAddsTheTextWithItsAsciiLettersLowered) {
  const struct {
    std::string_view held, text, result;
  } cases[] = {
      {"", "z9hG4bK-A.Z@[]`{", "z9hg4bk-a.z@[]`{"},
      {"Key ", "BrAnCh", "Key branch"},
      {"x", "", "x"},
      {"", "\xc3\x84\xc3\xa4 \xce\xa3", "\xc3\x84\xc3\xa4 \xce\xa3"},
  };
  for (const auto& c : cases) {
    std::string to{c.held};
    AppendLower(to, c.text);
    EXPECT_EQ(to, c.result) << c.held << " / " << c.text;
  }
}

// Only the letters A to Z are alike in both cases: characters one case bit apart that are no letters differ.
TEST(Text, EqualsIgnoreCaseFoldsOnlyLetters) {
  const struct {
    std::string_view a, b;
    bool equal;
  } cases[] = {
      {"Content-Length", "content-length", true},
      {"CSEQ", "cseq", true},
      {"", "", true},
      {"l", "L", true},
      {"l", "ll", false},
      {"@", "`", false},
      {"[", "{", false},
      {"^", "~", false},
      {"\xc3\x84", "\xc3\xa4", false},
      {"a-b", "a_b", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(EqualsIgnoreCase(c.a, c.b), c.equal) << c.a << " / " << c.b;
    EXPECT_EQ(EqualsIgnoreCase(c.b, c.a), c.equal) << c.b << " / " << c.a;
  }
}

// Blanks go from both ends and from nowhere else; a text of blanks alone leaves an empty one where it began.
TEST(Text, TrimTakesBlanksFromBothEndsOnly) {
  const struct {
    std::string_view text, blanks, result;
  } cases[] = {
      {" a b ", " ", "a b"}, {"\t\r\n a\t", " \t\r\n", "a"}, {"a", " ", "a"},    {"", " ", ""},
      {"  ", " ", ""},       {"xaxbx", "x", "axb"},          {" a ", "", " a "},
  };
  for (const auto& c : cases) EXPECT_EQ(Trim(c.text, c.blanks), c.result) << '"' << c.text << '"';
  const std::string_view blank = "   ";
  EXPECT_EQ(Trim(blank).data(), blank.data());
}

}  // namespace
