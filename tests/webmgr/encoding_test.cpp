// The parameter decoding of the request line and the escaping of server texts for the answers.
#include <gmock/gmock.h>

#include "lib/wire/bytes.h"
#include "webmgr/emd_payload.h"
#include "webmgr/indications.h"
#include "webmgr/webmgr.h"

namespace webmgr {
namespace {

ByteView View(std::string_view bytes) { return wire::AsBytes(bytes); }

std::string Encode(Escape mode, std::string_view text, size_t size = 260) {
  const std::string payload = std::string{text} + '\0';
  size_t position = 0;
  return strEncode(mode, size, View(payload), position);
}

TEST(RequestLine, SplitsDecodesAndConvertsThePrameters) {
  CgiState cgi;
  EXPECT_EQ(ParseRequestLine("1234:getuser:-:5", cgi), 1234);
  EXPECT_EQ(cgi.param[0], "getuser");
  EXPECT_EQ(cgi.param[1], "");
  EXPECT_EQ(cgi.param[2], "5");

  EXPECT_EQ(ParseRequestLine("7:getuser::~E9:x", cgi), 7);  // two colons count as one
  EXPECT_EQ(cgi.param[1], "\xC3\xA9");
  EXPECT_EQ(cgi.param[2], "x");
  ParseRequestLine("7:adduser:~E9", cgi);
  EXPECT_EQ(cgi.param[1], "\xE9");

  EXPECT_EQ(ParseRequestLine("abc:getuser", cgi), 0);
  std::string many = "9:getuser";
  for (int i = 1; i <= 105; ++i) many += ":" + std::to_string(i);
  ParseRequestLine(many, cgi);
  EXPECT_EQ(cgi.param[99], "99");
}

TEST(RequestLine, DecodesTildeEscapes) {
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"A~41B", "AAB"}, {"x~4", "x\x40"}, {"x~", "x"}, {"~~41", "~A"}, {"~3A", ":"}, {"~e9", "\t"},
  };
  for (const auto& [field, decoded] : cases) EXPECT_EQ(DecodeField(field), decoded) << field;
  EXPECT_EQ(DecodeField(std::string(300, 'a')).size(), 259U);
  EXPECT_EQ(Cp1252ToUtf8("\x80\x81\x9F"), "\xE2\x82\xAC\xC5\xBB");
  EXPECT_EQ(Cp1252ToUtf8(std::string(258, 'a') + "\xE9").size(), 258U);
}

TEST(StrEncode, EscapesForHtmlAndJson) {
  EXPECT_EQ(Encode(Escape::kLatin1, "a<b & \"c\""), "a&lt;b &amp; &quot;c&quot;");
  EXPECT_EQ(Encode(Escape::kLatin1, "a:b\n"), "a&#58;b&#10;");
  EXPECT_EQ(Encode(Escape::kLatin1, "a\tb"), "a&#9;b");
  EXPECT_EQ(Encode(Escape::kLatin1, "\xC3\xA9"), "~e9");
  EXPECT_EQ(Encode(Escape::kHexBytes, "\xE9"), "~E9");
  // A character without a Latin-1 code is one "~2e" and takes only its own bytes.
  EXPECT_EQ(Encode(Escape::kLatin1, "\xE2\x82\xACx"), "~2ex");
  EXPECT_EQ(Encode(Escape::kLatin1, "\xC3"), "~2e");
  EXPECT_EQ(Encode(Escape::kLatin1, "abcdef", 4), "abc");

  const std::string payload{"x\0", 2};
  size_t at_end = 1;
  EXPECT_EQ(strEncode(Escape::kLatin1, 20, View(payload), at_end), "");
  const std::string unterminated{"xy"};
  at_end = 1;
  EXPECT_EQ(strEncode(Escape::kLatin1, 20, View(unterminated), at_end), "");
  EXPECT_EQ(at_end, 2u);
}

TEST(PayloadTexts, ReadUntilTheEnd) {
  const std::string payload{"ab\0\0", 4};
  size_t at = 0;
  EXPECT_EQ(GetNullTerminatedStrArray(100, View(payload), at), "ab");
  EXPECT_EQ(GetNullTerminatedStrArray(100, View(payload), at), "");
  EXPECT_EQ(GetNullTerminatedStrArray(100, View(payload), at), std::nullopt);

  std::vector<uint8_t> buffer;
  EXPECT_TRUE(PutNullTerminatedStr(buffer, 10, "abc", 4));
  EXPECT_FALSE(PutNullTerminatedStr(buffer, 10, "abcdef", 4));
  EXPECT_FALSE(PutNullTerminatedStr(buffer, 10, "", 4));
  EXPECT_EQ(buffer.size(), 9U);
}

TEST(MsfLines, KeepTheirSeparatorsApartFromTheTexts) {
  const std::string payload{"1~2\xE9:\0", 7};
  size_t at = 0;
  EXPECT_EQ(MsfText(View(payload), at, 20), "1&#126;2&#233;&#58;");
  EXPECT_EQ(EmailStatusText(3), std::string{"Company info not configured"});
  EXPECT_EQ(EmailStatusText(9), std::string{"Unknown Status Code"});
}

}  // namespace
}  // namespace webmgr
