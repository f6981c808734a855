// RESOLVER_PRIMITIVE: host-name and SRV questions to the resolver process, and its answers.
#pragma once

#include "proto/signal/ids.h"

// clang-format off
inline constexpr SubEvent RESOLVE_ADDRESS_req = 1;
inline constexpr SubEvent RESOLVE_ADDRESS_cfm = 2;
inline constexpr SubEvent RESOLVE_SRV_req     = 3;
inline constexpr SubEvent RESOLVE_SRV_cfm     = 4;
// clang-format on

inline constexpr size_t kMaxResolverName = 127;

// The host name follows, with its NUL.
struct ResolveAddressReq {
  static constexpr Event kEvent = RESOLVER_PRIMITIVE;
  static constexpr SubEvent kSubEvent = RESOLVE_ADDRESS_req;

  SignalHeader header;
  ProcessId answer_to;
  Spare<3> spare;
  be32 context;
};
static_assert(sizeof(ResolveAddressReq) == 44);

struct ResolveSrvReq {
  static constexpr Event kEvent = RESOLVER_PRIMITIVE;
  static constexpr SubEvent kSubEvent = RESOLVE_SRV_req;

  SignalHeader header;
  ProcessId answer_to;
  Spare<3> spare;
  be32 context;
  FixedText<32> service;
  FixedText<32> protocol;
  FixedText<128> domain;  // when it begins with "_" it is the whole SRV name
};
static_assert(sizeof(ResolveSrvReq) == 236);

// Any other status is a result of getaddrinfo.
inline constexpr int32_t kResolved = 0;
inline constexpr int32_t kResolveFailed = 4;

// RESOLVE_ADDRESS_cfm, followed by `count` SockAddr, and RESOLVE_SRV_cfm, followed by as many SrvEntry.
// The entries are filled in only on success.
struct ResolveCfm {
  SignalHeader header;
  signed_be32 status;
  be32 context;
  be32 count;
};
static_assert(sizeof(ResolveCfm) == 48);

struct SrvEntry {
  be32 priority;
  be32 weight;
  be16 port;
  FixedText<128> target;
  Spare<2> spare;
};
static_assert(sizeof(SrvEntry) == 140);
