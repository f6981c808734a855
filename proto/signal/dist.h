// The permission requests that the relay process answers (DIST_PRIMITIVE).
#pragma once

#include "proto/signal/identities.h"
#include "proto/signal/ids.h"

// clang-format off
inline constexpr SubEvent DIST_CONNECTION_req = 0;
inline constexpr SubEvent DIST_CONNECTION_cfm = 1;
inline constexpr SubEvent DIST_ENDPOINT_req   = 2;
inline constexpr SubEvent DIST_ENDPOINT_cfm   = 3;
inline constexpr SubEvent DIST_LISTEN_ind     = 4;  // a bare header; understood by the link servers, sent by nobody
// clang-format on

struct DistRequester {
  ProcessId answer_to;
  Spare<3> spare;
  be32 context;
};

struct DistConnectionReq {
  static constexpr Event kEvent = DIST_PRIMITIVE;
  static constexpr SubEvent kSubEvent = DIST_CONNECTION_req;

  SignalHeader header;
  DistRequester requester;
  Pmid pmid;
  Spare<1> spare;
};
static_assert(sizeof(DistConnectionReq) == 48);

struct DistEndpointReq {
  static constexpr Event kEvent = DIST_PRIMITIVE;
  static constexpr SubEvent kSubEvent = DIST_ENDPOINT_req;

  SignalHeader header;
  DistRequester requester;
  be16 ppid;
  Spare<2> spare;
};
static_assert(sizeof(DistEndpointReq) == 48);

// DIST_CONNECTION_cfm and DIST_ENDPOINT_cfm.
struct DistCfm {
  SignalHeader header;
  be32 context;
  uint8_t granted;
  Spare<3> spare;
};
static_assert(sizeof(DistCfm) == 44);
