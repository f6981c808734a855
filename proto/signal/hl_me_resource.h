// How a line application gets a media channel for a handset from HL_ME (HL_ME_PRIMITIVE). The channel is
// given back with MR_RELEASE_req, to the media-resource manager and then to HL_ME.
#pragma once

#include "proto/signal/media_resource.h"

// clang-format off
inline constexpr SubEvent HL_ME_RESOURCE_ALLOCATE_req = 64;
inline constexpr SubEvent HL_ME_RESOURCE_ALLOCATE_cfm = 65;
inline constexpr SubEvent HL_ME_PP_FOUND_ind          = 69;
// clang-format on

// The handset's PMID is in the header's `TracePmid`.
struct HlMeResourceAllocateReq {
  static constexpr Event kEvent = HL_ME_PRIMITIVE;
  static constexpr SubEvent kSubEvent = HL_ME_RESOURCE_ALLOCATE_req;

  SignalHeader header;
  Spare<4> spare1;
  ProcessId answer_to;
  Spare<3> spare2;
  be16 ppid;
  Spare<2> spare3;
  be32 codecs;
  MrTurnRecord turn;
  FixedText<128> cname;
  be32 location;
  uint8_t bandwidth_management;
  Spare<3> spare4;
  be32 tos;
  be32 vlan_cos;
  uint8_t direction;  // 1: the handset calls
  Spare<3> spare5;
};
static_assert(sizeof(HlMeResourceAllocateReq) == 512);

// The handset's PP address is in the header's `Address`.
struct HlMeResourceAllocateCfm {
  static constexpr Event kEvent = HL_ME_PRIMITIVE;
  static constexpr SubEvent kSubEvent = HL_ME_RESOURCE_ALLOCATE_cfm;

  SignalHeader header;
  be16 ppid;
  Spare<2> spare;
  be32 status;  // 0: a channel was allocated
  be32 lid;
  be32 codecs;
  be32 backplane_address;
};
static_assert(sizeof(HlMeResourceAllocateCfm) == 56);

// To the SIP process: the handset has answered its paging.
struct HlMePpFoundInd {
  static constexpr Event kEvent = HL_ME_PRIMITIVE;
  static constexpr SubEvent kSubEvent = HL_ME_PP_FOUND_ind;

  SignalHeader header;
  be16 ppid;
  Spare<2> spare;
  std::array<SockAddr, 2> addresses;  // of its base station, and that one's subnet
};
static_assert(sizeof(HlMePpFoundInd) == 96);
