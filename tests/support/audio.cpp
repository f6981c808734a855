#include "tests/support/audio.h"

#include <cmath>
#include <cstring>
#include <numbers>

#include "tests/support/sandbox.h"

namespace test {
namespace {

// The phase within its cycle, whose sine is taken in single precision: glibc's sin and cos of a double begin,
// on 32-bit PowerPC, with an instruction of later processors that older ones run as a plain one, and that
// qemu-ppc refuses. A float still gives the samples to a hundredth of a step.
float Phase(double frequency, size_t sample) {
  const double cycles = std::fmod(frequency * static_cast<double>(sample), 8000) / 8000;
  return static_cast<float>(2 * std::numbers::pi * cycles);
}

}  // namespace

Samples Sine(double frequency, size_t count, double amplitude) {
  Samples samples(count);
  for (size_t i = 0; i < count; ++i)
    samples[i] = static_cast<int16_t>(amplitude * std::sin(Phase(frequency, i)));
  return samples;
}

double ToneShare(std::span<const int16_t> samples, double frequency) {
  double sine = 0;
  double cosine = 0;
  double energy = 0;
  for (size_t i = 0; i < samples.size(); ++i) {
    sine += samples[i] * std::sin(Phase(frequency, i));
    cosine += samples[i] * std::cos(Phase(frequency, i));
    energy += samples[i] * samples[i];
  }
  return energy == 0 ? 0
                     : 2 * (sine * sine + cosine * cosine) / (energy * static_cast<double>(samples.size()));
}

double CleanShare(std::span<const int16_t> samples, double frequency) {
  constexpr size_t kStretch = 400;
  size_t stretches = 0, clean = 0;
  for (size_t at = 0; at + kStretch <= samples.size(); at += kStretch, ++stretches) {
    if (ToneShare(samples.subspan(at, kStretch), frequency) > 0.9) ++clean;
  }
  return stretches == 0 ? 0 : static_cast<double>(clean) / static_cast<double>(stretches);
}

Samples WavSamples(const std::string& path) {
  const std::string file = ReadFile(path);
  const size_t data = file.find("data");
  if (data == std::string::npos || file.size() < data + 8) return {};
  Samples samples((file.size() - data - 8) / 2);
  std::memcpy(samples.data(), file.data() + data + 8, samples.size() * 2);
  return samples;
}

}  // namespace test
