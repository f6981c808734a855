// The primitives by which channels and RTP sessions are had from the media-resource manager
// (MEDIA_RESOURCE_MANAGE_PRIMITIVE). Those for its upkeep are in mr_maintenance.h and mr_statistics.h.
#pragma once

#include "lib/qsockaddr/sockaddr.h"
#include "proto/signal/ids.h"

// clang-format off
inline constexpr SubEvent MR_ALLOCATE_req     = 16;
inline constexpr SubEvent MR_ALLOCATE_cfm     = 17;
inline constexpr SubEvent MR_RELEASE_req      = 18;
inline constexpr SubEvent MR_CONFIG_req       = 20;
inline constexpr SubEvent MR_CONFIG_cfm       = 21;
inline constexpr SubEvent MR_DTMF_req         = 30;
inline constexpr SubEvent MR_CHANNEL_LOST_ind = 31;
inline constexpr SubEvent MR_RTP_STATUS_ind   = 43;
inline constexpr SubEvent MR_SESSION_NEW_req  = 47;
inline constexpr SubEvent MR_SESSION_NEW_cfm  = 48;
inline constexpr SubEvent MR_SESSION_FREE_req = 49;
inline constexpr SubEvent MR_SESSION_FREE_cfm = 50;
inline constexpr SubEvent MR_COMPLETE_req     = 53;
inline constexpr SubEvent MR_COMPLETE_cfm     = 54;
inline constexpr SubEvent MR_SUOTA_CONFIG_req = 57;
inline constexpr SubEvent MR_SUOTA_CONFIG_cfm = 58;
inline constexpr SubEvent MR_SUOTA_STATUS_ind = 59;
// clang-format on

// A channel: the media resource's number times kChannelsPerMediaResource, plus a slot.
using MrLid = uint32_t;
inline constexpr MrLid kNoMrLid = 0xFFFFFFFF;
inline constexpr uint32_t kMaxMediaResources = 64;
inline constexpr uint32_t kChannelsPerMediaResource = 32;
inline constexpr MrLid kMrLidCount = kMaxMediaResources * kChannelsPerMediaResource;

// The numbers of the protocol's MediaStatus, Location and Federation.
enum MrStatus : uint8_t {
  kMrSuccess,
  kMrNoChannels,
  kMrCodecUnavailable,
  kMrInvalidArgument,
  kMrNoBandwidth,
  kMrConnectivityFailed,
  kMrTimeout,
  kMrUnknownError,
};
enum MrLocation : uint8_t { kMrLocationUnknown, kMrLocationInternet, kMrLocationIntranet };
enum MrFederation : uint8_t { kMrFederationNone, kMrFederationEnterprise, kMrFederationPublic };

using be_double = boost::endian::big_float64_t;
using MrSrtpKey = Octets<30>;  // master key and salt

struct MrIceCandidate {
  enum Transport : uint8_t { kUdp, kTcp };
  enum Type : uint8_t { kHost, kServerReflexive, kPeerReflexive, kRelay };
  enum TcpType : uint8_t { kPassive, kActive, kSimultaneousOpen };

  FixedText<32> foundation;
  be32 component;  // 1 RTP, 2 RTCP
  be32 transport;
  be32 priority;
  SockAddr address;
  be32 type;
  SockAddr related_address;
  be32 tcptype;
};
static_assert(sizeof(MrIceCandidate) == 108);

struct MrIceInfo {
  uint8_t enabled;
  Spare<3> spare1;
  be32 compat_mode;  // 0 RFC 5245, 1 Lync
  uint8_t rfc3489;
  Spare<3> spare2;
  be32 candidate_count;
  std::array<MrIceCandidate, 30> candidates;
  FixedText<64> ufrag;
  FixedText<64> pwd;
};
static_assert(sizeof(MrIceInfo) == 3384);

using MrCandidatePair = std::array<MrIceCandidate, 2>;  // of components 1 and 2

struct MrTurnRecord {
  SockAddr server;
  SockAddr second_server;  // the TCP relay of a Lync edge server
  FixedText<128> username;
  FixedText<128> password;
};
static_assert(sizeof(MrTurnRecord) == 312);

struct MrAllocateReq {
  static constexpr Event kEvent = MEDIA_RESOURCE_MANAGE_PRIMITIVE;
  static constexpr SubEvent kSubEvent = MR_ALLOCATE_req;

