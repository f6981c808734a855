// What the rest of the server calls in call control and messaging.
#pragma once

#include "proto/signal/identities.h"

enum class RfpConnectionChange : uint8_t { kStarted = 1, kEnded = 2 };

// Makes the LED of a wired RFP flash while it carries connections.
void rfp_led_auto(RfpNo rfp, uint8_t channel, RfpConnectionChange change);
