/*
 * Pins down the bytes that the wire helpers write and read back, mostly by comparing them as hex
 * through ToHex. Writer and Reader both remember a failure: after the first field that does not
 * fit or is not there, later calls have no effect and ok() stays false. A chain of calls therefore
 * needs one check at its end.
 */
#include <gtest/gtest.h>

#include "lib/wire/bitmap.h"
#include "lib/wire/reader.h"
#include "lib/wire/writer.h"

namespace {

using wire::ToHex;

TEST(Wire, WritesAndReadsEachByteOrder) {
  wire::Writer out;
  out.u8(0)
      .be16(0x0102)
      .le16(0x0102)
      .be24(0x010203)
      .be32(0x01020304)
      .le32(0x01020304)
      .text("ab")
      .fixed_text("xyz", 2);
  // Fills the placeholder written first with the final size: 1+2+2+3+4+4+3+2 = 21, or 0x15.
  out.at(0).u8(out.size());
  EXPECT_EQ(ToHex(out.view()),
            "15"
            "0102"
            "0201"
            "010203"
            "01020304"
            "04030201"
            "616200"
            "7879");

  wire::Reader in{out.view()};
  in.skip(1);
  EXPECT_EQ(in.be16(), 0x0102);
  EXPECT_EQ(in.le16(), 0x0102);
  EXPECT_EQ(in.be24(), 0x010203U);
  EXPECT_EQ(in.be32(), 0x01020304U);
  EXPECT_EQ(in.le32(), 0x01020304U);
  EXPECT_EQ(in.text(), "ab");
  // No closing zero here: a text may also end with the data. A read that starts at the end fails.
  EXPECT_EQ(in.text(), "xy");
  EXPECT_TRUE(in.ok());
  EXPECT_EQ(in.text(), "");
  EXPECT_FALSE(in.ok());
}

TEST(Wire, NothingIsReadAfterAReadPastTheEnd) {
  const Bytes bytes{1, 2, 3};
  wire::Reader in{bytes};
  EXPECT_EQ(in.be32(), 0U);
  EXPECT_EQ(in.u8(), 0);
  EXPECT_FALSE(in.ok());
}

TEST(Wire, AFixedWriterStopsAtTheFirstFieldThatDoesNotFit) {
  Octets<3> buffer{};
  wire::Writer out{buffer};
  // The second be16 needs two bytes and finds one, so it writes neither; the u8 would fit but is
  // refused as well.
  out.be16(0xAABB).be16(0xCCDD).u8(0xEE);
  EXPECT_FALSE(out.ok());
  EXPECT_EQ(ToHex(buffer), "aabb00");
}

TEST(Wire, AFixedTextKeepsItsNulUnlessFilled) {
  FixedText<4> text{};
  text = "abcdef";
  EXPECT_EQ(text.view(), "abc");
  text.Fill("abcdef");
  EXPECT_EQ(text.view(), "abcd");
  text = "z";
  EXPECT_EQ(ToHex(text.bytes), "7a000000");
}

TEST(Wire, ABitmapIsBigEndianWords) {
  Bitmap<64> set{};
  // Bit 64 lies past the end and is ignored. Bit 9 is 0x200 in the first word, bit 63 the top bit
  // of the second.
  for (const size_t bit : {0, 9, 63, 64}) bitmap_set(set, bit, true);
  bitmap_set(set, 0, false);
  EXPECT_EQ(ToHex(wire::BytesOf(set)), "0000020080000000");
  EXPECT_EQ(bitmap_first_set(set), 9U);
  EXPECT_EQ(bitmap_next_set(set, 10), 63U);
}

TEST(Wire, HexPutsTheSeparatorBetweenPairsOnly) {
  const uint8_t bytes[] = {0x0A, 0xFF, 0x00};
  EXPECT_EQ(ToHex(bytes), "0aff00");
  EXPECT_EQ(ToHex(bytes, ":"), "0a:ff:00");
  EXPECT_EQ(ToHex(ByteView{bytes}.first(1), " - "), "0a");
  EXPECT_EQ(ToHex({}, ":"), "");
  EXPECT_EQ(wire::FromHex(ToHex(bytes, " ")), Bytes(std::begin(bytes), std::end(bytes)));
}

}  // namespace
