// Call-progress tones: a cadence is rendered once into linear samples and then played in 10 ms frames.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

struct tone_description {
  uint32_t frequency1;  // Hz; 0 ends the list
  uint32_t frequency2;  // 0 for a single tone
  uint32_t on_ms;
  uint32_t off_ms;
};

struct tones_set {
  static constexpr size_t kMaxTones = 4;

  struct Segment {
    std::vector<int16_t> samples;  // empty: silence
    uint32_t duration_ms;
  };
  std::vector<Segment> segments;  // none has a duration of 0
};

struct tones_player {
  static constexpr size_t kFrameSamples = 80;

  const tones_set* set = nullptr;
  int64_t remaining_ms = 0;
  size_t segment = 0;
  size_t offset = 0;
};

tones_set tones_generate(std::span<const tone_description> tones);

// Starts the set from its beginning. It must outlive the playing.
void tones_player_set(tones_player& player, const tones_set& set);

// The next frame; silence when there is no set or an empty one.
std::span<const int16_t, tones_player::kFrameSamples> tones_player_frame(tones_player& player);

// The same for callers that keep sets and players by pointer.
void tones_init();
// At most four of the count are taken.
tones_set* tones_generate(const tone_description* tones, int count);
void tones_free(tones_set* set);
tones_player* tones_player_new();  // plays silence until it is given a set
void tones_player_free(tones_player* player);

struct TonesPlayerDeleter {
  void operator()(tones_player* player) const { tones_player_free(player); }
};
using TonesPlayerPtr = std::unique_ptr<tones_player, TonesPlayerDeleter>;
