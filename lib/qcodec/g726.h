// ITU-T G.726 ADPCM at 32 kbit/s, one 4-bit code word at a time.
#pragma once

#include <array>
#include <cstdint>

#include "lib/qcodec/g711.h"

namespace g726 {

// One direction of one stream: use an object either to encode or to decode.
class Coder {
 public:
  uint8_t Encode(int16_t sample);
  int16_t Decode(uint8_t code);
  // With the synchronous adjustment, which keeps ADPCM-PCM-ADPCM chains from adding distortion.
  uint8_t DecodeToLaw(uint8_t code, g711::Law law);

 private:
  // The predictor's floating format: a 6-bit mantissa and its exponent.
  struct Float {
    bool negative = false;
    int exponent = 0;
    int mantissa = 32;
  };

  // What the state says about the next sample.
  struct Estimate {
    int se;   // the signal
    int sez;  // the share of the six zeros in it
    int y;    // the quantizer's scale factor
  };

  static Float ToFloat(bool negative, int magnitude);
  static int Multiply(int coefficient, const Float& value);

  Estimate Predict() const;
  int Advance(uint8_t code, const Estimate& estimate);
  bool IsTransition(int dq_magnitude) const;
  void AdaptPoles(int partial_signal);
  void AdaptZeros(bool dq_negative, int dq_magnitude);
  void AdaptScale(int level, int y);
  void AdaptSpeed(int level, int y);

  // The names are the recommendation's.
  int yl_ = 34816;             // slow scale factor
  int yu_ = 544;               // fast scale factor
  int dms_ = 0;                // short-term mean of the code magnitudes
  int dml_ = 0;                // long-term mean
  int ap_ = 0;                 // speed control
  std::array<int, 2> a_{};     // poles
  std::array<int, 6> b_{};     // zeros
  std::array<bool, 2> pk_{};   // signs of the last partial signals
  std::array<Float, 6> dq_{};  // last quantized differences
  std::array<Float, 2> sr_{};  // last reconstructed samples
  bool td_ = false;            // a tone is present
};

}  // namespace g726
