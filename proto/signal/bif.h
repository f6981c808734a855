// The primitives of the line-RFP link server (BIF_PRIMITIVE).
#pragma once

#include "proto/signal/ids.h"

// clang-format off
inline constexpr SubEvent BIF_READY_ind     = 0;  // a bare header: the link of the shelf's first RFP runs
inline constexpr SubEvent BIF_2G4_RADIO_ind = 8;  // a bare header: a 2.4 GHz base station has come up
// clang-format on
