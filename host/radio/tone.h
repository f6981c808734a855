// What a listener hears in a stretch of audio: the pitch of the tone in it, if there is one.
#pragma once

#include <cstdint>
#include <span>

namespace radio {

// The frequency in Hz of a steady tone in 16-bit samples at 8000 a second, from how often it crosses zero;
// 0 for silence or noise that is too faint to count.
int ToneFrequency(std::span<const int16_t> samples);

}  // namespace radio
