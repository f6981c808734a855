// What the higher-layer management entity asks of the voice switch, qif_tsi, by way of QAP_IF_TSI_PROCESS_ID
// (MEDIA_RESOURCE_MANAGE_PRIMITIVE). A handset is on a channel of a wired RFP or, when the RFP number is not
// that of a wired one, on the media-resource channel that serves its IP RFP.
#pragma once

#include "proto/signal/identities.h"
#include "proto/signal/ids.h"

// clang-format off
inline constexpr SubEvent MR_START_HANDOVER_req = 24;
inline constexpr SubEvent MR_START_HANDOVER_cfm = 25;
inline constexpr SubEvent MR_END_HANDOVER_req   = 26;
inline constexpr SubEvent TSI_MUTE_PP_req       = 103;
inline constexpr SubEvent TSI_MUTE_CHANNEL_req  = 104;
inline constexpr SubEvent TSI_PP2PP_req         = 105;
inline constexpr SubEvent TSI_LISTEN_IN_req     = 106;
inline constexpr SubEvent TSI_SWITCH_req        = 107;
// clang-format on

// A card's channel by its place on the backplane: shelf << 24 | card << 16 | channel. Card 0 is the CPU
// board.
using TsiLid = uint32_t;
inline constexpr TsiLid kNoTsiLid = 0xFFFFFFFF;

constexpr TsiLid MakeTsiLid(uint8_t shelf, uint8_t card, uint16_t channel) {
  return TsiLid{shelf} << 24 | TsiLid{card} << 16 | channel;
}

struct MrStartHandoverReq {
  static constexpr Event kEvent = MEDIA_RESOURCE_MANAGE_PRIMITIVE;
  static constexpr SubEvent kSubEvent = MR_START_HANDOVER_req;

  SignalHeader header;
  std::array<be32, 2> context;  // comes back in the confirmation
  be32 type;                    // TSI_HANDOVER_W2W and so on, of proto/device/tsi.h
  be16 ppid;
  be16 rfp;
  uint8_t channel;
  Spare<3> spare1;
  be32 lid;
  be16 next_rfp;
  uint8_t next_channel;
  Spare<1> spare2;
  be32 next_lid;
};
static_assert(sizeof(MrStartHandoverReq) == 68);

struct MrStartHandoverCfm {
  static constexpr Event kEvent = MEDIA_RESOURCE_MANAGE_PRIMITIVE;
  static constexpr SubEvent kSubEvent = MR_START_HANDOVER_cfm;

  SignalHeader header;
  std::array<be32, 2> context;
  uint8_t started;  // 1: a detector watches the next channel
  Spare<3> spare;
};
static_assert(sizeof(MrStartHandoverCfm) == 48);

struct MrEndHandoverReq {
  static constexpr Event kEvent = MEDIA_RESOURCE_MANAGE_PRIMITIVE;
  static constexpr SubEvent kSubEvent = MR_END_HANDOVER_req;

  SignalHeader header;
  be16 ppid;
  be16 next_rfp;
  uint8_t next_channel;
  Spare<3> spare;
  be32 next_lid;
  uint8_t proceed;  // 0: the handset stays where it was
};
static_assert(sizeof(MrEndHandoverReq) == 49);

struct TsiMutePpReq {
  static constexpr Event kEvent = MEDIA_RESOURCE_MANAGE_PRIMITIVE;
  static constexpr SubEvent kSubEvent = TSI_MUTE_PP_req;

  SignalHeader header;
  be16 ppid;
  be16 rfp;
  uint8_t channel;
  be32 lid;
  uint8_t clear;  // the call is over: forget the handset's slots and partners
};
static_assert(sizeof(TsiMutePpReq) == 46);

struct TsiMuteChannelReq {
  static constexpr Event kEvent = MEDIA_RESOURCE_MANAGE_PRIMITIVE;
  static constexpr SubEvent kSubEvent = TSI_MUTE_CHANNEL_req;

  SignalHeader header;
  Spare<2> spare;
  be32 lid;
};
static_assert(sizeof(TsiMuteChannelReq) == 42);

// Announces a call between two handsets. Their TSI_SWITCH_req then join them.
struct TsiPp2PpReq {
  static constexpr Event kEvent = MEDIA_RESOURCE_MANAGE_PRIMITIVE;
  static constexpr SubEvent kSubEvent = TSI_PP2PP_req;

  SignalHeader header;
  be16 ppid;
  Spare<3> spare;
  be16 other_ppid;
};
static_assert(sizeof(TsiPp2PpReq) == 43);

struct TsiListenInReq {
  static constexpr Event kEvent = MEDIA_RESOURCE_MANAGE_PRIMITIVE;
  static constexpr SubEvent kSubEvent = TSI_LISTEN_IN_req;

  SignalHeader header;
  be16 ppid;
  Spare<5> spare;
  be16 listened_ppid;
};
static_assert(sizeof(TsiListenInReq) == 45);

struct TsiSwitchReq {
  static constexpr Event kEvent = MEDIA_RESOURCE_MANAGE_PRIMITIVE;
  static constexpr SubEvent kSubEvent = TSI_SWITCH_req;

  SignalHeader header;
  be16 ppid;
  be16 rfp;
  uint8_t channel;
  be32 other_lid;  // kNoTsiLid: the handset that TSI_PP2PP_req named, if any
  be32 own_lid;
};
static_assert(sizeof(TsiSwitchReq) == 49);
