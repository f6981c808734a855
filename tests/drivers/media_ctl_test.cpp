// The management node of the media-resource card and its front LEDs.
#include "lib/wire/writer.h"
#include "tests/drivers/driver_test.h"

namespace test {
namespace {

using Calls = std::vector<std::pair<uint32_t, bool>>;

constexpr uint32_t kLedRecord = 3;
// Bits 17 to 19 and 27 to 31. Loading the driver clears them in one call, which is therefore entry
// 0 of the recorded calls.
constexpr uint32_t kAllLeds = 0xF80E0000;

// Builds a six-byte header, type and then length, and a payload of three words. The final resize
// keeps the payload in step with its length field: a length of 8 gives 14 bytes and loses the
// blink word.
Bytes LedRecord(uint32_t led, uint32_t colour, uint32_t blink, uint16_t length = 12) {
  wire::Writer out;
  out.be32(kLedRecord).be16(length).be32(led).be32(colour).be32(blink);
  Bytes bytes = out.ToBytes();
  bytes.resize(6 + length);
  return bytes;
}

Bytes Joined(std::initializer_list<Bytes> records) {
  Bytes all;
  for (const Bytes& record : records) all.insert(all.end(), record.begin(), record.end());
  return all;
}

class MediaCtl : public DriverTest {
 protected:
  MediaCtl() { Boot({.media_card = true}); }

  board::MediaBoard& media() { return *board().media(); }

  // Copies the calls from index from onwards, so 1 leaves out the call made at load.
  Calls CallsSince(size_t from) {
    const Calls& all = media().gpio_calls();
    return {all.begin() + static_cast<long>(from), all.end()};
  }
};

TEST_F(MediaCtl, AnLedRecordSetsItsColourAndOtherRecordsAreSkipped) {
  EXPECT_EQ(media().gpio_calls(), (Calls{{kAllLeds, false}})) << "all dark at load";
  Node control{"/dev/media_ctl"};
  ASSERT_EQ(control.result(), 0);
  wire::Writer other;
  // This record takes 6 + 2 bytes, and the driver must step over exactly those 8 to find the LED
  // record behind it.
  other.be32(7).be16(2).be16(0);
  const Bytes records = Joined({other.ToBytes(), LedRecord(1, 2, 0)});
  EXPECT_EQ(control.Write(records), static_cast<long>(records.size()));
  EXPECT_TRUE(Logged("MrDevFailDefault 7 in File: mrmng.c Line: 111"));
  // LED 1 has pins 17 and 31. Both are cleared before the one for colour 2 is set, so no pin of
  // the old colour stays lit.
  EXPECT_EQ(CallsSince(1), (Calls{{1u << 17 | 1u << 31, false}, {1u << 31, true}}));

  // Short writes, short records and records that run past what was written change nothing.
  const size_t before = media().gpio_calls().size();
  EXPECT_EQ(control.Write(Bytes{0, 0, 0, 3, 0, 0}), 6);
  EXPECT_EQ(control.Write(LedRecord(0, 1, 0, 8)), 14);
  // The header still promises 12 bytes of payload, but only 9 follow it.
  Bytes cut = LedRecord(0, 1, 0);
  cut.resize(15);
  EXPECT_EQ(control.Write(cut), 15);
  EXPECT_EQ(control.Write(LedRecord(4, 1, 0)), 18) << "there is no LED 4";
  EXPECT_EQ(media().gpio_calls().size(), before);

  Bytes long_write = LedRecord(2, 3, 0);
  long_write.resize(1500, 0);
  EXPECT_EQ(control.Write(long_write), 1024);
  // A write is cut to 1024 bytes, yet the record at its start takes effect. Colour 3 lights both
  // pins of LED 2, 30 and 29, while bit 31 is still LED 1 from the first write.
  EXPECT_EQ(media().lit(), 1u << 31 | 1u << 30 | 1u << 29);
  EXPECT_TRUE(control.Read(10).empty());
  EXPECT_EQ(control.result(), -EAGAIN);
}

TEST_F(MediaCtl, ABlinkingLedIsDarkFor80TicksAfterEachInterrupt) {
  Node control{"/dev/media_ctl"};
  control.Write(LedRecord(0, 1, 1));
  constexpr uint32_t kLed0 = 1u << 18;
  EXPECT_EQ(media().lit(), kLed0);
  for (int period = 0; period < 2; ++period) {
    while (media().lit() & kLed0) Ticks(1);
    // The loop above stops on the first dark tick, so after 79 more the LED must still be dark and
    // the 80th lights it. The second pass shows that the blinking repeats without another write.
    Ticks(79);
    EXPECT_FALSE(media().lit() & kLed0);
    Ticks(1);
    EXPECT_TRUE(media().lit() & kLed0) << "lit again after 80 ticks";
    Ticks(200);
    EXPECT_TRUE(media().lit() & kLed0) << "and until the next interrupt";
  }
}

// The platform device may go while the node is still open: the file then fails, and frees nothing twice.
TEST_F(MediaCtl, AFileThatOutlivesItsDeviceFails) {
  Node control{"/dev/media_ctl"};
  ASSERT_EQ(Unload("mrres"), 0);
  EXPECT_EQ(control.Write(LedRecord(1, 2, 0)), -ENODEV);
  EXPECT_TRUE(control.Read(1).empty());
  EXPECT_EQ(control.result(), -ENODEV);
  EXPECT_NE(Node{"/dev/media_ctl"}.result(), 0);
  // The old node stays open across this load and is closed only when the test ends, after the new
  // device exists.
  ASSERT_EQ(Load("mrres"), 0);
  EXPECT_EQ(Node{"/dev/media_ctl"}.result(), 0) << "a new device, a new node";
}

// A probe that fails at any step fails with that step's error and leaves nothing behind, so that the next
// device is served.
TEST_F(MediaCtl, AProbeThatFailsUndoesWhatItDidAndTheNextDeviceIsServed) {
  ASSERT_EQ(Unload("mrres"), 0);
  // The number says which call of that kind fails: allocation is tried twice, so that the second
  // failure has the first allocation to undo.
  const struct {
    kernel::Failing call;
    unsigned nth;
  } cases[] = {{kernel::Failing::kAllocation, 1},
               {kernel::Failing::kAllocation, 2},
               {kernel::Failing::kRegion, 1},
               {kernel::Failing::kCdevAdd, 1}};
  for (const auto& c : cases) {
    TakeLog();
    kernel::FailCall(c.call, c.nth);
    // Loading the module succeeds even when the probe fails. The failure shows only in the log and
    // in the node that cannot be opened.
    ASSERT_EQ(Load("mrres"), 0);
    EXPECT_TRUE(Logged("media_resource: probe of ")) << static_cast<int>(c.call) << " " << c.nth;
    EXPECT_NE(Node{"/dev/media_ctl"}.result(), 0);
    ASSERT_EQ(Unload("mrres"), 0);
    ASSERT_EQ(Load("mrres"), 0);
    EXPECT_EQ(Node{"/dev/media_ctl"}.result(), 0) << static_cast<int>(c.call) << " " << c.nth;
    ASSERT_EQ(Unload("mrres"), 0);
  }
  EXPECT_EQ(Load("mrres"), 0);
}

}  // namespace
}  // namespace test
