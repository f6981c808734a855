// Texts, identities, information elements and files.
#include "lib/platform/clock.h"
#include "lib/qsf/config.h"
#include "proto/info_elements.h"
#include "server/core/files.h"
#include "server/core/identity.h"
#include "server/core/text.h"
#include "tests/server/core/core_test.h"
#include "tests/support/sandbox.h"

namespace test {
namespace {

TEST(Text, ConvertsToTheHandsetsCharacters) {
  // What has no counterpart becomes one dot per character, not per byte: the four characters of
  // the fourth text take eleven bytes in UTF-8 and give four dots.
  const std::pair<const char*, const char*> kCases[] = {
      {"Søren", "S\xF8ren"},    {"€ Żš", "\x80 \x9F\x9A"}, {"Ая", "\xC0\xFF"},
      {"日😀Ÿ\xC2\x85", "...."}, {"a\x80z\xC3", "a.z."},  // a stray and a missing continuation byte
      {"\xC0\x80\xE2z", "..z"},                          // an overlong NUL, and a character cut short
  };
  for (const auto& [utf8, dect] : kCases) EXPECT_EQ(Utf8ToDectString(utf8), dect) << utf8;
  // The limit counts characters of the result, not bytes of the source, where each ø takes two.
  EXPECT_EQ(Utf8ToDectString("øøø", 2), "\xF8\xF8");
  EXPECT_EQ(DectToUtf8String("S\xF8\x80\x9F\x81"), "Sø€Ż.");
  // The limit of 3 is in bytes of UTF-8. The a takes one and the euro sign would need three more,
  // so the text ends before it; the z is not moved up, although it would fit.
  EXPECT_EQ(DectToUtf8String("a\x80z", 3), "a");
}

TEST(Text, EscapesXmlAndReadsHexUpToTheFirstFault) {
  EXPECT_EQ(XmlEscape("<a b='&'>\""), "&lt;a b=&#039;&amp;&#039;&gt;&quot;");
  // Reading stops at the dash, and what follows it is not picked up again. In the next case the
  // half byte at the end is dropped.
  EXPECT_EQ(HexStringToBytes("0aFf-1ff"), Hex("0AFF"));
  EXPECT_EQ(HexStringToBytes("abc"), Hex("AB"));
}

TEST(Identity, IpeiPmidAndAriTexts) {
  // The first number fills 16 bits and the second the 20 below it: 77 is 4D, and with 00001 behind
  // it the bytes are 00 04 D0 00 01.
  EXPECT_EQ(StringToIpei("00077 0000001"), (Ipei{0x00, 0x04, 0xD0, 0x00, 0x01}));
  // Both numbers are at their highest value. A dash is read like a blank, but a blank is written.
  EXPECT_EQ(IpeiToString(StringToIpei("65535-1048575").value()), "65535 1048575");
  for (const char* text : {"", "00077 000001", "00077 00000011", "65536 0000001", "00077 1048576"}) {
    EXPECT_FALSE(StringToIpei(text)) << text;
  }
  EXPECT_EQ(PmidToPpid({0xE1, 0x23, 0x45}), 0xF345);
  // The text is octal and covers the first four bytes: the top bit gives 1, the next three give 7,
  // and the last bit, filled up to 100, gives 4. The fifth byte, FF, leaves no trace.
  EXPECT_EQ(AriToString(Hex("F0 00 00 01 FF")), "170000000004");

  Signal signal = NewSignal();
  SetPpAddress(signal.header(), PpidToPmid(0x1000));
  EXPECT_EQ(signal.header().Address, 0x001000FFu);
  EXPECT_EQ(PmidToPpid(GetPpAddress(signal.header())), 0x1000);
}

TEST(Identity, AMissingSystemUuidIsMadeAndStored) {
  const Uuid uuid = GetSystemUuid();
  EXPECT_THAT(ConfigGetString("system.uuid"), testing::MatchesRegex(".{8}-.{4}-4.{3}-.{4}-.{12}"));
  // The stored text must read back as the same UUID, or the system would change its identity at
  // the next start.
  EXPECT_EQ(StringToUuid(ConfigGetString("system.uuid")), uuid);
}

// A stored UUID is read quickly in the form that is written, and every other form is taken as before.
TEST(Identity, UuidTextsInEveryFormThatIsTaken) {
  const std::optional<Uuid> uuid =
      Uuid{0x01, 0x23, 0x45, 0x67, 0x89, 0xAB, 0xCD, 0xEF, 0xFE, 0xDC, 0xBA, 0x98, 0x76, 0x54, 0x32, 0x10};
  // The bad ones have a letter beyond f, a sign in place of a digit, a digit too few, two too
  // many, or nothing at all.
  const std::pair<const char*, std::optional<Uuid>> cases[] = {
      {"01234567-89ab-cdef-fedc-ba9876543210", uuid},
      {"01234567-89AB-CDEF-FEDC-BA9876543210", uuid},
      {"0123456789abcdeffedcba9876543210", uuid},
      {"0123456-789ab-cdef-fedc-ba9876543210", uuid},  // dashes anywhere
      {"01 23 45 67-89ab-cdef-fedc-ba9876543210", uuid},
      {"01234567-89ab-cdef-fedc-ba987654321g", std::nullopt},
      {"01234567-89ab-cdef-fedc-ba98765432+0", std::nullopt},
      {"01234567-89ab-cdef-fedc-ba987654321", std::nullopt},
      {"01234567-89ab-cdef-fedc-ba9876543210-00", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& [text, expected] : cases) EXPECT_EQ(StringToUuid(text), expected) << text;
  EXPECT_EQ(UuidToString(*uuid), cases[0].first);
}

TEST(Identity, HousekeepingIsReadFromTheBackplane) {
  WriteFile("/var/board/attributes/proc/housekeeping", "00abcdef00000050");
  EXPECT_EQ(GetHousekeepingData().value().multiframe, 0xABCDEFu);
  // Half a record counts as none, even though the digits of the multiframe are still there.
  WriteFile("/var/board/attributes/proc/housekeeping", "00abcdef");
  EXPECT_FALSE(IsHousekeepingAvailable());
}

TEST(InfoElements, AreFoundWholeOrNotAtAll) {
  // The 77 within 2C and the 7F within 77 are contents and must not be found as elements. The last
  // element claims five bytes and has one.
  const Bytes elements = Hex("A1 E27F 2C02 7701 770B C081004D 7F02C201 7F01C0 2805 41");
  const std::pair<uint8_t, const char*> kCases[] = {{0xA1, "A1"},       {0xA0, "A1"}, {0xE2, "E27F"},
                                                    {0x2C, "2C027701"}, {0x7F, ""},   {0x28, ""}};
  for (const auto& [id, element] : kCases)
    EXPECT_EQ(wire::ToBytes(FindInfoElement(id, elements)), Hex(element));
  // A sub-element is found by the first byte of its contents, behind its 7F and length.
  EXPECT_EQ(wire::ToBytes(FindIwuSubElement(0xC2, elements)), Hex("7F02C201"));
  EXPECT_EQ(wire::ToBytes(FindIwuSubElement(0xC0, elements)), Hex("7F01C0"));
  // No length, too short for the four bytes that come first, a sub-element cut short, and one with
  // no contents.
  for (const char* broken : {"77", "7702 C081", "7707 C081004D 7F02C2", "7706 C081004D 7F00"}) {
    EXPECT_TRUE(FindIwuSubElement(0xC2, Hex(broken)).empty()) << broken;
  }
}

TEST(Files, MovesAcrossFileSystemsAndStopsAtTheFirstFailure) {
  // A blank, a semicolon and a dollar sign would break the move if the name reached a shell
  // unquoted.
  WriteFile("/tmp/a b;$x", "image");
  WriteFile("/tmp/version", " PCS15__\n4711 more");
  // The version file must stay where it is when the image can't be moved; the next call needs it.
  EXPECT_FALSE(MoveFiles("/tmp/missing", "/tmp/version", "/bp_data/image", "/bp_data/version"));
  ASSERT_TRUE(MoveFiles("/tmp/a b;$x", "/tmp/version", "/bp_data/image", "/bp_data/version"));
  EXPECT_EQ(ReadFile("/bp_data/image"), "image");
  EXPECT_FALSE(AutoUpdateGetVersionFileInfo("/tmp/version"));
  const VersionFileInfo info = AutoUpdateGetVersionFileInfo("/bp_data/version").value();
  EXPECT_EQ(info.version, "PCS15__");
  EXPECT_EQ(info.build, "4711");
}

TEST(Files, ASlotBeginsNowOrWithinADay) {
  setenv("TZ", "UTC", 1);
  // With the clock standing still the waits below come out exactly.
  platform::FreezeMonotonicClock();
  ASSERT_TRUE(platform::SetWallClock(1000 * 24h + 10h + 20s));
  // Slots are half hours, and it is 20 seconds past ten, within slot 20. Slot 21 is 30 minutes
  // off, counted from the full minute; slot 19 has passed and comes again in 23.5 hours, or 1410
  // minutes.
  const std::pair<int, std::chrono::minutes> kCases[] = {{-1, 0min}, {20, 0min}, {21, 30min}, {19, 1410min}};
  for (const auto& [slot, wait] : kCases) EXPECT_EQ(GetAutoRestartClock(slot) - GetClock(), wait) << slot;
}

}  // namespace
}  // namespace test
