// The board's hardware watchdog, which resets the board when the event loop has stopped turning.
#pragma once

#include "lib/platform/device.h"
#include "lib/qsf/timer.h"

class Watchdog {
 public:
  // On a machine without one this is logged, and nothing more happens.
  void Start();

  // Only an orderly stop disarms it: after a crash the reset comes.
  void Stop();

 private:
  void Feed();

  platform::Device device_;
  Timer timer_;
};
