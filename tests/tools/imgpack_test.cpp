// The firmware image packer, run as the program it is.
#include <elf.h>
#include <gmock/gmock.h>

#include <cstring>

#include "lib/qsf/text.h"
#include "tests/support/sandbox.h"

namespace test {
namespace {

using testing::HasSubstr;

// Packs small files with imgpack and checks the image byte by byte: a header of 28 bytes, a digest
// of 16 bytes, then the payload from byte 44 on. Pack puts the program name before the options,
// and Hex makes the binary parts comparable as text. The tests share the two paths below, so each
// writes its input before it packs. The last test reads the program's own ELF headers instead of
// an image.
constexpr char kInput[] = "/tmp/firmware.bin";
constexpr char kImage[] = "/tmp/firmware.img";

std::string Hex(const std::string& bytes) {
  std::string hex;
  // Without the cast, a char that is signed would be widened with its sign, and 0x9a would print
  // as ffffff9a.
  for (const char byte : bytes) hex += Format("%02x", static_cast<uint8_t>(byte));
  return hex;
}

Outcome Pack(Command options) {
  options.insert(options.begin(), "imgpack");
  return RunProgram(options);
}

TEST(Imgpack, TheHeaderNamesThePcsRangeTheSizeAndTheDigest) {
  ASSERT_TRUE(WriteFile(kInput, "abc"));
  ASSERT_EQ(Pack({"--min-pcs=03__", "--max-pcs=2016-03-01T00:00:00", kInput, kImage}).status, 0);
  const std::string image = ReadFile(kImage);
  // Bytes 16 to 19 are 30 33 2d 2d, so the underscores of 03__ are stored as hyphens. Bytes 20 to
  // 23 hold the date as decimal digits, 16 03 01 after a leading 54, and the last four hold the
  // payload's length, 3.
  EXPECT_EQ(Hex(image.substr(0, 28)), "5156544100000001000000010000000530332d2d5416030100000003");
  EXPECT_EQ(Hex(image.substr(28, 16)), "8040d7906b905478903eda1a6354dcc6");
  EXPECT_EQ(image.substr(44), "abc");

  // Without options, and with both given as separate words or in their short forms.
  ASSERT_TRUE(WriteFile(kInput, ""));
  ASSERT_EQ(Pack({kInput, kImage}).status, 0);
  EXPECT_EQ(Hex(ReadFile(kImage)),
            "5156544100000001000000010000000500000000ffffffff000000003d2de0d8f98f6319d8fe3d5eeb01d574");
  struct Case {
    Command options;
    std::string pcs;  // bytes 16..23
  };
  // A short minimum is filled up with zero bytes, and a long one is cut to four characters:
  // 0123456 becomes 30 31 32 33. A bound that is not given stays at its default, all zeros for the
  // minimum and all ones for the maximum.
  for (const Case& c : {
           Case{{"--min-pcs", "03"}, "30330000ffffffff"},
           Case{{"-l", "0123456"}, "30313233ffffffff"},
           Case{{"-h", "1999-12-31T23:59:59"}, "0000000054991231"},
       }) {
    Command options = c.options;
    options.insert(options.end(), {kInput, kImage});
    ASSERT_EQ(Pack(options).status, 0) << c.options[1];
    EXPECT_EQ(Hex(ReadFile(kImage).substr(16, 8)), c.pcs) << c.options[1];
  }
}

// 131072 bytes are one full block and then an empty read; one more is a second block of one byte.
TEST(Imgpack, TheDigestCoversTheFirstHeaderBytesAndTheWholePayload) {
  for (const size_t size : {131072, 131073}) {
    std::string payload(size, '\0');
    // The first term alone repeats every 256 bytes; the second shifts the pattern every 1000, so
    // that misplaced data would show.
    for (size_t i = 0; i < size; ++i) payload[i] = static_cast<char>(i * 31 + i / 1000);
    ASSERT_TRUE(WriteFile(kInput, payload));
    ASSERT_EQ(Pack({kInput, kImage}).status, 0);
    const std::string image = ReadFile(kImage);
    EXPECT_EQ(image.substr(44), payload);
    // The length is stored with its high byte first: 131073 is 00020001.
    EXPECT_EQ(Hex(image.substr(24, 4)), Format("%08zx", size));
    // tail counts from 1, so +45 starts at offset 44 and leaves out the 16 digest bytes, which
    // cannot cover themselves.
    const Outcome sum = RunShell(Format("(head -c 28 %s; tail -c +45 %s) | md5sum", kImage, kImage));
    EXPECT_EQ(sum.output.substr(0, 32), Hex(image.substr(28, 16))) << size;
  }
}

TEST(Imgpack, EveryFailureIsSaidAndEndsWithStatusOne) {
  ASSERT_TRUE(WriteFile(kInput, "abc"));
  struct Case {
    Command arguments;
    std::string message;
  };
  // /dev/full opens without an error and fails only when written to, so it covers a failed write,
  // while the folder that does not exist covers a failed open.
  for (const Case& c : {
           Case{{"--max-pcs=2016-13-01", kInput, kImage}, "Invalid timestamp: 2016-13-01\n"},
           Case{{kInput}, "Usage: imgpack [--min-pcs=PCS] [--max-pcs=PCS] <input> <output>\n"},
           Case{{kInput, kImage, "/tmp/third"}, "Usage: imgpack"},
           Case{{"/tmp/none", kImage}, "/tmp/none: No such file or directory\n"},
           Case{{kInput, "/tmp/no/such/folder"}, "/tmp/no/such/folder: No such file or directory\n"},
           Case{{kInput, "/dev/full"}, "/dev/full: No space left on device\n"},
       }) {
    const Outcome outcome = Pack(c.arguments);
    EXPECT_EQ(outcome.status, 1) << c.message;
    EXPECT_THAT(outcome.output, HasSubstr(c.message));
  }
  const Outcome unknown = Pack({"-x", kInput, kImage});
  EXPECT_THAT(unknown.output, HasSubstr("Unknown option: ?\n"));
  EXPECT_EQ(unknown.status, 0) << "it goes on";
}

// It is copied to machines that have none of our libraries.
TEST(Imgpack, IsStaticallyLinked) {
  const Outcome path = RunShell("readlink -f \"$(command -v imgpack)\"");
  ASSERT_EQ(path.status, 0);
  // Drops the line feed that readlink prints after the path.
  const std::string program = ReadFile(path.output.substr(0, path.output.size() - 1));
  ASSERT_GE(program.size(), sizeof(Elf64_Ehdr));
  Elf64_Ehdr header;
  std::memcpy(&header, program.data(), sizeof header);
  ASSERT_EQ(std::string(program.data(), 4), ELFMAG);
  for (unsigned i = 0; i < header.e_phnum; ++i) {
    Elf64_Phdr segment;
    // Checks that the whole table entry lies within the file before it is copied out.
    ASSERT_LE(header.e_phoff + (i + 1) * sizeof segment, program.size());
    std::memcpy(&segment, program.data() + header.e_phoff + i * sizeof segment, sizeof segment);
    EXPECT_NE(segment.p_type, PT_INTERP) << "a program loader is named";
    // A static program that can be loaded at any address names no loader but still has this
    // segment, so it would fail here too.
    EXPECT_NE(segment.p_type, PT_DYNAMIC) << "it has dynamic sections";
  }
}

}  // namespace
}  // namespace test
