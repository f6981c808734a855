// The DSP tool on the CPU of a media-resource card, against the voice DSP driver and its models.
#include <gmock/gmock.h>

#include "lib/platform/attribute.h"
#include "lib/platform/device.h"
#include "lib/qsf/text.h"
#include "proto/device/dsp.h"
#include "tests/support/board.h"
#include "tests/support/sandbox.h"

namespace test {
namespace {

using testing::HasSubstr;

// Runs dspctl as a program against a simulated media card and compares its exact output and exit
// status, then looks for the effect in the driver's log, in DSP memory read back with mread, or in
// the driver's command queue. RunDspctl puts the program name in front, so the tests list
// arguments alone. The fixture builds a fresh card with DSPs before the body of each of its tests;
// one test builds a card without them. A test that needs a running DSP has to load an image first.
constexpr char kUsage[] =
    "Command:\n"
    "\tdspctl load <path> : default path=/lib/firmware/vxr5400mr-dsp.bin\n"
    "\tdspctl gain <dsp0 or dsp1> <channel> <gain> : gain 100:= 0dB ([-12;+12]dB)\n"
    "\tdspctl mread <dsp0 or dsp1> <address> <len>  :read data from the dsp internal memory(max len 1024)\n"
    "\tdspctl mwrite <dsp0 or dsp1> <address> <data> :write a word to the dsp internal memory\n";

const std::string kDsp0 = "/sys/devices/platform/80000000.voice/80000000.dsp/";

// Joins the arguments for failure messages, each followed by a space; an empty command line gives
// an empty text.
std::string Words(const Command& arguments) {
  std::string text;
  for (const std::string& word : arguments) text += word + ' ';
  return text;
}

// Takes the arguments by value, because it inserts the program name into its own copy.
Outcome RunDspctl(Command arguments) {
  arguments.insert(arguments.begin(), "dspctl");
  return RunProgram(arguments);
}

class DspctlOnACard : public testing::Test {
 protected:
  SimulatedBoard card_{{"--media-card", "1", "--dsps"}};
};

// The image lands at word 0x100 on, two bytes a word, high byte first.
TEST_F(DspctlOnACard, LoadPutsTheImageIntoBothDspsAndStartsThem) {
  // Six bytes make three words. None of them is zero, so the conversion from a C string does not
  // cut the image short.
  ASSERT_TRUE(WriteFile("/tmp/dsp.bin", "\x12\x34\x56\x78\x9a\xbc"));
  const Outcome load = RunDspctl({"load", "/tmp/dsp.bin"});
  EXPECT_EQ(load.output, "load from:/tmp/dsp.bin\n");
  EXPECT_EQ(load.status, 0);
  for (const char* dsp : {"dsp0", "dsp1"})
    EXPECT_EQ(RunDspctl({"mread", dsp, "0x100", "3"}).output, "0x0100: 1234 5678 9ABC \n") << dsp;
  // The drivers' version lines are waited for, since they may reach the log after the tool has
  // exited.
  EXPECT_TRUE(WaitUntil([&] {
    const std::string log = card_.Log();
    return log.find("vxr5400mr_dsp0: 1.2") != std::string::npos &&
           log.find("vxr5400mr_dsp1: 1.2") != std::string::npos;
  })) << card_.Log();

  // A path that cannot be opened, or none, gives the default file.
  for (const Command& arguments : {Command{"load", "/tmp/none"}, Command{"load"}}) {
    const Outcome fallback = RunDspctl(arguments);
    EXPECT_EQ(fallback.output, "load from:/lib/firmware/vxr5400mr-dsp.bin\n");
    EXPECT_EQ(fallback.status, 0);
  }
}

TEST_F(DspctlOnACard, ReadsWritesAndSetsTheGainOfARunningChannel) {
  ASSERT_EQ(RunDspctl({"load"}).status, 0);
  EXPECT_EQ(RunDspctl({"mwrite", "dsp1", "0x110", "0xbeef"}).status, 0);
  // Addresses may be decimal: 256 is 0x100, so 17 words run up to and include 0x110, the word just
  // written.
  const Outcome read = RunDspctl({"mread", "dsp1", "256", "17"});
  EXPECT_EQ(read.status, 0);
  const std::vector<std::string_view> lines = Split(read.output, '\n');
  ASSERT_EQ(lines.size(), 3U) << read.output;
  EXPECT_TRUE(lines[0].starts_with("0x0100: ")) << lines[0];
  // The address and its space take 8 characters, then come 16 words of four digits and a space: 88
  // in all.
  EXPECT_EQ(lines[0].size(), 8 + 16 * 5);
  EXPECT_EQ(lines[1], "0x0110: BEEF ");
  // The output ends in a line feed, so Split gives an empty last piece; that is the third line
  // counted above.
  EXPECT_EQ(lines[2], "");

  // The fourth writer of DSP 0 is its channel 3.
  std::vector<platform::Device> channels;
  // The vector keeps all four devices open at once; a device closed within the loop would not
  // count as an earlier writer.
  for (int i = 0; i < 4; ++i) channels.push_back(platform::Device::Open("/dev/pcm2adpcmdsp0", O_RDWR));
  // The argument holds the mode in its low byte and the gain from bit 8 up.
  ASSERT_EQ(channels[3].Ioctl(DSP_FRAME_START, DSP_MODE_PCMA | DSP_GAIN_0DB << 8), 0);
  EXPECT_EQ(RunDspctl({"gain", "dsp0", "3", "106"}).status, 0);
  EXPECT_TRUE(WaitUntil([] {
    const auto queue = platform::ReadAttribute(kDsp0 + "command_queue");
    return queue && Contains(*queue, "channel=3 cmd=4 payload=8 gain=106");
  })) << platform::ReadAttribute(kDsp0 + "command_queue").value_or("");
}

TEST(DspctlOnACardWithoutDsps, SaysWhatItCannotOpenAndFails) {
  const SimulatedBoard card{{"--media-card", "1"}};
  const Outcome load = RunDspctl({"load"});
  // One operand must be a std::string, as two character arrays cannot be added.
  EXPECT_EQ(load.output,
            std::string{"fopen /sys/devices/platform/80000000.voice/80000000.dsp/load fail!\n"} + kUsage);
  EXPECT_EQ(load.status, 1);
  EXPECT_EQ(RunDspctl({"mread", "dsp0", "0", "1"}).output, kUsage) << "no maintenance device";
}

// The refused lines are an empty one, an unknown command, a DSP that does not exist, a missing
// length and a length one above the limit of 1024. The read of exactly 1024 words below shows that
// the limit itself is allowed.
TEST_F(DspctlOnACard, AnyCommandLineOutsideTheTableGivesTheUsage) {
  for (const Command& arguments : {
           Command{},
           Command{"unload"},
           Command{"gain", "dsp2", "1", "100"},
           Command{"mread", "dsp0", "0x100"},
           Command{"mread", "dsp0", "0x4000", "1025"},
       }) {
    const Outcome outcome = RunDspctl(arguments);
    EXPECT_EQ(outcome.output, kUsage) << Words(arguments);
    EXPECT_EQ(outcome.status, 1) << Words(arguments);
  }
  ASSERT_EQ(RunDspctl({"load"}).status, 0);
  const Outcome longest = RunDspctl({"mread", "dsp0", "0x4000", "1024"});
  EXPECT_EQ(longest.status, 0);
  EXPECT_EQ(Split(longest.output, '\n').size(), 65U) << "64 lines of 16 words and the final line feed";
}

}  // namespace
}  // namespace test
