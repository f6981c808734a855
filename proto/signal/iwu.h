// What the DECT stack's interworking unit exchanges with call control and the messaging service
// (IWU_PRIMITIVE), and the reservation of a handset's link (LCE_PRIMITIVE). The handset's PP address is in
// the header's `Address`, unless a layout has addresses of its own.
#pragma once

#include "proto/dect_elements.h"
#include "proto/signal/identities.h"
#include "proto/signal/ids.h"

// clang-format off

// Calls. The payload of the first nine is a sequence of information elements.
inline constexpr SubEvent CC_SETUP_prim            = 0x80;
inline constexpr SubEvent CC_SETUP_ACK_prim        = 0x81;  // to the handset only
inline constexpr SubEvent CC_INFO_prim             = 0x82;
inline constexpr SubEvent CC_CALL_PROC_prim        = 0x83;  // to the handset only
inline constexpr SubEvent CC_ALERTING_prim         = 0x84;
inline constexpr SubEvent CC_CONNECT_prim          = 0x85;
inline constexpr SubEvent CC_CONNECT_ACK_prim      = 0x86;  // to the handset only
inline constexpr SubEvent CC_RELEASE_prim          = 0x87;  // from the stack, a RELEASE_REASON comes first
inline constexpr SubEvent CC_RELEASE_COM_prim      = 0x88;  // likewise
inline constexpr SubEvent CC_PP_CONNECT_req        = 0x90;  // CcJoinReq, once for each direction
inline constexpr SubEvent CC_TSI_CONNECT_req       = 0x91;  // CcJoinReq, at an application's request
inline constexpr SubEvent CC_CHIPERING_STATUS_prim = 0x92;  // to call control, a bare header: ciphering was rejected
inline constexpr SubEvent CC_MUTE_req              = 0x93;
inline constexpr SubEvent FAKE_SIGNAL              = 0xFE;  // a process to itself: let go of the call

// Messaging dialogues.
inline constexpr SubEvent SS_SETUP_prim            = 0xA0;
inline constexpr SubEvent SS_FACILITY_prim         = 0xA1;  // the payload is information elements
inline constexpr SubEvent SS_RELEASE_prim          = 0xA2;

// Connectionless messages: each ClmsReq is answered with one CLMS_cfm, a bare header.
inline constexpr SubEvent CLMS_ALL_req             = 0xB0;
inline constexpr SubEvent CLMS_HANDSET_req         = 0xB1;
inline constexpr SubEvent CLMS_GROUP_req           = 0xB2;
inline constexpr SubEvent CLMS_cfm                 = 0xB3;

// LCE_PRIMITIVE: between the SIP process and the IWU, by way of the SIP line application and call control.
inline constexpr SubEvent LCE_RESOURCE_RESERVE_req = 2;
inline constexpr SubEvent LCE_RESOURCE_RESERVE_cfm = 3;
inline constexpr SubEvent LCE_LINK_RELEASE_req     = 4;
inline constexpr SubEvent LCE_LINK_RELEASE_ind     = 5;  // a bare header: the reserved link was lost

// clang-format on

// Connects the voice path of one handset to another's.
struct CcJoinReq {
  SignalHeader header;
  Pmid from;
  Pmid to;
};
static_assert(sizeof(CcJoinReq) == 42);

struct CcMuteReq {
  static constexpr Event kEvent = IWU_PRIMITIVE;
  static constexpr SubEvent kSubEvent = CC_MUTE_req;

  SignalHeader header;
  Pmid line;
  uint8_t mute;
};
static_assert(sizeof(CcMuteReq) == 40);

struct SsSetupPrim {
  static constexpr Event kEvent = IWU_PRIMITIVE;
  static constexpr SubEvent kSubEvent = SS_SETUP_prim;

  SignalHeader header;
  uint8_t flag;
};
static_assert(sizeof(SsSetupPrim) == 37);

// Information elements follow, among them the RELEASE_REASON.
struct SsReleasePrim {
  static constexpr Event kEvent = IWU_PRIMITIVE;
  static constexpr SubEvent kSubEvent = SS_RELEASE_prim;

  SignalHeader header;
  uint8_t release_type;
};
static_assert(sizeof(SsReleasePrim) == 37);

// The data follow.
struct ClmsReq {
  static constexpr uint16_t kAllHandsets = 0xCFFF;
  static constexpr uint16_t kFirstGroup = 0xCC00;

  SignalHeader header;
  be16 address;  // kAllHandsets, a PPID, or kFirstGroup plus the group's number
  uint8_t repeat_count;
  uint8_t length;         // of the discriminator and the data
  uint8_t discriminator;  // 0x80 to 0x8F text, 0xD0 to 0xEF data
};
static_assert(sizeof(ClmsReq) == 41);

// The fourth byte of `Address` in the two requests for a link.
inline constexpr uint8_t kLceLinkForCall = 2;

// Pages the handset and keeps its link.
struct LceResourceReserveReq {
  static constexpr Event kEvent = LCE_PRIMITIVE;
  static constexpr SubEvent kSubEvent = LCE_RESOURCE_RESERVE_req;

  SignalHeader header;
  Spare<48> spare;
};
static_assert(sizeof(LceResourceReserveReq) == 84);

struct LceLinkReleaseReq {
  static constexpr Event kEvent = LCE_PRIMITIVE;
  static constexpr SubEvent kSubEvent = LCE_LINK_RELEASE_req;

  SignalHeader header;
  Spare<2> spare;
};
static_assert(sizeof(LceLinkReleaseReq) == 38);

// The payloads of LCE_RESOURCE_RESERVE_cfm.
inline constexpr Octets<3> kLinkReserved{0x13, 1, 0};
inline constexpr Octets<4> kLinkRefused{0x13, 0, 3, 0};
inline constexpr Octets<4> kLinkRefusedDetached{0x13, 0, 3, 1};

constexpr bool IsLinkRefused(ByteView cfm) {
  return cfm.size() >= 2 && cfm[0] == kLinkRefused[0] && cfm[1] == kLinkRefused[1];
}
constexpr bool IsLinkRefusedAsDetached(ByteView cfm) {
  return IsLinkRefused(cfm) && cfm.size() >= 4 && cfm[2] == kLinkRefused[2] && cfm[3] != 0;
}
