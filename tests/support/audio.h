// Test tones, and finding them again in what comes out at the other end.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace test {

using Samples = std::vector<int16_t>;  // 16-bit linear, 8000 a second

Samples Sine(double frequency, size_t count, double amplitude = 8000);

// The share of the samples' energy that lies at this frequency: near 1 for a clean tone, 0 for silence.
double ToneShare(std::span<const int16_t> samples, double frequency);

// The share of 50-ms stretches in which the tone is clean. The card's programs keep real time on a host that
// others share too, so a late turn now and then costs a stretch or two, as it would cost a listener a click,
// where over the whole span a single slip of phase would halve the tone's share.
double CleanShare(std::span<const int16_t> samples, double frequency);

// The samples of a WAV file of 16-bit samples, such as a SIP phone's recording: what follows its "data"
// header.
Samples WavSamples(const std::string& path);

}  // namespace test
