// APP_SS_PRIMITIVE: what the messaging service and its ports say to each other. The handset's PP address is
// in the header's `Address`.
#pragma once

#include "proto/signal/ids.h"

// clang-format off
inline constexpr SubEvent MSF_SETUP_ind     = 0x24;
inline constexpr SubEvent MSF_KEYPAD_ind    = 0x25;
inline constexpr SubEvent MSF_RELEASE_ind   = 0x26;
inline constexpr SubEvent MSF_ASCII_STR_cfm = 0x41;
inline constexpr SubEvent MSF_MWI_req                    = 0x60;
inline constexpr SubEvent MSF_NG_PRESENCE_ind            = 0x63;
inline constexpr SubEvent MSF_NG_PRESENCE_req            = 0x65;
inline constexpr SubEvent MSF_NG_EMERGENCY_DIAL_MASK_req = 0x67;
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

// To a messaging port: the port's own id, and the handset user's SIP user name (the local number for the
// phonebook).
struct MsfReleaseInd {
  static constexpr Event kEvent = APP_SS_PRIMITIVE;
  static constexpr SubEvent kSubEvent = MSF_RELEASE_ind;

  SignalHeader header;
  uint8_t port;
  Spare<3> spare1;
  FixedText<64> name;
  uint8_t reason;
  Spare<3> spare2;
};
static_assert(sizeof(MsfReleaseInd) == 108);

struct MsfMwiReq {
  static constexpr Event kEvent = APP_SS_PRIMITIVE;
  static constexpr SubEvent kSubEvent = MSF_MWI_req;

  SignalHeader header;
  Spare<68> spare;
  be32 count;
};
static_assert(sizeof(MsfMwiReq) == 108);

struct MsfNgPresenceReq {
  static constexpr Event kEvent = APP_SS_PRIMITIVE;
  static constexpr SubEvent kSubEvent = MSF_NG_PRESENCE_req;

  enum Mode : uint32_t { kManual = 1, kAutomatic = 2 };

  SignalHeader header;
  Spare<68> spare;
  be32 mode;
  be32 presence;
};
static_assert(sizeof(MsfNgPresenceReq) == 112);

// The mask follows, with its NUL.
struct MsfNgEmergencyDialMaskReq {
  static constexpr Event kEvent = APP_SS_PRIMITIVE;
  static constexpr SubEvent kSubEvent = MSF_NG_EMERGENCY_DIAL_MASK_req;

  SignalHeader header;
  Spare<68> spare;
};
static_assert(sizeof(MsfNgEmergencyDialMaskReq) == 104);
