/*
 * Checks XmlPathParse, which fills an optional for each path from the first match in a document
 * and returns how many it filled, or -1 if the document breaks off.
 */
#include "server/sipcall/xml_path.h"

#include <gtest/gtest.h>

namespace sip {
namespace {

TEST(XmlPath, FindsTextsAndAttributes) {
  // The rows show the finer rules: names match in either case, "audio" also finds "audio-video",
  // text ends at the first child element, and a missing attribute falls back to the element's
  // text.
  const struct {
    const char* document;
    const char* path;
    std::optional<std::string> value;
  } cases[] = {
      {"<A><b>x</b><b>y</b></A>", "a.B", "x"},
      {"<a><audio-video>x</audio-video></a>", "a.audio", "x"},
      {"<a><c><b>x</b></c></a>", "a.b", std::nullopt},
      {"<a><b>a=1&amp;b=2\nc<i/>late</b></a>", "a.b", "a=1&b=2\nc"},
      {"<a><b n='one'>1</b><b n='t.wo'><c>2</c></b></a>", "a.b[@n='t.wo'].c", "2"},
      {"<a><b on='yes'>x</b></a>", "a.b.@ON", "yes"},
      {"<a><b>x</b></a>", "a.b.@on", "x"},
  };
  for (const auto& each : cases) {
    std::optional<std::string> value;
    EXPECT_EQ(XmlPathParse(each.document, {{each.path, value}}), each.value ? 1 : 0) << each.document;
    EXPECT_EQ(value, each.value) << each.document;
  }
}

// When a plain path asks for the same element, that fallback does not apply: the text goes to the
// plain path and the result is 1.
TEST(XmlPath, MissingAttributeLeavesTheTextToAPlainPath) {
  std::optional<std::string> tag, regex;
  EXPECT_EQ(
      XmlPathParse("<p><regex>x</regex><regex>y</regex></p>", {{"p.regex.@tag", tag}, {"p.regex", regex}}),
      1);
  EXPECT_EQ(regex, "x");
  EXPECT_EQ(XmlPathParse("<p><regex>", {{"p.regex", tag}}), -1);
}

}  // namespace
}  // namespace sip
