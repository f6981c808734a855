/*
 * Feeds synthetic one-second signals to radio::ToneFrequency and expects the exact frequency in
 * hertz, or 0 where no tone stands out, as in silence, noise or an empty input.
 */
#include "host/radio/tone.h"

#include <gmock/gmock.h>

#include <cmath>
#include <cstdlib>
#include <numbers>
#include <vector>

namespace test {
namespace {

constexpr size_t kSecond = 8000;

// The fixed seed gives the same noise in every run. Amplitude and noise together must stay within
// 32767, or the cast would overflow; the loudest case reaches 2000 + 30000 = 32000.
std::vector<int16_t> Tone(double frequency, double amplitude, double noise = 0) {
  std::vector<int16_t> samples(kSecond);
  srandom(1);
  for (size_t i = 0; i < samples.size(); ++i) {
    const double jitter = noise * (2.0 * random() / RAND_MAX - 1);
    samples[i] = static_cast<int16_t>(
        amplitude * std::sin(2 * std::numbers::pi * frequency * static_cast<double>(i) / kSecond) + jitter);
  }
  return samples;
}

TEST(ToneFrequency, FindsTheStrongestToneAndNothingInSilenceOrNoise) {
  struct Case {
    std::vector<int16_t> samples;
    int frequency;
  };
  std::vector<int16_t> jump = Tone(425, 8000);  // half a period left out in the middle
  // A period of 425 Hz lasts 8000 / 425 = 18.8 samples, so 9 are about half of one.
  jump.erase(jump.begin() + kSecond / 2, jump.begin() + kSecond / 2 + 9);
  std::vector<int16_t> two = Tone(1000, 8000);  // with a weaker tone far from it
  const std::vector<int16_t> weaker = Tone(425, 4000);
  for (size_t i = 0; i < two.size(); ++i) two[i] = static_cast<int16_t>(two[i] + weaker[i]);
  const Case cases[] = {
      {Tone(425, 8000), 425},
      {Tone(1000, 8000), 1000},
      {Tone(3400, 2000), 3400},
      {Tone(1025, 8000), 1025},  // half way between two steps of the first look
      {Tone(100, 8000), 100},
      {Tone(3500, 8000), 3500},
      {two, 1000},
      {Tone(1000, 8000, 8000), 1000},
      {Tone(1000, 50), 0},
      {Tone(1000, 2000, 30000), 0},
      {Tone(0, 0, 20000), 0},
      {std::vector<int16_t>(kSecond), 0},
      {{}, 0},
      {jump, 425},
  };
  for (const Case& c : cases) EXPECT_EQ(radio::ToneFrequency(c.samples), c.frequency) << c.samples.size();
}

}  // namespace
}  // namespace test
