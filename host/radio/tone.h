// What a listener hears in a stretch of audio: the pitch of the tone in it, if there is one.
#pragma once

#include <cstdint>
#include <span>

namespace radio {

// The frequency in Hz, to 5 Hz, of the tone that holds most of the power of 16-bit samples at 8000 a second;
// 0 for silence, or where no tone stands out.
int ToneFrequency(std::span<const int16_t> samples);

}  // namespace radio
