// ITU-T G.726 at 32 kbit/s. Words in capitals name the blocks of the recommendation's section 4.2,
// whose fixed-point scaling every constant here follows.
#include "lib/qcodec/g726.h"

#include <algorithm>
#include <bit>
#include <cstdlib>
#include <new>

#include "lib/qcodec/qcodec.h"

namespace g726 {
namespace {

constexpr int kNegative = 0x08;  // a negative code word is the complement of its level
constexpr int kCodeMask = 0x0F;

struct Level {
  int threshold;  // QUAN: the lowest normalised logarithm that gets this level
  int dqln;       // RECONST
  int w;          // FUNCTW
  int f;          // FUNCTF
};

// clang-format off
constexpr Level kLevels[] = {
    {-2048, -2048,  -12, 0},
    { -124,     4,   18, 0},
    {   80,   135,   41, 0},
    {  178,   213,   64, 1},
    {  246,   273,  112, 1},
    {  300,   323,  198, 1},
    {  349,   373,  355, 3},
    {  400,   425, 1122, 7},
};
// clang-format on

int BitWidth(int magnitude) { return static_cast<int>(std::bit_width(static_cast<unsigned>(magnitude))); }
int Wrap16(int value) { return static_cast<int16_t>(value); }
int LevelOf(uint8_t code) { return code & kNegative ? code ^ kCodeMask : code; }

// Orders code words from the most negative difference to the most positive.
int RankOf(uint8_t code) { return code ^ kNegative; }

// LOG, SUBTB, QUAN. The all-zero code word is never sent: level 0 always travels as negative.
uint8_t Quantize(int difference, int y) {
  const int magnitude = std::abs(difference);
  const int exponent = BitWidth(magnitude >> 1);
  const int dln = (exponent << 7) + (((magnitude << 7) >> exponent) & 127) - (y >> 2);
  int level = 7;
  while (level > 0 && dln < kLevels[level].threshold) --level;
  return difference < 0 || level == 0 ? level ^ kCodeMask : level;
}

// RECONST, ADDA, ANTILOG
int Dequantize(int level, int y) {
  const int dql = kLevels[level].dqln + (y >> 2);
  return dql < 0 ? 0 : ((128 + (dql & 127)) << 7) >> (14 - (dql >> 7));
}

// From the algorithm's 14 bits to 16. An overdriven signal can be reconstructed beyond them.
int16_t ToLinear(int sr) { return static_cast<int16_t>(std::clamp(sr * 4, INT16_MIN, INT16_MAX)); }

template <class T, size_t N>
void Delay(std::array<T, N>& line, T newest) {
  std::copy_backward(line.begin(), line.end() - 1, line.end());
  line[0] = newest;
}

}  // namespace

uint8_t Coder::Encode(int16_t sample) {
  const Estimate estimate = Predict();
  const uint8_t code = Quantize((sample >> 2) - estimate.se, estimate.y);
  Advance(code, estimate);
  return code;
}

int16_t Coder::Decode(uint8_t code) { return ToLinear(Advance(code & kCodeMask, Predict())); }

// COMPRESS, SYNC: the PCM code moves by one level if the next encoder would not find this code word again.
uint8_t Coder::DecodeToLaw(uint8_t code, g711::Law law) {
  code &= kCodeMask;
  const Estimate estimate = Predict();
  const uint8_t pcm = g711::Compress(law, ToLinear(Advance(code, estimate)));
  const uint8_t again = Quantize((g711::Expand(law, pcm) >> 2) - estimate.se, estimate.y);
  return again == code ? pcm : g711::Neighbour(law, pcm, RankOf(again) < RankOf(code));
}

// FLOATA, FLOATB
Coder::Float Coder::ToFloat(bool negative, int magnitude) {
  const int exponent = BitWidth(magnitude);
  return {negative, exponent, magnitude == 0 ? 32 : (magnitude << 6) >> exponent};
}

// FMULT
int Coder::Multiply(int coefficient, const Float& value) {
  const Float factor = ToFloat(coefficient < 0, std::abs(coefficient >> 2) & 8191);
  const int exponent = factor.exponent + value.exponent;
  const int mantissa = ((factor.mantissa * value.mantissa + 48) >> 4) << 7;
  const int magnitude = exponent <= 26 ? mantissa >> (26 - exponent) : (mantissa << (exponent - 26)) & 32767;
  return factor.negative == value.negative ? magnitude : -magnitude;
}

// ACCUM, LIMA, MIX
Coder::Estimate Coder::Predict() const {
  int zeros = 0;
  for (size_t i = 0; i < b_.size(); ++i) zeros += Multiply(b_[i], dq_[i]);
  const int poles = Multiply(a_[0], sr_[0]) + Multiply(a_[1], sr_[1]);
  const int al = std::min(ap_ >> 2, 64);
  const int slow = yl_ >> 6;
  return {.se = Wrap16(zeros + poles) >> 1, .sez = Wrap16(zeros) >> 1, .y = slow + (yu_ - slow) * al / 64};
}

// What encoder and decoder share: reconstructs the sample of a code word and adapts to it.
int Coder::Advance(uint8_t code, const Estimate& estimate) {
  const int level = LevelOf(code);
  const bool negative = code & kNegative;
  const int magnitude = Dequantize(level, estimate.y);
  const int dq = negative ? -magnitude : magnitude;
  const int sr = Wrap16(estimate.se + dq);
  const bool transition = IsTransition(magnitude);

  AdaptPoles(Wrap16(estimate.sez + dq));
  AdaptZeros(negative, magnitude);
  td_ = a_[1] < -11776;  // TONE
  AdaptScale(level, estimate.y);
  AdaptSpeed(level, estimate.y);
  if (transition) {  // TRIGA, TRIGB
    a_ = {};
    b_ = {};
    td_ = false;
    ap_ = 256;
  }
  Delay(dq_, ToFloat(negative, magnitude));
  Delay(sr_, ToFloat(sr < 0, std::abs(sr) & 32767));
  return sr;
}

// TRANS: a large difference during a tone means that the tone has changed.
bool Coder::IsTransition(int dq_magnitude) const {
  const int exponent = yl_ >> 15;
  const int threshold = exponent > 9 ? 31 << 10 : (32 + ((yl_ >> 10) & 31)) << exponent;
  return td_ && dq_magnitude > (threshold + (threshold >> 1)) >> 1;
}

// UPA1, UPA2, LIMC, LIMD
void Coder::AdaptPoles(int partial_signal) {
  const bool negative = partial_signal < 0;
  const auto agreement = [&](bool earlier) { return partial_signal == 0 ? 0 : negative == earlier ? 1 : -1; };
  const int fa1 = std::clamp(a_[0], -8191, 8191) * 4;
  const int gain2 = (agreement(pk_[1]) * 16384 - agreement(pk_[0]) * fa1) >> 7;
  a_[1] = std::clamp(a_[1] + gain2 - (a_[1] >> 7), -12288, 12288);
  const int limit = 15360 - a_[1];
  a_[0] = std::clamp(a_[0] + agreement(pk_[0]) * 192 - (a_[0] >> 8), -limit, limit);
  Delay(pk_, negative);
}

// XOR, UPB
void Coder::AdaptZeros(bool dq_negative, int dq_magnitude) {
  const int gain = dq_magnitude == 0 ? 0 : 128;
  for (size_t i = 0; i < b_.size(); ++i) {
    b_[i] = Wrap16(b_[i] + (dq_negative == dq_[i].negative ? gain : -gain) - (b_[i] >> 8));
  }
}

// FILTD, LIMB, FILTE
void Coder::AdaptScale(int level, int y) {
  yu_ = std::clamp(y + ((kLevels[level].w * 32 - y) >> 5), 544, 5120);
  yl_ += yu_ + (-yl_ >> 6);
}

// FILTA, FILTB, SUBTC, FILTC
void Coder::AdaptSpeed(int level, int y) {
  dms_ += ((kLevels[level].f << 9) - dms_) >> 5;
  dml_ += ((kLevels[level].f << 11) - dml_) >> 7;
  const bool steady = y >= 1536 && !td_ && std::abs(dms_ * 4 - dml_) < dml_ >> 3;
  ap_ += ((steady ? 0 : 512) - ap_) >> 4;
}

// Two code words share a byte, the earlier one in the high four bits.
namespace {

Coder& CoderOf(void* state) { return *static_cast<Coder*>(state); }

int EncodeBlock(void* state, const int16_t* samples, int count, uint8_t* output, uint32_t) {
  for (int i = 0; i < count / 2; ++i) {
    const uint8_t first = CoderOf(state).Encode(*samples++);
    output[i] = first << 4 | CoderOf(state).Encode(*samples++);
  }
  return count / 2;
}

int DecodeBlock(void* state, const uint8_t* input, int count, int16_t* samples) {
  for (int i = 0; i < count; ++i) {
    *samples++ = CoderOf(state).Decode(input[i] >> 4);
    *samples++ = CoderOf(state).Decode(input[i]);
  }
  return 2 * count;
}

int DecodeBlockToLaw(void* state, const uint8_t* input, int count, uint8_t* output, int law) {
  const g711::Law target = law == QCODEC_ULAW ? g711::Law::kMu : g711::Law::kA;
  for (int i = 0; i < count; ++i) {
    *output++ = CoderOf(state).DecodeToLaw(input[i] >> 4, target);
    *output++ = CoderOf(state).DecodeToLaw(input[i], target);
  }
  return 2 * count;
}

constexpr uint32_t kRates[] = {8000, 0};
constexpr uint32_t kBitrates[] = {32000, 0};

constexpr qcodec_descriptor kDescriptor{
    .type = QCODEC_G726,
    .name = "g726",
    .caps = QCODEC_CAP_DECODE_LAW,
    .rates = kRates,
    .bitrates = kBitrates,
    .create = [](void*, uint32_t, uint32_t) -> void* { return new (std::nothrow) Coder; },
    .free = [](void* state) { delete &CoderOf(state); },
    .reset = [](void* state) { CoderOf(state) = {}; },
    .cost = [](void*) { return 0.0116F; },
    .encode = EncodeBlock,
    .decode = DecodeBlock,
    .decode_law = DecodeBlockToLaw,
};

}  // namespace
}  // namespace g726

void qcodec_g726_register() { qcodec_register_codec(&g726::kDescriptor); }
