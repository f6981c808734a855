// The voice DSP driver on a media-resource card: loading and starting the DSPs, the command ring, the
// maintenance devices, and the frame devices with their relay to the TDM bus.
#include <map>

#include "proto/device/dsp.h"
#include "tests/drivers/driver_test.h"
#include "tests/support/audio.h"
#include "tests/support/sandbox.h"

extern "C" {
u8 linear2ulaw(int pcm);
int ulaw2linear(u8 code);
}

namespace test {
namespace {

using board::Dsp;
using board::VoiceFrame;
using Writes = std::vector<std::pair<uint16_t, uint16_t>>;

const std::string kDsp0 = "/sys/devices/platform/80000000.voice/80000000.dsp/";
const std::string kDsp1 = "/sys/devices/platform/80000000.voice/80400000.dsp/";
const std::string kWriteSide = "/dev/pcm2adpcmdsp0";
const std::string kReadSide = "/dev/adpcm2pcmdsp0";
// The start ioctl takes the mode in the low byte of its argument and the gain in the byte above
// it, so the tests OR this with a DSP_MODE_ value. In the command ring it shows up as a gain byte
// of 0x64.
constexpr unsigned long kGain0dB = DSP_GAIN_0DB << 8;

// Stands at the far end of the bus: what the card sends is kept per channel in sent_, and to_card_
// is copied to the card each time the voice user is called. A test calls Start first, then opens
// its nodes, and moves time with Frames, because frames cross the bus only on ticks.
class VoiceDsp : public DriverTest {
 protected:
  // The hooks go onto the media card that Boot brings up, so they are set after it. In the second
  // one the parameter to_card hides the member function of that name; to_card_ is the fixture's
  // array.
  void Start(bool dsps_fitted) {
    Boot({.media_card = true, .dsps_fitted = dsps_fitted});
    board().media()->tdm().on_sent = [this](unsigned channel, const VoiceFrame& frame) {
      sent_[channel].push_back(frame);
    };
    // A std::array member starts with indeterminate bytes; without this fill the channels a test
    // never sets would carry noise to the card.
    to_card_.fill(board::kSilence);
    board().AddVoiceUser([this](const board::VoiceStream&, board::VoiceStream& to_card) {
      for (unsigned n = 0; n < to_card_.size(); ++n) to_card.Set(n, to_card_[n]);
    });
  }

  Dsp& dsp(unsigned index) { return board().media()->dsp(index); }
  // What the bus gives the card from the next tick on.
  std::array<VoiceFrame, 32>& to_card() { return to_card_; }
  // For a channel that has sent nothing, operator[] makes an empty vector, so a test reads a size
  // of 0 and needs no lookup first.
  std::vector<VoiceFrame>& sent(unsigned channel) { return sent_[channel]; }

  static void Frames(unsigned count) { kernel::Advance(count * board::kFramePeriod); }

  // The start position is the size of the same DSP's writes() taken earlier; a larger one would
  // make an invalid range. The result is a copy, so later writes do not change it.
  Writes WritesSince(unsigned index, size_t from) {
    const Writes& all = dsp(index).writes();
    return {all.begin() + static_cast<long>(from), all.end()};
  }

