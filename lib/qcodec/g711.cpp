// ITU-T G.711. A code is a sign, a 3-bit segment and a 4-bit step; on the line u-law inverts the seven
// magnitude bits and A-law every other one.
#include "lib/qcodec/g711.h"

#include <algorithm>
#include <bit>
#include <cstdlib>

#include "lib/qcodec/qcodec.h"

namespace g711 {
namespace {

// Converts between linear samples and G.711 code bytes. Compress finds a level from the sample's
// magnitude, and Code adds the sign and the line inversion; Expand reads the two tables, which are
// computed from Magnitude. Both laws are registered as codecs without state.
constexpr int kPositive = 0x80;
constexpr int kTopLevel = 0x7F;
constexpr int kMuBias = 132;

constexpr int Inversion(Law law) { return law == Law::kMu ? 0x7F : 0x55; }
// The same XOR inverts and restores; the mask then drops the sign, so u-law 0xFF and 0x7F are both
// level 0.
constexpr int LevelOf(Law law, int code) { return (code ^ Inversion(law)) & kTopLevel; }

constexpr uint8_t Code(Law law, bool positive, int level) {
  return (positive ? kPositive : 0) | (level ^ Inversion(law));
}

// The middle of the interval that a level stands for.
constexpr int Magnitude(Law law, int level) {
  const int segment = level >> 4;
  const int step = level & 0x0F;
  // Adding the bias before the shift and removing it after joins the segments: level 0x7F gives
  // (252 << 7) - 132 = 32124.
  if (law == Law::kMu) return (((step << 3) + kMuBias) << segment) - kMuBias;
  const int middle = (step << 4) + 8;
  // Segments 0 and 1 have equal steps of 16, hence segment - 1: level 0x0F gives 248 and level
  // 0x10 gives 264.
  return segment == 0 ? middle : (middle + 256) << (segment - 1);
}

constexpr std::array<int16_t, 256> ExpansionTable(Law law) {
  std::array<int16_t, 256> table{};
  for (int code = 0; code < 256; ++code) {
    const int magnitude = Magnitude(law, LevelOf(law, code));
    table[code] = static_cast<int16_t>(code & kPositive ? magnitude : -magnitude);
  }
  return table;
}

// Up to 255 is segment 0, 256 to 511 is 1, and 16384 to 32767 is 7. A larger magnitude would need
// a fourth segment bit.
int SegmentOf(unsigned magnitude) { return static_cast<int>(std::bit_width(magnitude >> 8)); }

int MuLevel(int sample) {
  // The limit keeps the loudest samples in segment 7. Sample 1000 becomes 1132, so segment 3 and
  // step 1, which expands to 988.
  const int biased = std::min(std::abs(sample) + kMuBias, INT16_MAX);
  const int segment = SegmentOf(biased);
  return segment << 4 | ((biased >> (segment + 3)) & 0x0F);
}

int ALevel(int sample) {
  // The complement also brings -32768 to 32767, so no limit is needed.
  const int magnitude = sample < 0 ? ~sample : sample;  // A-law has no level for zero
  const int segment = SegmentOf(magnitude);
  return segment << 4 | ((magnitude >> (std::max(segment, 1) + 3)) & 0x0F);
}

template <Law law>
int Encode(void*, const int16_t* samples, int count, uint8_t* output, uint32_t) {
  std::transform(samples, samples + count, output, [](int16_t sample) { return Compress(law, sample); });
  return count;
}

template <Law law>
int Decode(void*, const uint8_t* input, int count, int16_t* samples) {
  std::transform(input, input + count, samples, [](uint8_t code) { return Expand(law, code); });
  return count;
}

constexpr uint32_t kRates[] = {8000, 0};
constexpr uint32_t kBitrates[] = {64000, 0};

template <Law law>
constexpr qcodec_descriptor kDescriptor{
    .type = law == Law::kMu ? QCODEC_G711U : QCODEC_G711A,
    .name = law == Law::kMu ? "g711u" : "g711a",
    .rates = kRates,
    .bitrates = kBitrates,
    .cost = [](void*) { return 0.002F; },
    .encode = Encode<law>,
    .decode = Decode<law>,
};

}  // namespace

uint8_t Compress(Law law, int16_t sample) {
  return Code(law, sample >= 0, law == Law::kMu ? MuLevel(sample) : ALevel(sample));
}

uint8_t Neighbour(Law law, uint8_t code, bool above) {
  const bool positive = code & kPositive;
  const int level = LevelOf(law, code);
  // Away from zero the level rises, and it stays at the top.
  if (positive == above) return Code(law, positive, std::min(level + 1, kTopLevel));
  if (level > 0) return Code(law, positive, level - 1);
  return Code(law, !positive, law == Law::kMu ? 1 : 0);  // the two lowest u-law levels both mean zero
}

}  // namespace g711

// Filled at compile time, so static initialisers elsewhere can already use them.
constinit const std::array<int16_t, 256> ulaw2linear_table = g711::ExpansionTable(g711::Law::kMu);
constinit const std::array<int16_t, 256> alaw2linear_table = g711::ExpansionTable(g711::Law::kA);

void qcodec_g711_register() {
  qcodec_register_codec(&g711::kDescriptor<g711::Law::kMu>);
  qcodec_register_codec(&g711::kDescriptor<g711::Law::kA>);
}
