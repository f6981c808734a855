// APP_CC_ANALOG_PRIMITIVE between the analog line application and the analog line card's interface. A
// command carries the call's PP address in the header's `Address` and goes to the card by `DstShelfNo` and
// `DstCardNo`; an indication from the card names its line by the port key and leaves the PPID 0.
#pragma once

#include "proto/signal/identities.h"
#include "proto/signal/ids.h"
#include "proto/subscriber.h"

// clang-format off
// From the card.
inline constexpr SubEvent CC_RINGING          = 1;   // one octet: 1 a ringing burst began, 0 it ended
inline constexpr SubEvent CC_CLIP             = 2;   // an FSK caller-identity message, or one DTMF character
inline constexpr SubEvent CC_CPT_DETECT       = 3;   // dial tone
inline constexpr SubEvent CC_ON_HOOK          = 4;   // the far end has released
inline constexpr SubEvent CC_HOOK_STATE_CFM   = 15;  // two octets: hook state asked for, and the real one

// To the card.
inline constexpr SubEvent CC_LINE_RELEASE_REQ = 4;   // on-hook
inline constexpr SubEvent CC_LINE_SEIZE_REQ   = 5;   // off-hook
inline constexpr SubEvent CC_DTMF_SEND_REQ    = 6;   // the digits
inline constexpr SubEvent CC_DTMF_DIAL_REQ    = 7;   // the outgoing line prefix, before a second dial tone
inline constexpr SubEvent CC_LED_REQ          = 9;   // AnalogLedReq
inline constexpr SubEvent CC_TEST_MODE_REQ    = 12;  // one octet: 1 detect dial tone, 2 busy tone, other ends
// clang-format on

// What follows is the subevent's data.
struct AnalogLineSignal {
  static constexpr Event kEvent = APP_CC_ANALOG_PRIMITIVE;

  SignalHeader header;
  be32 port;  // AnalogPortKey
  be16 ppid;
};
static_assert(sizeof(AnalogLineSignal) == 42);

struct AnalogLedReq {
  static constexpr Event kEvent = APP_CC_ANALOG_PRIMITIVE;
  static constexpr SubEvent kSubEvent = CC_LED_REQ;
  enum Led : uint8_t { kRinging = 0, kLineBusy = 1 };

  SignalHeader header;
  be32 port;
  be16 ppid;
  uint8_t led;
  uint8_t value;  // ringing 0 off, 1 on; line busy 1 free, 2 in use
};
static_assert(sizeof(AnalogLedReq) == 44);
