#include "host/radio/tone.h"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <utility>

namespace radio {
namespace {

constexpr double kSampleRate = 8000;
// The telephone band, in steps finer than a block can tell apart, so that a tone peaks at its own.
constexpr int kLowest = 100;
constexpr int kHighest = 3500;
constexpr int kStep = 5;
// A tenth of a second tells tones 20 Hz apart.
constexpr size_t kBlock = 800;
// The first look goes in steps this far apart, with blocks short enough that a tone between two steps still
// shows most of its power at the nearer; the fine look is then taken only around the step that holds most.
constexpr int kCoarseStep = 50;
constexpr size_t kCoarseBlock = 80;
// Below this mean power a line is silent: the quantisation noise of a G.711 or G.726 zero.
constexpr double kQuietest = 100.0 * 100.0;
// The tone must hold this share of the power, or what is heard is noise, which holds some 1/4000 at any one
// frequency. A clean call gives 0.9 and more; the margin is for the clicks of a busy machine.
constexpr double kLeastShare = 0.3;

// The power at this frequency of one block, by a second-order recurrence (Goertzel's), which needs no sine
// for each sample.
double PowerAt(std::span<const int16_t> block, double coefficient) {
  double previous = 0;
  double before = 0;
  for (const int16_t sample : block) {
    const double current = sample + coefficient * previous - before;
    before = std::exchange(previous, current);
  }
  return 2 * (previous * previous + before * before - coefficient * previous * before) /
         static_cast<double>(block.size());
}

// The share of the samples' power at this frequency: near 1 for a clean tone. The blocks are added by their
// power, so that a jump of the tone's phase, where the far end's jitter buffer has dropped or stretched a
// packet, costs only the block that holds it.
double ShareAt(std::span<const int16_t> samples, double frequency, double energy, size_t block = kBlock) {
  const double coefficient = 2 * std::cos(2 * std::numbers::pi * frequency / kSampleRate);
  double power = 0;
  for (size_t at = 0; at < samples.size(); at += block)
    power += PowerAt(samples.subspan(at, std::min(block, samples.size() - at)), coefficient);
  return power / energy;
}

// The step of the first look that holds the most power.
int CoarsePeak(std::span<const int16_t> samples, double energy) {
  int peak = kLowest;
  double peak_share = 0;
  for (int frequency = kLowest; frequency <= kHighest; frequency += kCoarseStep) {
    const double share = ShareAt(samples, frequency, energy, kCoarseBlock);
    if (share > peak_share) {
      peak = frequency;
      peak_share = share;
    }
  }
  return peak;
}

}  // namespace

int ToneFrequency(std::span<const int16_t> samples) {
  double energy = 0;
  for (const int16_t sample : samples) energy += static_cast<double>(sample) * sample;
  if (samples.empty() || energy / static_cast<double>(samples.size()) < kQuietest) return 0;

  // The handsets' event loop, which carries the voice of all their calls, answers what each hears: a look at
  // every step of the band would hold that voice up for a second on a loaded host.
  const int peak = CoarsePeak(samples, energy);
  int best = 0;
  double best_share = kLeastShare;
  for (int frequency = std::max(kLowest, peak - kCoarseStep);
       frequency <= std::min(kHighest, peak + kCoarseStep); frequency += kStep) {
    const double share = ShareAt(samples, frequency, energy);
    if (share > best_share) {
      best = frequency;
      best_share = share;
    }
  }
  return best;
}

}  // namespace radio