 private:
  std::map<unsigned, std::vector<VoiceFrame>> sent_;
  std::array<VoiceFrame, 32> to_card_;
};

VoiceFrame Filled(uint8_t byte) {
  VoiceFrame frame;
  frame.fill(byte);
  return frame;
}

TEST_F(VoiceDsp, WithoutDspsOnlyTheStatisticsAndTheFrameDevicesAreThere) {
  Start(false);
  EXPECT_EQ(Show(kDsp0 + "stats"), "dsp_present: 0 command_count: 0\nTDM tx: 0/0\nTDM rx: 0/0\n");
  for (const char* name : {"load", "load_done", "reset", "command_queue", "dsppresent"})
    EXPECT_FALSE(kernel::AttributeExists(kDsp1 + name)) << name;
  EXPECT_EQ(Node{"/dev/dspctl0"}.result(), -ENXIO);
  EXPECT_EQ(Node{kWriteSide}.result(), 0);
  // The shift binds tighter than the &, so this looks at bit 10 alone.
  EXPECT_FALSE(board().backplane().fpga_outputs() & 1 << 10);
}

TEST_F(VoiceDsp, TheFirmwareGoesToItsWordsAndTheStartWritesTheBootWords) {
  Start(true);
  EXPECT_TRUE(board().backplane().fpga_outputs() & 1 << 10) << "the FPGA is told of the DSPs";
  EXPECT_EQ(Show(kDsp1 + "dsppresent"), "");
  std::string image(8193, '\0');
  // As a byte, i * 13 repeats every 256 positions; i / 256 moves each block on by one, so a block
  // stored in the wrong place differs. The last byte, 8192, becomes 0 + 32 = 0x20: not zero, so
  // the check for the lost byte would notice it in memory.
  for (size_t i = 0; i < image.size(); ++i) image[i] = static_cast<char>(i * 13 + i / 256);
  EXPECT_EQ(Store(kDsp0 + "load", image), 8193);
  // Words are stored from 0x0100 on, first byte high. Bytes 4096 and 4097 form word 0x0800, which
  // lands at 0x0900; they are 0x10 and 0x1D, so the word is 0x101D.
  EXPECT_EQ(dsp(0).memory()[0x0900],
            static_cast<uint8_t>(image[4096]) << 8 | static_cast<uint8_t>(image[4097]));
  EXPECT_EQ(dsp(0).memory()[0x0100 + 4095],
            static_cast<uint8_t>(image[8190]) << 8 | static_cast<uint8_t>(image[8191]));
  EXPECT_EQ(dsp(0).memory()[0x0100 + 4096], 0) << "the odd last byte is lost";

  const size_t before = dsp(1).writes().size();
  EXPECT_EQ(Store(kDsp1 + "load_done", "x"), 1);
  // The whole list is compared in order, so an extra, missing or swapped write fails here.
  EXPECT_EQ(WritesSince(1, before), (Writes{{0x400A, 0x8001}, {0x0061, 0x0200}, {0x0060, 0x0100}}));
  EXPECT_TRUE(Logged("vxr5400mr_dsp1: 1.2 (model simulated voice DSP)"));
  EXPECT_EQ(Show(kDsp1 + "command_queue").substr(0, 9), "index: 0\n");

  // DSP 0 had its image loaded but no load_done, so the write to reset alone has to start it.
  EXPECT_EQ(Store(kDsp0 + "reset", "1"), 1);
  EXPECT_TRUE(dsp(0).started());
  EXPECT_EQ(dsp(0).refused_starts() + dsp(1).refused_starts(), 0U) << "the boot mode came before each start";
}

TEST_F(VoiceDsp, ADspThatIsNeverReadyReadsAllOnes) {
  Start(true);
  Store(kDsp0 + "load_done", "x");
  dsp(0).set_ready(false);
  Node control{"/dev/dspctl0"};
  dspctl_block block{.address = 0x0100, .length = 4};
  // This word lies just past the length of 4, so the read must leave it as it is.
  block.data[4] = 0x1234;
  EXPECT_EQ(control.IoctlWith(DSPCTL_MREAD, block), 0);
  EXPECT_EQ(std::vector(block.data, block.data + 5),
            (std::vector<uint16_t>{0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF, 0x1234}));
  EXPECT_TRUE(Logged("HRDY timeout (0) \n"));
  // Each field reads as all ones, and the listing stops after entry 00, whose wrap bit is set as
  // well.
  EXPECT_EQ(Show(kDsp0 + "command_queue"),
            "index: 0\n00: full=1 wrap=1 adpcm=1 channel=15 cmd=255 payload=255 gain=255\n");

  // The two numbers differ only in their last byte: 0x65, which is 101, is refused with an error,
  // while 4 is accepted and merely logged.
  EXPECT_EQ(control.IoctlWith(0x88046465, block), -ENOTTY) << "number 101";
  EXPECT_EQ(control.IoctlWith(0x88046404, block), 0);
  EXPECT_TRUE(Logged("dspctl_ioctl - unknown ioctl-command 4"));
  EXPECT_EQ(control.Ioctl(DSPCTL_MREAD, 0), -EFAULT);
}

// The board's processor lets a read pass the writes before it: each word's read must come after the writes of
// its address and of the start, or it gives the word before.
TEST_F(VoiceDsp, EachWordIsReadFromItsOwnAddress) {
  Start(true);
  Store(kDsp0 + "load_done", "x");
  for (uint16_t i = 0; i < 4; ++i) dsp(0).memory()[0x0200 + i] = static_cast<uint16_t>(0x1111 * (i + 1));
  Node control{"/dev/dspctl0"};
  dspctl_block block{.address = 0x0200, .length = 4};
  EXPECT_EQ(control.IoctlWith(DSPCTL_MREAD, block), 0);
  EXPECT_EQ(std::vector(block.data, block.data + 4), (std::vector<uint16_t>{0x1111, 0x2222, 0x3333, 0x4444}));
}

TEST_F(VoiceDsp, AStartIsPostedIntoTheCommandRing) {
  Start(true);
  Store(kDsp0 + "load_done", "x");
  // The nodes are kept so that the files stay open and the channel numbers count up: the fourth
  // open gets channel 3.
  std::vector<std::unique_ptr<Node>> channels;
  for (int i = 0; i < 4; ++i) channels.push_back(std::make_unique<Node>(kWriteSide));
  const size_t before = dsp(0).writes().size();
  EXPECT_EQ(channels[3]->Ioctl(DSP_FRAME_START, DSP_MODE_PCMA | kGain0dB), 0);
  // The entry is written twice, the second time with 0x8000, the bit that marks it full. Both
  // words thus stand before the mark appears, and the DSP cannot take half a command. Channel 3
  // sits at bit 9 (3 << 9 = 0x0600); the second word holds payload 0x08 and gain 0x64.
  EXPECT_EQ(
      WritesSince(0, before),
      (Writes{
          {Dsp::kRing, 0x2600}, {Dsp::kRing + 1, 0x0864}, {Dsp::kRing, 0xA600}, {Dsp::kRing + 1, 0x0864}}));
  Frames(1);
  EXPECT_EQ(dsp(0).taken(), std::vector<uint32_t>{0x26000864});

  // The maintenance device changes the gain of a channel that runs, and of no other.
  Node control{"/dev/dspctl0"};
  // Here address carries the channel and length the gain, 90 or 0x5A. Channel 2 is open but not
  // started and 300 is no channel: both calls return 0 yet post nothing, so the command count
  // below is 2, one start and one gain change.
  EXPECT_EQ(control.IoctlWith(DSPCTL_GAIN, dspctl_block{.address = 3, .length = 90}), 0);
  EXPECT_EQ(control.IoctlWith(DSPCTL_GAIN, dspctl_block{.address = 2, .length = 90}), 0);
  EXPECT_EQ(control.IoctlWith(DSPCTL_GAIN, dspctl_block{.address = 300, .length = 90}), 0);
  Frames(1);
  EXPECT_EQ(dsp(0).taken().back(), 0x2604085AU);
  EXPECT_TRUE(Show(kDsp0 + "stats").starts_with("dsp_present: 1 command_count: 2\n"));

  // The entry with the wrap bit sends the next command to the first.
  for (int posted = 2; posted < 16; ++posted) channels[0]->Ioctl(DSP_FRAME_START, DSP_MODE_PCMU | kGain0dB);
  // Two commands came before the loop and fourteen in it, which uses all 16 entries and brings the
  // index back to 0.
  EXPECT_EQ(Show(kDsp0 + "command_queue").substr(0, 9), "index: 0\n");

  // A command whose entry the DSP has not taken yet is dropped.
  dsp(0).set_taking(false);
  channels[1]->Ioctl(DSP_FRAME_START, DSP_MODE_PCMU | kGain0dB);
  // An entry is two words, so kRing + 2 is the first word of entry 1, where the next command would
  // go. Setting its full bit by hand gives a full ring without posting sixteen commands.
  dsp(0).memory()[Dsp::kRing + 2] |= 0x8000;
  const size_t full = dsp(0).writes().size();
  channels[2]->Ioctl(DSP_FRAME_START, DSP_MODE_PCMU | kGain0dB);
  EXPECT_TRUE(Logged("voicedsp0: Command queue full (index=1)"));
  EXPECT_EQ(dsp(0).writes().size(), full);
  EXPECT_EQ(Show(kDsp0 + "command_queue").substr(0, 9), "index: 1\n");
}

TEST_F(VoiceDsp, SixteenFilesTakeASideAndAFreedChannelIsTakenAgain) {
  Start(false);
  std::vector<std::unique_ptr<Node>> files;
  for (int i = 0; i < 16; ++i) {
    files.push_back(std::make_unique<Node>(kWriteSide));
    ASSERT_EQ(files.back()->result(), 0);
  }
  EXPECT_EQ(Node{kWriteSide}.result(), -EBUSY);
  EXPECT_EQ(Node{kReadSide}.result(), 0) << "the other side has its own";
  // This frees channel 5, the only free one on that side, so the next open must get it; the
  // TDM2BP05 line in the statistics shows that it did.
  files[5].reset();
  Node again{kWriteSide};
  again.Ioctl(DSP_FRAME_START, DSP_MODE_PCMU | kGain0dB);
  EXPECT_THAT(Show(kDsp0 + "stats"), testing::HasSubstr("TDM2BP05: 0/0\n"));
  EXPECT_EQ(again.Ioctl(7), -EINVAL);
}

TEST_F(VoiceDsp, AFrameHasTheSizeOfItsModeAndOneGoesOutEachTick) {
  Start(false);
  Node pcm{kWriteSide};
  Node adpcm{kWriteSide};
  pcm.Ioctl(DSP_FRAME_START, DSP_MODE_PCMU | kGain0dB);
  adpcm.Ioctl(DSP_FRAME_START, DSP_MODE_G726 | kGain0dB);
  EXPECT_EQ(pcm.Write(Bytes(40, 0xFF)), -EINVAL);
  EXPECT_EQ(pcm.Write(Bytes(80, 0xFF)), 80);
  // One frame waits per channel. Until a tick takes it, poll reports no room and a second write
  // gets -EAGAIN.
  EXPECT_FALSE(pcm.Poll() & EPOLLOUT);
  EXPECT_EQ(pcm.Write(Bytes(80, 0xFF)), -EAGAIN);

  Bytes packed(40, 0);
  packed[0] = 0x12;
  packed[1] = 0x34;
  EXPECT_EQ(adpcm.Write(packed), 40);
  Frames(1);
  EXPECT_TRUE(pcm.Poll() & EPOLLOUT);
  EXPECT_EQ(pcm.Write(Bytes(80, 0xFF)), 80);
  ASSERT_EQ(sent(1).size(), 1U);
  // The packed bytes are unpacked high nibble first, one code to a bus byte: 0x12 and 0x34 become
  // 1, 2, 3, 4.
  EXPECT_EQ(Bytes(sent(1)[0].begin(), sent(1)[0].begin() + 5), (Bytes{1, 2, 3, 4, 0}));
}

TEST_F(VoiceDsp, ANeglectedChannelSendsSilenceAndAStopOneSilenceFrameMore) {
  Start(false);
  Node written{kWriteSide};
  Node unwritten{kWriteSide};
  written.Ioctl(DSP_FRAME_START, DSP_MODE_PCMA | kGain0dB);
  unwritten.Ioctl(DSP_FRAME_START, DSP_MODE_PCMA | kGain0dB);
  Frames(5);
  EXPECT_EQ(sent(1), std::vector(5, board::kSilence));
  // The first number counts the frames sent, the second those no write had supplied: five ticks
  // without a write give 5/5.
  EXPECT_THAT(Show(kDsp0 + "stats"), testing::HasSubstr("TDM2BP01: 5/5\n"));
  for (unsigned channel = 2; channel < 32; ++channel)
    EXPECT_EQ(sent(channel).size(), 1U) << "a channel never started sends one silence frame";

  unwritten.Ioctl(DSP_FRAME_STOP);
  written.Write(Bytes(80, 0xD5));
  Frames(3);
  // Five frames from the neglected ticks and one from the stop; the other two ticks add nothing.
  EXPECT_EQ(sent(1).size(), 6U);
  EXPECT_NE(sent(0)[5], board::kSilence);
  const size_t before = sent(0).size();
  written.Ioctl(DSP_FRAME_STOP);
  Frames(1);
  Node{kWriteSide};  // takes channel 2 and lets it go, which sends nothing
  Frames(3);
  EXPECT_EQ(sent(0).size(), before + 1);
  EXPECT_EQ(sent(1).size(), 6U);
}

TEST_F(VoiceDsp, TheReadSideGivesTheNewestFrameAndCountsWhatWasNotRead) {
  Start(false);
  Node reader{kReadSide};
  reader.Ioctl(DSP_FRAME_START, DSP_MODE_G726 | kGain0dB);
  EXPECT_TRUE(reader.Read(40).empty());
  EXPECT_EQ(reader.result(), -EAGAIN);
  for (uint8_t tick = 1; tick <= 4; ++tick) {
    // The high nibble 0xA must not reach the reader. After tick 4 both codes in a packed byte are
    // 4, hence 0x44, and the counters stand at four frames with three replaced unread.
    to_card()[0] = Filled(0xA0 | tick);
    Frames(1);
  }
  EXPECT_TRUE(reader.Poll() & EPOLLIN);
  // A read of the wrong size does not use up the frame: the read of 40 after it still gets it.
  EXPECT_EQ(reader.Read(80).size(), 0U);
  EXPECT_EQ(reader.result(), -EINVAL);
  const Bytes frame = reader.Read(40);
  ASSERT_EQ(frame.size(), 40U);
  EXPECT_EQ(frame[0], 0x44) << "the low nibbles of the last frame";
  EXPECT_THAT(Show(kDsp0 + "stats"), testing::HasSubstr("BP2TDM00: 4/3\n"));
}

TEST_F(VoiceDsp, ACaptureIsShownOnceWhenItIsFull) {
  Start(false);
  // Before any traffic the capture counts as full and shows 15 records of six lines, 90 in all.
  // Reading it begins a new one, which is withheld until 15 frames have gone out; 14 are not
  // enough.
  EXPECT_EQ(std::ranges::count(Show("/proc/tdm2bp"), '\n'), 15 * 6) << "15 empty records";
  EXPECT_EQ(Show("/proc/tdm2bp"), "try again\n");
  Node writer{kWriteSide};
  writer.Ioctl(DSP_FRAME_START, DSP_MODE_PCMU | kGain0dB);
  Frames(14);
  EXPECT_EQ(Show("/proc/tdm2bp"), "try again\n");
  Frames(1);
  const std::string capture = Show("/proc/tdm2bp");
  EXPECT_THAT(capture, testing::HasSubstr(" ms ch: 0\n\tff ff ff"));
  EXPECT_EQ(Show("/proc/tdm2bp"), "try again\n");
  EXPECT_EQ(std::ranges::count(Show("/proc/bp2tdm"), '\n'), 15 * 6) << "no frame came from the bus yet";
}

TEST_F(VoiceDsp, WithoutTheTdmServerThereAreNoTicksAndTheRelayClosesCleanly) {
  Start(false);
  ASSERT_EQ(Unload("voicedsp"), 0);
  board().media()->tdm().set_refusing(true);
  // The load succeeds although the relay could not register, so the frame devices exist but no
  // tick ever empties them.
  ASSERT_EQ(Load("voicedsp"), 0);
  EXPECT_TRUE(Logged(" tdm_register_client failed\nopen_tdm_client failed\n"));
  {
    Node writer{kWriteSide};
    writer.Ioctl(DSP_FRAME_START, DSP_MODE_PCMU | kGain0dB);
    EXPECT_EQ(writer.Write(Bytes(80, 0xFF)), 80);
    Frames(3);
    EXPECT_EQ(writer.Write(Bytes(80, 0xFF)), -EAGAIN);
  }
  EXPECT_EQ(Unload("voicedsp"), 0) << "it closes what it opened, and nothing else";
  EXPECT_FALSE(board().media()->tdm().has_client());
  board().media()->tdm().set_refusing(false);
  ASSERT_EQ(Load("voicedsp"), 0);
  EXPECT_TRUE(board().media()->tdm().has_client());
}

// A load that fails at any step gives that step's error and leaves nothing behind, so the next load works.
TEST_F(VoiceDsp, ALoadThatFailsUndoesWhatItDidAndTheNextOneWorks) {
  Start(true);
  ASSERT_EQ(Unload("voicedsp"), 0);
  // The nth call of its kind fails. In each second case the first call has already succeeded, so
  // the driver has something to give back.
  const struct {
    kernel::Failing call;
    unsigned nth;
  } cases[] = {{kernel::Failing::kRegion, 1},
               {kernel::Failing::kRegion, 2},
               {kernel::Failing::kDriverRegister, 1},
               {kernel::Failing::kDriverRegister, 2}};
  for (const auto& c : cases) {
    kernel::FailCall(c.call, c.nth);
    EXPECT_EQ(Load("voicedsp"), -ENOMEM) << static_cast<int>(c.call) << " " << c.nth;
    EXPECT_NE(Node{kWriteSide}.result(), 0);
    // This passes only if the failed load released its regions and drivers.
    ASSERT_EQ(Load("voicedsp"), 0) << static_cast<int>(c.call) << " " << c.nth;
    EXPECT_EQ(Node{kWriteSide}.result(), 0);
    ASSERT_EQ(Unload("voicedsp"), 0);
  }
  EXPECT_EQ(Load("voicedsp"), 0);
}

// What the bus carries in the low nibbles, as a G.726 file whose first code is in the high nibble.
Bytes AsG726File(const std::vector<VoiceFrame>& frames) {
  Bytes file;
  for (const VoiceFrame& frame : frames) {
    // Masking comes before the shift, so the high nibbles of the bus drop out: 0xF1 and 0xF2 give
    // 0x12. The step of two needs an even frame size.
    for (size_t i = 0; i < frame.size(); i += 2) file.push_back((frame[i] & 0xF) << 4 | (frame[i + 1] & 0xF));
  }
  return file;
}

Samples ReadSamples(const std::string& path) {
  const std::string bytes = ReadFile(path);
  Samples samples(bytes.size() / 2);
  // The bytes are taken in host order, which matches ffmpeg's s16le on a little-endian machine. An
  // odd last byte was already dropped by the division above.
  memcpy(samples.data(), bytes.data(), samples.size() * 2);
  return samples;
}

TEST_F(VoiceDsp, WithoutDspsTheSoftwareCodecSpeaksG726AsFfmpegDoes) {
  Start(false);
  constexpr unsigned kFrames = 100;
  const Samples tone = Sine(1000, kFrames * 80);

  Node writer{kWriteSide};
  writer.Ioctl(DSP_FRAME_START, DSP_MODE_PCMU | kGain0dB);
  for (unsigned f = 0; f < kFrames; ++f) {
    Bytes frame(80);
    for (size_t i = 0; i < 80; ++i) frame[i] = linear2ulaw(tone[f * 80 + i]);
    // Write and tick must alternate, as a second write before the tick would be refused.
    ASSERT_EQ(writer.Write(frame), 80);
    Frames(1);
  }
  const Bytes encoded = AsG726File(sent(0));
  WriteFile("/tmp/out.g726", std::string{wire::AsText(encoded)});
  ASSERT_EQ(RunShell("ffmpeg -v error -f g726 -code_size 4 -sample_rate 8000 -i /tmp/out.g726 -f s16le "
                     "-y /tmp/out.raw")
                .status,
            0);
  const Samples decoded = ReadSamples("/tmp/out.raw");
  ASSERT_GT(decoded.size(), 4000U);
  // The first 800 samples, 100 ms at 8000 Hz, are left out because the adaptive codecs need time
  // to settle.
  EXPECT_GT(ToneShare(std::span{decoded}.subspan(800), 1000), 0.95);

  // The reverse: codes from ffmpeg in the bus's low nibbles come out as G.711.
  std::string raw(reinterpret_cast<const char*>(Sine(425, kFrames * 80).data()), kFrames * 160);
  WriteFile("/tmp/in.raw", raw);
  ASSERT_EQ(RunShell("ffmpeg -v error -f s16le -ar 8000 -ac 1 -i /tmp/in.raw -c:a g726 -b:a 32k -f g726 "
                     "-y /tmp/in.g726")
                .status,
            0);
  const std::string codes = ReadFile("/tmp/in.g726");
  ASSERT_GE(codes.size(), kFrames * 40);
  Node reader{kReadSide};
  reader.Ioctl(DSP_FRAME_START, DSP_MODE_PCMU | kGain0dB);
  Samples heard;
  for (unsigned f = 0; f < kFrames; ++f) {
    for (size_t i = 0; i < 40; ++i) {
      const auto code = static_cast<uint8_t>(codes[f * 40 + i]);
      // For code 0x9C the two bus bytes are 0xF9 and 0x0C.
      to_card()[0][2 * i] = 0xF0 | code >> 4;  // the high nibble is not heard
      to_card()[0][2 * i + 1] = code & 0xF;
    }
    Frames(1);
    for (const uint8_t byte : reader.Read(80)) heard.push_back(static_cast<int16_t>(ulaw2linear(byte)));
  }
  // A tick without a frame would make Read return nothing and leave this short.
  ASSERT_EQ(heard.size(), kFrames * 80);
  EXPECT_GT(ToneShare(std::span{heard}.subspan(800), 425), 0.95);
}

}  // namespace
}  // namespace test
