// The DSPs' frame devices in lock step with the test. This program brings its own platform::Device, so that
// time passes only in Tick and the media thread runs nothing but the engine's code.
#pragma once

#include <array>
#include <optional>

#include "lib/wire/bytes.h"

namespace test {

struct DspChannel {
  std::optional<unsigned long> started;  // the argument of the start request, while the channel runs
  int starts = 0;
  Bytes says;   // read from the front, one frame for each tick; silence once it is used up
  Bytes hears;  // all that has been written
  int refused_frames = 0;
};

// For use between ticks.
DspChannel& Dsp(int channel);

// Lets 10 ms pass so many times, each time until the engine has served all running channels.
void Tick(int ticks = 1);

// How often the media thread has allocated. Only a sanitizer can count that.
size_t MediaThreadAllocations();

}  // namespace test
