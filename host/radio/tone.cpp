#include "host/radio/tone.h"

#include <cmath>
#include <cstdlib>

namespace radio {
namespace {

constexpr double kSampleRate = 8000;
// Below this a signal is quantisation noise of a silent line, whose crossings mean nothing.
constexpr int kFaintest = 300;
// Rounded to the nearest 5 Hz, since a stretch of a second cannot tell finer.
constexpr int kResolution = 5;

}  // namespace

int ToneFrequency(std::span<const int16_t> samples) {
  int loudest = 0;
  for (const int16_t sample : samples) loudest = std::max(loudest, std::abs(int{sample}));
  if (loudest < kFaintest || samples.size() < 2) return 0;

  // Crossings with a little hysteresis, so that noise around zero does not count twice.
  const int threshold = loudest / 4;
  size_t crossings = 0;
  int side = 0;
  for (const int16_t sample : samples) {
    const int now = sample > threshold ? 1 : sample < -threshold ? -1 : side;
    if (side != 0 && now != side) ++crossings;
    side = now;
  }
  const double frequency =
      static_cast<double>(crossings) / 2 * kSampleRate / static_cast<double>(samples.size());
  return static_cast<int>(std::lround(frequency / kResolution)) * kResolution;
}

}  // namespace radio
