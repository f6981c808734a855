// The two companding laws of ITU-T G.711, between 16-bit linear samples and code bytes as they are sent.
#pragma once

#include <array>
#include <cstdint>

extern const std::array<int16_t, 256> ulaw2linear_table;
extern const std::array<int16_t, 256> alaw2linear_table;

namespace g711 {

enum class Law { kMu, kA };

uint8_t Compress(Law law, int16_t sample);

inline int16_t Expand(Law law, uint8_t code) {
  return law == Law::kMu ? ulaw2linear_table[code] : alaw2linear_table[code];
}

// The code of the next level above or below; the code itself at the end of the scale.
uint8_t Neighbour(Law law, uint8_t code, bool above);

}  // namespace g711
