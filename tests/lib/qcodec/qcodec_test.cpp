// The codecs are checked against ffmpeg's, which were written independently from the same recommendations.
#include "lib/qcodec/qcodec.h"

#include <gmock/gmock.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <numeric>

#include "lib/qcodec/g711.h"
#include "lib/wire/bytes.h"
#include "tests/support/audio.h"
#include "tests/support/sandbox.h"

namespace {

using test::Samples;

// The samples of the codec's interface are in the processor's own byte order.
constexpr const char* kSamples = std::endian::native == std::endian::big ? "-f s16be" : "-f s16le";

// Passes `input` to ffmpeg as raw bytes in /tmp/in and reads /tmp/out back as elements of `Out`.
// `from` stands before the input and `to` before the output, so each names the format on its own
// side. The -y lets a call write over the output of the one before.
template <class Out, class In>
std::vector<Out> Ffmpeg(const std::string& from, const std::vector<In>& input, const std::string& to) {
  test::WriteFile("/tmp/in", {reinterpret_cast<const char*>(input.data()), input.size() * sizeof(In)});
  const auto run = test::RunShell("ffmpeg -v error -y " + from + " -i /tmp/in " + to + " /tmp/out");
  // An EXPECT, because gtest's ASSERT macros return without a value and cannot stand in a function
  // that returns one.
  EXPECT_EQ(run.status, 0) << run.output;
  const std::string bytes = test::ReadFile("/tmp/out");
  std::vector<Out> output(bytes.size() / sizeof(Out));
  std::memcpy(output.data(), bytes.data(), bytes.size());
  return output;
}

Bytes Encode(int type, const Samples& samples) {
  Bytes bytes(samples.size());
  // One byte a sample is the most either codec writes: G.711 fills it all, G.726 half. The
  // encoder's return value cuts the buffer to what was written. Each call makes a new codec, so no
  // adaptive state passes from one call to the next.
  bytes.resize(qcodec_encode(qcodec_new(type).get(), samples.data(), std::ssize(samples), bytes.data()));
  return bytes;
}

Samples Decode(int type, const Bytes& bytes) {
  // Two samples a byte is G.726's yield. G.711 gives one, so its 256 codes get room for 512
  // samples and keep 256.
  Samples samples(2 * bytes.size());
  samples.resize(qcodec_decode(qcodec_new(type).get(), bytes.data(), std::ssize(bytes), samples.data()));
  return samples;
}

// The noise starts at 1 so that equal signals do not divide by zero: a power of 1000000 with no
// difference gives 60 dB. at() throws if the copy is the shorter, while samples it has beyond the
// signal's end are ignored.
double SignalToNoiseDb(const Samples& signal, const Samples& copy) {
  double power = 0;
  double noise = 1;
  for (size_t i = 0; i < signal.size(); ++i) {
    power += std::pow(signal[i], 2);
    noise += std::pow(signal[i] - copy.at(i), 2);
  }
  return 10 * std::log10(power / noise);
}

// Steps in pitch and loudness, which set off the tone and transition detectors of G.726.
Samples Melody() {
  Samples melody;
  for (const auto& [frequency, amplitude] :
       {std::pair{440, 8000}, {2100, 300}, {1000, 12000}, {0, 0}, {3100, 2000}, {200, 20000}}) {
    const Samples note = test::Sine(frequency, 2000, amplitude);
    melody.insert(melody.end(), note.begin(), note.end());
  }
  return melody;
}

class Codecs : public testing::Test {
  // Runs before each test, so a test may release the registry and the next still finds it filled.
  void SetUp() override { qcodec_init(); }
};

TEST_F(Codecs, RegistryIsTheSameAfterASecondInit) {
  qcodec_init();
  // Four elements are read so that the entry after the three codecs is checked too: codecs
  // registered twice would show there.
  EXPECT_THAT(std::span(qcodec_list(), 4), testing::ElementsAre(2, 1, 8, -1));
  EXPECT_EQ(qcodec_find("g711u"), QCODEC_G711U);
  EXPECT_EQ(qcodec_find("G711U"), QCODEC_NONE);
  EXPECT_FALSE(qcodec_new(QCODEC_G729));
  EXPECT_FALSE(qcodec_new(QCODEC_G726, nullptr, 8000, 16000));
  // Made without further arguments, the same type as in the line before is accepted.
  EXPECT_EQ(qcodec_get_bitrate(qcodec_new(QCODEC_G726).get()), 32000U);
  EXPECT_EQ(qcodec_set_vad(qcodec_new(QCODEC_G711A).get(), true), -1);

  qcodec_release();
  EXPECT_EQ(qcodec_list()[0], QCODEC_NONE);
}

TEST_F(Codecs, G711ExpandsLikeFfmpegAndCompressesToTheNearestLevel) {
  Bytes codes(256);
  std::iota(codes.begin(), codes.end(), 0);
  // All 16-bit values in rising order: index i holds i - 32768, so neighbours in the array are
  // neighbours in value.
  Samples all(65536);
  std::iota(all.begin(), all.end(), INT16_MIN);

  for (const auto& [type, format] : {std::pair{QCODEC_G711U, "-f mulaw"}, {QCODEC_G711A, "-f alaw"}}) {
    EXPECT_EQ(Decode(type, codes), Ffmpeg<int16_t>(format, codes, kSamples)) << format;
    const Samples back = Decode(type, Encode(type, all));
    // Rising input must never give falling output. This catches levels that are swapped but still
    // within the tolerance below.
    EXPECT_TRUE(std::ranges::is_sorted(back)) << format;
    // The tolerance grows with the sample, as the steps of both laws do: 8 at 0, and 8 + 1023 =
    // 1031 at 32767.
    for (size_t i = 0; i < all.size(); ++i) ASSERT_NEAR(back[i], all[i], 8 + std::abs(all[i]) / 32) << format;
  }
}

// sox rounds a sample to the law's 14 or 13 bits before it decides, where the recommendation cuts it short:
// its code may be the level beside ours, and then only for a sample within that rounding of the edge between
// the two. Its expansion is the same to the sample.
TEST_F(Codecs, G711AgreesWithSoxButAtTheEdgesBetweenLevels) {
  Bytes codes(256);
  std::iota(codes.begin(), codes.end(), 0);
  Samples all(65536);
  std::iota(all.begin(), all.end(), INT16_MIN);
  const char* order = std::endian::native == std::endian::big ? "-B" : "-L";
  // Both sides are headerless, so rate, channels and byte order are all given. -D turns off
  // dither, which would add noise to the samples.
  const auto sox = [&](ByteView input, const std::string& from, const std::string& to) {
    test::WriteFile("/tmp/in", wire::AsText(input));
    const auto run = test::RunShell(std::string{"sox -D -t raw -r 8000 -c 1 "} + order + ' ' + from +
                                    " /tmp/in -t raw " + order + ' ' + to + " /tmp/out");
    EXPECT_EQ(run.status, 0) << run.output;
    return wire::ToBytes(wire::AsBytes(test::ReadFile("/tmp/out")));
  };
  const ByteView samples{reinterpret_cast<const uint8_t*>(all.data()), all.size() * sizeof(int16_t)};
  const struct {
    int type;
    const char* encoding;
    int rounding;  // half of a step of the law's input
  } laws[] = {{QCODEC_G711U, "-e u-law", 2}, {QCODEC_G711A, "-e a-law", 4}};
  for (const auto& [type, encoding, rounding] : laws) {
    const Bytes expanded = sox(codes, encoding, "-e signed -b 16");
    ASSERT_EQ(expanded.size(), 2 * codes.size());
    Samples theirs_expanded(codes.size());
    std::memcpy(theirs_expanded.data(), expanded.data(), expanded.size());
    EXPECT_EQ(Decode(type, codes), theirs_expanded) << encoding;

    const Bytes theirs = sox(samples, "-e signed -b 16", encoding);
    const Bytes ours = Encode(type, all);
    ASSERT_EQ(theirs.size(), ours.size()) << encoding;
    // By level, as the two zeros of u-law are one.
    const Samples their_levels = Decode(type, theirs), our_levels = Decode(type, ours);
    for (size_t i = 0; i < all.size(); ++i) {
      if (our_levels[i] == their_levels[i]) continue;
      // sox gives our level to a sample within its rounding of this one.
      bool near_an_edge = false;
      // Looks at the samples up to `rounding` away in value, five for u-law and nine for A-law.
      // The index is made signed before d is added, and clamped so that i = 0 with d = -2 reads
      // element 0.
      for (int d = -rounding; d <= rounding; ++d) {
        const size_t j = std::clamp<ptrdiff_t>(static_cast<ptrdiff_t>(i) + d, 0, std::ssize(all) - 1);
        near_an_edge |= their_levels[j] == our_levels[i];
      }
      ASSERT_TRUE(near_an_edge) << encoding << " at " << all[i];
    }
  }
}

TEST_F(Codecs, G726IsUnderstoodByFfmpegAndUnderstandsIt) {
  const Samples melody = Melody();
  const Bytes ours = Encode(QCODEC_G726, melody);
  // Four bits a sample put two samples in a byte.
  ASSERT_EQ(ours.size(), melody.size() / 2);
  const Samples heard = Ffmpeg<int16_t>("-f g726 -code_size 4", ours, kSamples);
  EXPECT_GT(SignalToNoiseDb(melody, heard), 20);
  // Not to the bit: ffmpeg rounds the scale factor otherwise than the recommendation does.
  EXPECT_GT(SignalToNoiseDb(heard, Decode(QCODEC_G726, ours)), 25);

  // Raw samples carry no rate, so it is given; 32k at 8000 samples a second makes four-bit codes.
  const Bytes theirs = Ffmpeg<uint8_t>(std::string{kSamples} + " -ar 8000", melody, "-b:a 32k -f g726");
  EXPECT_GT(SignalToNoiseDb(melody, Decode(QCODEC_G726, theirs)), 20);
}

// libspandsp follows the recommendation to the bit, so the two agree on every code and every sample.
TEST_F(Codecs, G726AgreesWithSpandspToTheBit) {
  const Samples melody = Melody();
  const auto spandsp = [](const char* direction, ByteView input) {
    test::WriteFile("/tmp/in", wire::AsText(input));
    const auto run =
        test::RunProgram({"/usr/bin/python3", test::SourcePath("tests/lib/qcodec/spandsp_g726.py"), direction,
                          "/tmp/in", "/tmp/out", std::endian::native == std::endian::big ? "big" : "little"});
    EXPECT_EQ(run.status, 0) << run.output;
    return wire::ToBytes(wire::AsBytes(test::ReadFile("/tmp/out")));
  };
  const Bytes ours = Encode(QCODEC_G726, melody);
  ASSERT_EQ(ours.size(), melody.size() / 2);
  const ByteView samples{reinterpret_cast<const uint8_t*>(melody.data()), melody.size() * sizeof(int16_t)};
  EXPECT_EQ(wire::ToHex(ours), wire::ToHex(spandsp("encode", samples)));
  const Samples decoded = Decode(QCODEC_G726, ours);
  const Bytes theirs = spandsp("decode", ours);
  ASSERT_EQ(theirs.size(), 2 * decoded.size());
  Samples heard(decoded.size());
  std::memcpy(heard.data(), theirs.data(), theirs.size());
  EXPECT_EQ(heard, decoded);
}

TEST_F(Codecs, G726SurvivesATandemThroughEitherLawUnchanged) {
  const QcodecPtr decoder = qcodec_new(QCODEC_G726);
  for (const auto& [law, type] : {std::pair{QCODEC_ULAW, QCODEC_G711U}, {QCODEC_ALAW, QCODEC_G711A}}) {
    const Bytes first = Encode(QCODEC_G726, Decode(type, Encode(type, Melody())));
    // The decoder serves both laws and keeps adaptive state. Without the reset the second law
    // would start where the first ended, while the encoder of `first` started new.
    qcodec_reset(decoder.get());
    Bytes pcm(2 * first.size());
    // Decodes straight to the law's bytes, one a sample. Expanding and encoding these again must
    // give the codes they came from.
    qcodec_decode_law(decoder.get(), first.data(), std::ssize(first), pcm.data(), law);
    EXPECT_TRUE(Encode(QCODEC_G726, Decode(type, pcm)) == first) << "law " << law;
  }
}

TEST_F(Codecs, G726RecoversFromAnyInput) {
  Bytes stream(40000);
  // The byte 0x77 repeats the code 7, and 0x78 alternates 7 with 8; then come 20000 random bytes.
  for (size_t i = 0; i < stream.size(); ++i) stream[i] = i < 10000 ? 0x77 : i < 20000 ? 0x78 : random();
  const Bytes tone = Encode(QCODEC_G726, test::Sine(1000, 8000));
  stream.insert(stream.end(), tone.begin(), tone.end());
  const Samples heard = Decode(QCODEC_G726, stream);
  // Only the last 800 samples are judged, which leaves the decoder the start of the tone to adapt
  // in.
  EXPECT_GT(test::ToneShare(std::span{heard}.last(800), 1000), 0.95);
}

}  // namespace