  SignalHeader header;
  be32 context;
  SockAddr rfp_address;
  Spare<4> spare1;
  MrSrtpKey rfp_send_key;
  MrSrtpKey rfp_recv_key;
  be32 codecs;
  MrTurnRecord turn;
  FixedText<128> cname;
  be32 self_location;
  uint8_t bandwidth_management;
  Spare<3> spare2;
  be32 tos;
  be32 vlan_cos;
  int8_t rx_gain;
  uint8_t direction;
  Spare<2> spare3;
};
static_assert(sizeof(MrAllocateReq) == 596);

// Every request gets exactly one, also when the media resource is lost meanwhile.
struct MrAllocateCfm {
  static constexpr Event kEvent = MEDIA_RESOURCE_MANAGE_PRIMITIVE;
  static constexpr SubEvent kSubEvent = MR_ALLOCATE_cfm;

  SignalHeader header;
  be32 context;
  be32 status;
  be32 lid;
  be32 codecs;
  SockAddr rtp_address;    // media resources leave it empty: MrSessionNewCfm has the address
  be32 backplane_address;  // shelf << 24 | card << 16 | the card's own channel number
};
static_assert(sizeof(MrAllocateCfm) == 84);

struct MrReleaseReq {
  static constexpr Event kEvent = MEDIA_RESOURCE_MANAGE_PRIMITIVE;
  static constexpr SubEvent kSubEvent = MR_RELEASE_req;

  SignalHeader header;
  be32 context;
  be32 lid;
};
static_assert(sizeof(MrReleaseReq) == 44);

struct MrChannelLostInd {
  static constexpr Event kEvent = MEDIA_RESOURCE_MANAGE_PRIMITIVE;
  static constexpr SubEvent kSubEvent = MR_CHANNEL_LOST_ind;

  SignalHeader header;
  be32 lid;
  Spare<4> spare;
};
static_assert(sizeof(MrChannelLostInd) == 44);

// The originator of a session-new, config or complete request becomes the channel's owner, and gets the
// confirmations with the context that it gave last.
struct MrSessionNewReq {
  static constexpr Event kEvent = MEDIA_RESOURCE_MANAGE_PRIMITIVE;
  static constexpr SubEvent kSubEvent = MR_SESSION_NEW_req;

  SignalHeader header;
  be32 context;
  be32 lid;
  be32 session;
  MrIceInfo ice;
  be32 remote_location;
  be32 federation;
};
static_assert(sizeof(MrSessionNewReq) == 3440);

struct MrSessionNewCfm {
  static constexpr Event kEvent = MEDIA_RESOURCE_MANAGE_PRIMITIVE;
  static constexpr SubEvent kSubEvent = MR_SESSION_NEW_cfm;

  SignalHeader header;
  be32 context;
  be32 session;
  be32 status;
  MrIceInfo ice;  // of the media resource's side
};
static_assert(sizeof(MrSessionNewCfm) == 3432);

struct MrRtpMapEntry {
  be32 codec;
  uint8_t payload_type;
  Spare<3> spare;
};

struct MrConfigReq {
  static constexpr Event kEvent = MEDIA_RESOURCE_MANAGE_PRIMITIVE;
  static constexpr SubEvent kSubEvent = MR_CONFIG_req;

  SignalHeader header;
  be32 context;
  be32 lid;
  be32 session;
  be32 peer_id;
  be32 ptime;
  be32 send_codec;
  uint8_t enable_in;
  uint8_t enable_out;
  uint8_t play_moh;
  uint8_t early;
  uint8_t dtmf_payload_type;
  Spare<3> spare1;
  std::array<MrRtpMapEntry, 8> rtp_map;
  uint8_t srtp;
  MrSrtpKey send_key;
  MrSrtpKey recv_key;
  Octets<4> recv_mki;
  Octets<4> send_mki;
  Spare<3> spare2;
  be32 send_mki_length;
  be32 recv_mki_length;
  uint8_t scalable_srtp;
  Spare<3> spare3;
  MrIceInfo ice;  // of the remote side
  be32 remote_location;
  be32 federation;
};
static_assert(sizeof(MrConfigReq) == 3608);

struct MrConfigCfm {
  static constexpr Event kEvent = MEDIA_RESOURCE_MANAGE_PRIMITIVE;
  static constexpr SubEvent kSubEvent = MR_CONFIG_cfm;

  SignalHeader header;
  be32 context;
};
static_assert(sizeof(MrConfigCfm) == 40);

struct MrCompleteReq {
  static constexpr Event kEvent = MEDIA_RESOURCE_MANAGE_PRIMITIVE;
  static constexpr SubEvent kSubEvent = MR_COMPLETE_req;

  SignalHeader header;
  be32 context;
  be32 lid;
  be32 session;
  be32 peer_id;
  MrCandidatePair local;
  MrCandidatePair remote;
};
static_assert(sizeof(MrCompleteReq) == 484);

