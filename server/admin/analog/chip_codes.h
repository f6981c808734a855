// From engineering units to the register codes of the analog card's voice chip.
#pragma once

#include "proto/analog_config.h"

namespace admin {

// Three bits of exponent e and five of mantissa m stand for the gain (32 + m) / 2^(e + 2).
uint8_t GainCode(int decibels);

// Converts all but `gain_tx` and `gain_rx`, whose codes come from the gains of system, card and user.
AbChannelConfig ToChipCodes(AbChannelConfig stored);

}  // namespace admin
