// The caller identity of an analog line, from the published examples of the two FSK formats and DTMF.
#include <gtest/gtest.h>

#include "lib/wire/writer.h"
#include "server/apps/call/lines/analog_clip.h"

namespace test {
namespace {

using app_cc::AppCCAnalogData;

Bytes Message(std::initializer_list<ByteView> parts) {
  wire::Writer out;
  for (const ByteView part : parts) out.bytes(part);
  return out.ToBytes();
}

// Gives a view of the list without copying it. The octets live only until the end of the full
// expression, so the result has to be used up there, as Message does by copying it.
ByteView Raw(std::initializer_list<uint8_t> octets) { return {octets.begin(), octets.size()}; }
ByteView Chars(std::string_view text) { return wire::AsBytes(text); }

// Type 0x04, length 0x12 for 18 characters, then the checksum: all octets before it add up to 943,
// and 943 + 0x51 = 1024, a multiple of 256.
const Bytes kSdmf = Message({Raw({0x04, 0x12}), Chars("093012246095551212"), Raw({0x51})});
// Three parameters, each with its own type and length, fill the 0x20 octets of the body: 2 + 8 for
// the date, 2 + 10 for the number and 2 + 8 for the name.
const Bytes kMdmf = Message({Raw({0x80, 0x20, 0x01, 0x08}), Chars("12251430"), Raw({0x02, 0x0A}),
                             Chars("5551234567"), Raw({0x07, 0x08}), Chars("JOHN DOE"), Raw({0x78})});

TEST(AnalogClip, ReadsBothFskFormats) {
  EXPECT_TRUE(app_cc::FskChecksumOk(kSdmf));
  AppCCAnalogData line;
  ASSERT_TRUE(app_cc::DecodeFskClip(kSdmf, 5, line));
  EXPECT_EQ(line.clip_date, "09301224");
  EXPECT_EQ(line.clip_number, "6095551212");
  EXPECT_EQ(line.clip_name, "");

  ASSERT_TRUE(app_cc::DecodeFskClip(kMdmf, 5, line));
  EXPECT_EQ(line.clip_date, "12251430");
  EXPECT_EQ(line.clip_number, "5551234567");
  EXPECT_EQ(line.clip_name, "JOHN DOE");
}

TEST(AnalogClip, GivesNothingForASpoiledShortOrForeignMessage) {
  const auto spoiled = [](Bytes message) {
    message.back() ^= 1;
    return message;
  };
  const auto cut = [](const Bytes& message, size_t size) {
    return Bytes(message.begin(), message.begin() + size);
  };
  // The checksums of these three are right, so the outcome depends on the content alone. The first
  // has no number parameter, the second claims 9 octets where 2 are left, and the third is of
  // another message type.
  const Bytes no_name_private = Message({Raw({0x80, 0x03, 0x04, 0x01, 'P'}), Raw({0x28})});
  const Bytes parameter_past_end = Message({Raw({0x80, 0x04, 0x02, 0x09, '5', '5'}), Raw({0x07})});
  const Bytes message_waiting = Message({Raw({0x82, 0x03, 0x0B, 0x01, 0xFF}), Raw({0x70})});
  struct Case {
    const char* what;
    Bytes message;
    bool decoded;
  };
  for (const Case& c : std::vector<Case>{
           {"spoiled single", spoiled(kSdmf), false},
           {"spoiled multiple", spoiled(kMdmf), false},
           {"cut before its checksum", cut(kMdmf, kMdmf.size() - 1), false},
           {"cut in its body", cut(kSdmf, 9), false},
           {"type only", cut(kSdmf, 1), false},
           {"empty", {}, false},
           {"private number", no_name_private, true},
           {"parameter longer than the body", parameter_past_end, true},
           {"message waiting", message_waiting, false},
       }) {
    SCOPED_TRACE(c.what);
    AppCCAnalogData line;
    // A number left from an earlier call must be cleared even when decoding fails.
    line.clip_number = "stale";
    EXPECT_EQ(app_cc::DecodeFskClip(c.message, 5, line), c.decoded);
    EXPECT_EQ(line.clip_number, "");
  }
}

TEST(AnalogClip, TakesDtmfBetweenItsStartAndEndLetters) {
  struct Case {
    std::string_view characters;
    std::vector<bool> complete;
    std::string number;
  };
  // Without a start letter the digits are ignored, and without an end letter the number stays
  // empty.
  for (const Case& c : std::vector<Case>{
           {"A123C", {false, false, false, false, true}, "123"},
           {"D1#", {false, false, true}, "1"},
           {"12#", {false, false, false}, ""},
           {"A12", {false, false, false}, ""},
       }) {
    SCOPED_TRACE(c.characters);
    AppCCAnalogData line;
    std::vector<bool> complete;
    // The digits collected so far are kept in line between calls; true comes only with the
    // character that completes the number.
    for (const char character : c.characters) complete.push_back(app_cc::DecodeDtmfClip(character, line));
    EXPECT_EQ(complete, c.complete);
    EXPECT_EQ(line.dtmf_number, c.number);
  }
}

}  // namespace
}  // namespace test
