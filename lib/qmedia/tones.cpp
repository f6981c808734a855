// Renders and plays tone cadences.
#include "lib/qmedia/tones.h"

#include <cmath>
#include <numbers>

namespace {

// Whole-hertz tones repeat after one second, which is also a whole number of frames.
constexpr size_t kSampleRate = 8000;
constexpr size_t kFrameSamples = tones_player::kFrameSamples;
constexpr int kFrameMs = 10;
constexpr std::array<int16_t, kFrameSamples> kSilence{};

// Makes one second of samples at full scale. Two tones get half the amplitude each, 16383.5, so
// that their sum still fits 16 bits; a frequency2 of 0 adds just sin(0) = 0.
std::vector<int16_t> Render(const tone_description& tone) {
  const double amplitude = tone.frequency2 != 0 ? INT16_MAX * 0.5 : INT16_MAX;
  std::vector<int16_t> samples(kSampleRate);
  for (size_t k = 0; k < samples.size(); ++k) {
    const double phase = 2 * std::numbers::pi * static_cast<double>(k) / kSampleRate;
    samples[k] = static_cast<int16_t>(amplitude * std::sin(phase * tone.frequency1) +
                                      amplitude * std::sin(phase * tone.frequency2));
  }
  return samples;
}

}  // namespace

tones_set tones_generate(std::span<const tone_description> tones) {
  tones_set set;
  // The limit counts list entries, before those without a duration are skipped.
  for (const tone_description& tone : tones.first(std::min(tones.size(), tones_set::kMaxTones))) {
    if (tone.frequency1 == 0) break;
    if (tone.on_ms > 0) set.segments.push_back({Render(tone), tone.on_ms});
    if (tone.off_ms > 0) set.segments.push_back({{}, tone.off_ms});
  }
  return set;
}

void tones_player_set(tones_player& player, const tones_set& set) {
  // For an empty set the index wraps round, but tones_player_frame returns silence before it reads
  // the index.
  player = {.set = &set, .segment = set.segments.size() - 1};  // the first frame steps on to segment 0
}

std::span<const int16_t, kFrameSamples> tones_player_frame(tones_player& player) {
  if (!player.set || player.set->segments.empty()) return kSilence;
  const auto& segments = player.set->segments;

  // Durations round up to whole frames: 25 ms count down 25, 15, 5 and give three frames, and the
  // fourth call moves on. After the last segment the cadence starts again.
  player.remaining_ms -= kFrameMs;
  if (player.remaining_ms <= 0) {
    player.segment = (player.segment + 1) % segments.size();
    player.remaining_ms = segments[player.segment].duration_ms;
    player.offset = 0;
  }
  const std::span samples{segments[player.segment].samples};
  if (samples.empty()) return kSilence;
  // The offset moves in steps of 80 and wraps at 8000, so a full frame is left behind it each
  // time.
  const auto frame = samples.subspan(player.offset).first<kFrameSamples>();
  player.offset = (player.offset + kFrameSamples) % kSampleRate;
  return frame;
}

// The silence frame is a constant, so there is nothing to prepare.
void tones_init() {}

tones_set* tones_generate(const tone_description* tones, int count) {
  // A null list or a count of 0 or less gives an empty set, which plays as silence.
  return new tones_set(tones_generate({tones, tones && count > 0 ? static_cast<size_t>(count) : 0}));
}

void tones_free(tones_set* set) { delete set; }

tones_player* tones_player_new() { return new tones_player; }

void tones_player_free(tones_player* player) { delete player; }
