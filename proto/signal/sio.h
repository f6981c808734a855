// What the serial messaging interface and the EMD service tell each other (SIO_PRIMITIVE).
#pragma once

#include "proto/signal/ids.h"

// clang-format off
inline constexpr SubEvent SIO_LINK_STARTED_ind = 34;  // a bare header: the password is wanted
inline constexpr SubEvent SIO_PASSWORD_req     = 35;
inline constexpr SubEvent SIO_CONNECTION_ind   = 36;
inline constexpr SubEvent SIO_ROUTING_ind      = 0x21;  // SCM_PRIMITIVE: the origin that qif_sio gives its signals
// clang-format on

struct SioPasswordReq {
  static constexpr Event kEvent = SIO_PRIMITIVE;
  static constexpr SubEvent kSubEvent = SIO_PASSWORD_req;

  SignalHeader header;
  FixedText<32> password;
};
static_assert(sizeof(SioPasswordReq) == 68);

struct SioConnectionInd {
  static constexpr Event kEvent = SIO_PRIMITIVE;
  static constexpr SubEvent kSubEvent = SIO_CONNECTION_ind;

  SignalHeader header;
  uint8_t active;
};
static_assert(sizeof(SioConnectionInd) == 37);

// What qif_sio names as the origin of the messages it passes on.
struct SioRoutingInd {
  static constexpr Event kEvent = SCM_PRIMITIVE;
  static constexpr SubEvent kSubEvent = SIO_ROUTING_ind;

  SignalHeader header;
  uint8_t process;
  Spare<1> spare;
  uint8_t card_type;
  uint8_t card;
  uint8_t port;
};
static_assert(sizeof(SioRoutingInd) == 41);
