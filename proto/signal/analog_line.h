// The signals between the analog line application and an analog card's interface process
// (APP_CC_ANALOG_PRIMITIVE): a line's port, then what the card's driver says of it or is told.
#pragma once

#include "proto/signal/identities.h"
#include "proto/signal/ids.h"
#include "proto/subscriber.h"

// The data follow.
struct AnalogLineSignal {
  static constexpr Event kEvent = APP_CC_ANALOG_PRIMITIVE;

  SignalHeader header;
  be32 port;  // an AnalogPortKey; the card's line is its low byte
  be16 spare;
};
static_assert(sizeof(AnalogLineSignal) == 42);
