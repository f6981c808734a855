// The primitives of the shelf link (MULTI_LINK_PRIMITIVE).
#pragma once

#include "proto/signal/ids.h"

// clang-format off
inline constexpr SubEvent LINK_POS_ind = 2;
inline constexpr SubEvent LINK_POS_req = 3;  // a bare header
inline constexpr SubEvent LINK_POS_cfm = 4;
// clang-format on

// LINK_POS_ind and LINK_POS_cfm: a shelf's place in the chain.
struct LinkPosition {
  SignalHeader header;
  uint8_t shelf;  // kUnknownShelf in an answer that was asked for too early
  uint8_t last_in_link;
};
static_assert(sizeof(LinkPosition) == 38);