struct MrCompleteCfm {
  static constexpr Event kEvent = MEDIA_RESOURCE_MANAGE_PRIMITIVE;
  static constexpr SubEvent kSubEvent = MR_COMPLETE_cfm;

  SignalHeader header;
  be32 context;
  be32 session;
  be32 status;
  MrCandidatePair local;
  MrCandidatePair remote;
};
static_assert(sizeof(MrCompleteCfm) == 480);

struct MrSessionFreeReq {
  static constexpr Event kEvent = MEDIA_RESOURCE_MANAGE_PRIMITIVE;
  static constexpr SubEvent kSubEvent = MR_SESSION_FREE_req;

  SignalHeader header;
  be32 context;
  be32 lid;
  be32 session;
};
static_assert(sizeof(MrSessionFreeReq) == 48);

struct MrRtcpCommon {
  be32 ssrc;
  be32 codec;
  uint8_t payload_type;
  Spare<3> spare;
  be32 rate;
  be32 packets;
  be32 lost;
  be_double lost_rate;
  be_double lost_rate_max;
  be32 jitter;
  be32 jitter_max;
};

struct MrRtcpStatistics {
  MrRtcpCommon incoming;
  be_double jitter_sd;
  be32 burst_loss_duration;
  Spare<4> spare1;
  be_double burst_loss_density;
  be32 gap_loss_duration;
  Spare<4> spare2;
  be_double gap_loss_density;

  MrRtcpCommon outgoing;
  be32 roundtrip;  // milliseconds
  be32 roundtrip_max;
};
static_assert(sizeof(MrRtcpStatistics) == 144);

// Always to the SIP process. Every request gets one, with zero statistics when its channel is gone.
struct MrSessionFreeCfm {
  static constexpr Event kEvent = MEDIA_RESOURCE_MANAGE_PRIMITIVE;
  static constexpr SubEvent kSubEvent = MR_SESSION_FREE_cfm;

  SignalHeader header;
  be32 context;
  be32 session;
  Spare<4> spare;
  MrRtcpStatistics statistics;
};
static_assert(sizeof(MrSessionFreeCfm) == 192);

struct MrDtmfReq {
  static constexpr Event kEvent = MEDIA_RESOURCE_MANAGE_PRIMITIVE;
  static constexpr SubEvent kSubEvent = MR_DTMF_req;

  SignalHeader header;
  be32 lid;
  be32 duration;  // milliseconds
  uint8_t key;    // the keypad character
  Spare<3> spare;
};
static_assert(sizeof(MrDtmfReq) == 48);

struct MrRtpStatusInd {
  static constexpr Event kEvent = MEDIA_RESOURCE_MANAGE_PRIMITIVE;
  static constexpr SubEvent kSubEvent = MR_RTP_STATUS_ind;

  SignalHeader header;
  be32 context;
  be32 session;
  be32 status;  // 0: RTP is synchronised
};
static_assert(sizeof(MrRtpStatusInd) == 48);

// For a handset firmware download the low half of the context is the PPID, and what comes back carries the
// handset's PMID in `TracePmid` and `Address`. The image's path follows, with its NUL.
struct MrSuotaConfigReq {
  static constexpr Event kEvent = MEDIA_RESOURCE_MANAGE_PRIMITIVE;
  static constexpr SubEvent kSubEvent = MR_SUOTA_CONFIG_req;

  SignalHeader header;
  be32 context;
  be32 lid;
  be32 payload_size;
  be32 sliding_window_size;
  be16 http_port;
};
static_assert(sizeof(MrSuotaConfigReq) == 54);

struct MrSuotaConfigCfm {
  static constexpr Event kEvent = MEDIA_RESOURCE_MANAGE_PRIMITIVE;
  static constexpr SubEvent kSubEvent = MR_SUOTA_CONFIG_cfm;

  SignalHeader header;
  be32 context;
};
static_assert(sizeof(MrSuotaConfigCfm) == 40);

// A text for the log follows, with its NUL.
struct MrSuotaStatusInd {
  static constexpr Event kEvent = MEDIA_RESOURCE_MANAGE_PRIMITIVE;
  static constexpr SubEvent kSubEvent = MR_SUOTA_STATUS_ind;

  enum Status : uint8_t { kIdle, kDownloadOk, kDownloadFailed, kUpdating, kUpdateOk, kUpdateFailed };

  SignalHeader header;
  be32 context;
  be32 status;
  be32 percent;
};
static_assert(sizeof(MrSuotaStatusInd) == 48);
