// APP_SS_PRIMITIVE: what the messaging service and its ports say to each other. The handset's PP address is
// in the header's `Address`.
#pragma once

#include "proto/signal/ids.h"

// clang-format off
inline constexpr SubEvent MSF_SETUP_ind     = 0x24;
inline constexpr SubEvent MSF_KEYPAD_ind    = 0x25;
inline constexpr SubEvent MSF_RELEASE_ind   = 0x26;
inline constexpr SubEvent MSF_ASCII_STR_cfm = 0x41;
// clang-format on

// To call control, a bare header: the handset's call must make way for a message.
inline constexpr SubEvent SS_DESTROY_VOICE_CALL = 0x28;

// The text that was entered follows, with its NUL.
struct MsfAsciiStrCfm {
  static constexpr Event kEvent = APP_SS_PRIMITIVE;
  static constexpr SubEvent kSubEvent = MSF_ASCII_STR_cfm;

  SignalHeader header;
  Spare<68> spare1;
  uint8_t status;
  Spare<3> spare2;
};
static_assert(sizeof(MsfAsciiStrCfm) == 108);
