#include "host/radio/tone.h"

#include <cmath>
#include <numbers>

namespace radio {
namespace {

constexpr double kSampleRate = 8000;
// The telephone band, in steps finer than a second of samples can tell apart.
constexpr int kLowest = 100;
constexpr int kHighest = 3500;
constexpr int kStep = 5;
// Below this mean power a line is silent: the quantisation noise of a G.711 or G.726 zero.
constexpr double kQuietest = 100.0 * 100.0;
// The tone must hold this share of the power, or what is heard is noise. It is low, as a lost packet makes
// ADPCM mistrack for a few milliseconds, loudly; noise holds some 1/4000 at any one frequency.
constexpr double kLeastShare = 0.1;

// The share of the samples' power at this frequency: near 1 for a clean tone.
double ShareAt(std::span<const int16_t> samples, double frequency, double energy) {
  const double step = 2 * std::numbers::pi * frequency / kSampleRate;
  double sine = 0;
  double cosine = 0;
  for (size_t i = 0; i < samples.size(); ++i) {
    sine += samples[i] * std::sin(step * static_cast<double>(i));
    cosine += samples[i] * std::cos(step * static_cast<double>(i));
  }
  return 2 * (sine * sine + cosine * cosine) / (energy * static_cast<double>(samples.size()));
}

}  // namespace

int ToneFrequency(std::span<const int16_t> samples) {
  double energy = 0;
  for (const int16_t sample : samples) energy += static_cast<double>(sample) * sample;
  if (samples.empty() || energy / static_cast<double>(samples.size()) < kQuietest) return 0;

  int best = 0;
  double best_share = kLeastShare;
  for (int frequency = kLowest; frequency <= kHighest; frequency += kStep) {
    const double share = ShareAt(samples, frequency, energy);
    if (share > best_share) {
      best = frequency;
      best_share = share;
    }
  }
  return best;
}

}  // namespace radio
