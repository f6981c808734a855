#include "server/admin/analog/chip_codes.h"

#include <algorithm>
#include <cmath>

namespace admin {
namespace {

constexpr int kLargestGain = 23;
constexpr uint8_t kLargestGainCode = 0x18;
constexpr int kLargestExponent = 7;
constexpr uint8_t kLargestMantissa = 31;
constexpr double kDecibelsPerOctave = 6.02;

constexpr double kSampleRate = 8000;
constexpr double kTwoPi = 6.28;  // as coarse as this, or the codes of installed cards would change

// The echo canceller counts levels in quarter octaves of power, from -96 dB.
constexpr double kStepsPerDecibel = 1.3287712379549448;
constexpr int kLowestLevel = -96;

// The chip's ranges are not simply clamped: each says what stands in for a value below it and above it.
int Limited(int value, int low, int high, int if_below, int if_above) {
  return value < low ? if_below : value > high ? if_above : value;
}

int Truncated(double value) { return static_cast<int>(std::clamp(value, -1e9, 1e9)); }
double Amplitude(int decibels) { return std::pow(10.0, decibels / 20.0); }
int Steps(int decibels) { return Truncated(decibels * kStepsPerDecibel); }

// The same level for both tones of a digit.
int DtmfLevels(int decibels) {
  const unsigned level = Truncated(Amplitude(decibels) * 128);
  return static_cast<uint16_t>(level << 8 | level);
}

int ToneCoefficient(int hertz) { return Truncated(std::cos(kTwoPi * hertz / kSampleRate) * 32768); }

int AbsoluteLevel(int decibels) { return Steps(Limited(decibels, kLowestLevel, 0, -95, 0) - kLowestLevel); }
int RelativeLevel(int decibels) { return Steps(Limited(decibels, kLowestLevel, 95, -95, 95)); }
int NoiseRate(int rate) { return Truncated(Limited(rate, 2, 373, 2, 373) * 0.680330873); }

template <typename Field, typename Code>
void Convert(Code (*code)(int), std::initializer_list<Field*> fields) {
  for (Field* field : fields) *field = code(*field);
}

}  // namespace

uint8_t GainCode(int decibels) {
  if (decibels > kLargestGain) return kLargestGainCode;
  const int exponent = std::min(Truncated(std::ceil(3 - decibels / kDecibelsPerOctave)), kLargestExponent);
  const double gain = Amplitude(std::max(decibels, -kLargestGain));
  const auto mantissa = static_cast<uint8_t>(Truncated(std::ldexp(gain, exponent + 2) - 32));
  return exponent << 5 | std::min(mantissa, kLargestMantissa);
}

AbChannelConfig ToChipCodes(AbChannelConfig stored) {
  AbChannelConfig& c = stored;
  // clang-format off
  Convert(DtmfLevels,      {&c.dtmf_tx_level_offset});
  Convert(ToneCoefficient, {&c.cpt_busy_low_freq, &c.cpt_busy_high_freq, &c.cpt_dial_low_freq, &c.cpt_dial_high_freq});
  Convert(GainCode,        {&c.gain_xi, &c.gain_xo, &c.gain_ri});
  Convert(AbsoluteLevel,   {&c.c_bn_lev_x, &c.c_bn_lev_r, &c.c_bn_max, &c.c_sd_lev_x, &c.c_sd_lev_r});
  Convert(NoiseRate,       {&c.c_bn_inc, &c.c_bn_dec});
  Convert(RelativeLevel,   {&c.c_bn_adj, &c.c_re_min_erll, &c.c_re_est_erll, &c.c_sd_lev_bn, &c.c_sd_lev_re,
                            &c.c_ct_lev_re});

  c.power      = Steps(std::clamp<int>(c.power, kLowestLevel, 0) - kLowestLevel);
  c.delta_p    = static_cast<uint8_t>(Steps(std::clamp<int>(c.delta_p, -96, 96)));
  c.delta_q    = Steps(std::min<int>(c.delta_q, 12));
  c.c_pow_inc  = Truncated(Limited(c.c_pow_inc,  1,  95,  1,  94) * 2.667);
  c.c_pow_dec  = Truncated(Limited(c.c_pow_dec,  1,  24,  1,  23) * 10.667);
  c.c_sd_ot_dt =           Limited(c.c_sd_ot_dt, 2, 509,  2, 510) / 2;
  c.c_erl_lpf  =    2048 / Limited(c.c_erl_lpf,  2, 254,  2, 255);
  c.c_erl_lps  =    2048 / Limited(c.c_erl_lps, 64, 16347, 64, 16348);
  // clang-format on
  return c;
}

}  // namespace admin
