#include "lib/qmedia/tones.h"

#include <gtest/gtest.h>

#include "tests/support/audio.h"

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

TEST(Tones, SetWithoutAnyDurationIsSilent) {
  const tone_description cadence[] = {{425, 0, 0, 0}};
  const tones_set set = tones_generate(cadence);
  tones_player player;
  tones_player_set(player, set);
  EXPECT_EQ(Play(player, 2), test::Samples(160));
}

}  // namespace
