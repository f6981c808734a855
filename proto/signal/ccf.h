// What the DECT stack and the link servers of both kinds of base station say to each other: the MAC layer's
// primitives (CCF_PRIMITIVE), voice paths and radio settings (CCF_LLME_PRIMITIVE), and the state of the
// links.
#pragma once

#include "lib/qsockaddr/sockaddr.h"
#include "proto/signal/identities.h"
#include "proto/signal/ids.h"

// --- CCF_PRIMITIVE, to and from Lc: a header whose `Address` is a MacAddress, then the primitive's data.

// clang-format off
inline constexpr SubEvent CCF_CON_ind           = 2;   // the data begins with the handset's PMID
inline constexpr SubEvent CCF_CON_res           = 3;
inline constexpr SubEvent CCF_CO_DATA_req       = 4;
inline constexpr SubEvent CCF_CO_DATA_ind       = 6;
inline constexpr SubEvent CCF_CO_DTR_ind        = 10;  // ready to transmit
inline constexpr SubEvent CCF_DIS_req           = 12;  // no CCF_DIS_ind follows
inline constexpr SubEvent CCF_DIS_ind           = 14;
inline constexpr SubEvent CCF_PAGE_req          = 24;  // to all base stations; 5 octets
inline constexpr SubEvent CCF_ENC_KEY_req       = 28;
inline constexpr SubEvent CCF_ENC_EKS_ind       = 34;
inline constexpr SubEvent CCF_LONGBROADCAST_req = 35;  // to all base stations
// clang-format on

// One connection of one base station.
struct MacAddress {
  RfpNo rfp;
  uint16_t mcei;

  static constexpr MacAddress FromWord(uint32_t word) {
    return {static_cast<RfpNo>(word >> 16), static_cast<uint16_t>(word)};
  }
  constexpr uint32_t word() const { return uint32_t{rfp} << 16 | mcei; }
  bool operator==(const MacAddress&) const = default;
};

// --- CCF_LLME_PRIMITIVE, to and from HL_ME. A confirm has the `Address` of its request.

// clang-format off
inline constexpr SubEvent CCF_ME_UPLANE_req          = 0;
inline constexpr SubEvent CCF_ME_UPLANE_CONNECT_req  = 1;
inline constexpr SubEvent CCF_ME_UPLANE_RELEASE_req  = 2;
inline constexpr SubEvent CCF_ME_RF_CONFIG_req       = 12;
inline constexpr SubEvent CCF_ME_WIRED_ONLY_req      = 21;  // means nothing to an IP base station
inline constexpr SubEvent CCF_ME_UPLANE_RTP_DATA_req = 83;
inline constexpr SubEvent CCF_ME_UPLANE_RTP_DATA_cfm = 84;
inline constexpr SubEvent CCF_ME_UPLANE_CONNECT_cfm  = 85;
inline constexpr SubEvent CCF_ME_UPLANE_cfm          = 87;
// clang-format on

// A voice path. Its number is that of its connection.
struct UplaneId {
  be16 rfp;
  uint8_t uplane;
  Spare<1> spare;
};

// CCF_ME_UPLANE_req, CCF_ME_UPLANE_RELEASE_req, CCF_ME_UPLANE_RTP_DATA_req and CCF_ME_UPLANE_CONNECT_cfm.
struct CcfMeUplane {
  SignalHeader header;
  UplaneId id;
};
static_assert(sizeof(CcfMeUplane) == 40);

// Not sent when the base station refuses.
struct CcfMeUplaneCfm {
  static constexpr Event kEvent = CCF_LLME_PRIMITIVE;
  static constexpr SubEvent kSubEvent = CCF_ME_UPLANE_cfm;

  SignalHeader header;
  UplaneId id;
  SockAddr address;  // where the base station takes RTP
};
static_assert(sizeof(CcfMeUplaneCfm) == 68);

// Where an RTP stream stands, for another base station to carry on from.
struct UplaneRtpState {
  signed_be32 ts_offset;
  be32 send_roc;
  be32 recv_roc;
};

// Keys are an SRTP master key and its salt, named as the base station sees them.
struct CcfMeUplaneConnectReq {
  static constexpr Event kEvent = CCF_LLME_PRIMITIVE;
  static constexpr SubEvent kSubEvent = CCF_ME_UPLANE_CONNECT_req;

  SignalHeader header;
  UplaneId id;
  SockAddr address;  // of the RTP peer
  UplaneRtpState rtp;
  Octets<30> send_key;
  Octets<30> recv_key;
};
static_assert(sizeof(CcfMeUplaneConnectReq) == 140);

struct CcfMeUplaneRtpDataCfm {
  static constexpr Event kEvent = CCF_LLME_PRIMITIVE;
  static constexpr SubEvent kSubEvent = CCF_ME_UPLANE_RTP_DATA_cfm;

  SignalHeader header;
  UplaneId id;
  UplaneRtpState rtp;
};
static_assert(sizeof(CcfMeUplaneRtpDataCfm) == 52);

// To all base stations.
struct CcfMeRfConfigReq {
  static constexpr Event kEvent = CCF_LLME_PRIMITIVE;
  static constexpr SubEvent kSubEvent = CCF_ME_RF_CONFIG_req;

  SignalHeader header;
  be16 higher_layer_capabilities;
  be16 carrier_mask;
  Ari ari;
  uint8_t global_tx_power;  // 0: each base station has its own
};
static_assert(sizeof(CcfMeRfConfigReq) == 46);

// --- HL_ME_PRIMITIVE, to HL_ME. For a wired base station only the number is filled in.

// clang-format off
inline constexpr SubEvent HL_ME_RFP_LINK_UP   = 80;
inline constexpr SubEvent HL_ME_RFP_LINK_DOWN = 81;
// clang-format on

struct HlMeRfpLinkUp {
  static constexpr Event kEvent = HL_ME_PRIMITIVE;
  static constexpr SubEvent kSubEvent = HL_ME_RFP_LINK_UP;

  SignalHeader header;
  be16 rfp;
  uint8_t rpn;
  Spare<1> spare;
  SockAddr peer;
  SockAddr subnet;
  be32 cluster;
};
static_assert(sizeof(HlMeRfpLinkUp) == 100);

// All the base station's connections are gone with it.
struct HlMeRfpLinkDown {
  static constexpr Event kEvent = HL_ME_PRIMITIVE;
  static constexpr SubEvent kSubEvent = HL_ME_RFP_LINK_DOWN;

  SignalHeader header;
  be16 rfp;
  Spare<2> spare;
};
static_assert(sizeof(HlMeRfpLinkDown) == 40);
