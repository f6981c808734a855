#include "lib/qmedia/tones.h"

#include <gtest/gtest.h>

#include <cstring>

#include "lib/qsf/text.h"
#include "tests/support/audio.h"
#include "tests/support/sandbox.h"

namespace {

test::Samples Play(tones_player& player, int frames) {
  test::Samples samples;
  while (frames-- > 0) std::ranges::copy(tones_player_frame(player), std::back_inserter(samples));
  return samples;
}

TEST(Tones, CadenceRepeats) {
  const tone_description cadence[] = {{425, 0, 1500, 0}, {350, 440, 200, 4000}, {0, 0, 100, 100}};
  const tones_set set = tones_generate(cadence);
  tones_player player;
  tones_player_set(player, set);
  for (int round = 0; round < 2; ++round) {
    EXPECT_GT(test::ToneShare(Play(player, 150), 425), 0.999);
    EXPECT_NEAR(test::ToneShare(Play(player, 20), 440), 0.5, 0.001);
    EXPECT_EQ(Play(player, 400), test::Samples(400 * 80));
  }
}

// The same tone as ffmpeg renders it from the formula of a sine. It rounds where the tables truncate, and
// computes in single precision, so a sample may be two steps apart.
test::Samples Rendered(const std::string& formula, uint32_t ms) {
  const test::Outcome run = test::RunShell(
      Format("ffmpeg -v error -f lavfi -i \"aevalsrc=exprs='%s':s=8000:d=%ums\" -f s16le -y /tmp/tone.raw",
             formula.c_str(), ms));
  EXPECT_EQ(run.status, 0) << run.output;
  const std::string bytes = test::ReadFile("/tmp/tone.raw");
  test::Samples samples(bytes.size() / 2);
  std::memcpy(samples.data(), bytes.data(), 2 * samples.size());  // this machine's byte order, as s16le
  return samples;
}

// Tone by tone and pause by pause, through more than one pass of the tables and of the cadence.
TEST(Tones, PlayTheirCadenceAsAnIndependentRendererMakesTheTones) {
  struct Case {
    tone_description tone;
    const char* formula;
  };
  const Case cases[] = {
      {{425, 0, 1500, 4000}, "sin(2*PI*425*t)"},
      {{350, 440, 1200, 300}, "0.5*sin(2*PI*350*t)+0.5*sin(2*PI*440*t)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.formula);
    const tones_set set = tones_generate({&c.tone, 1});
    tones_player player;
    tones_player_set(player, set);
    const test::Samples reference = Rendered(c.formula, c.tone.on_ms);
    ASSERT_EQ(reference.size(), c.tone.on_ms * 8);
    for (int round = 0; round < 2; ++round) {
      const test::Samples played = Play(player, static_cast<int>(c.tone.on_ms / 10));
      ASSERT_EQ(played.size(), reference.size());
      size_t apart = 0;
      for (size_t k = 0; k < played.size(); ++k) apart += std::abs(played[k] - reference[k]) > 2;
      EXPECT_EQ(apart, 0U) << "round " << round;
      EXPECT_EQ(Play(player, static_cast<int>(c.tone.off_ms / 10)), test::Samples(c.tone.off_ms * 8));
    }
  }
}

TEST(Tones, SetWithoutAnyDurationIsSilent) {
  const tone_description cadence[] = {{425, 0, 0, 0}};
  const tones_set set = tones_generate(cadence);
  tones_player player;
  tones_player_set(player, set);
  EXPECT_EQ(Play(player, 2), test::Samples(160));
}

}  // namespace
