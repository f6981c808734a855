// What the media-resource manager tells about its media resources and their load.
#pragma once

#include "lib/qsockaddr/sockaddr.h"
#include "proto/signal/ids.h"

// The answer's subevent is the request's plus one.
inline constexpr SubEvent MR_STAT_req = 0;
inline constexpr SubEvent MR_STAT_cfm = 1;
inline constexpr SubEvent MR_STAT_FOR_STATISTICS_req = 2;
inline constexpr SubEvent MR_STAT_FOR_STATISTICS_cfm = 3;
inline constexpr SubEvent MR_STAT_RESET_req = 42;  // a bare header, not answered

struct MediaResourceInfo {
  be16 number;
  Spare<2> spare1;
  be32 serial;  // of a card: the shelf in the top byte, the slot in the next
  be32 state;   // 0 free, 3 disconnected, 4 starting, 6 running
  Spare<4> spare2;
  FixedText<32> name;
  FixedText<8> hardware_pcs;
  FixedText<8> software_pcs;
  FixedText<17> factory_id;
  FixedText<8> build;
  Spare<3> spare3;
  SockAddr peer;
  be32 start_uptime;
  Spare<4> spare4;
  be32 channels;
  Spare<4> spare5;
  be32 image_blocks_sent;
  be32 image_file;
  be32 update_state;  // 0 image being sent, 1 burn requested, 2 firmware current
  be32 image_size;
};
static_assert(sizeof(MediaResourceInfo) == 152);

struct MediaResourceLoad {
  be32 uptime;  // seconds
  be32 active;
  be32 max_active;
  be32 released;
  be32 times_busy;
  Spare<4> spare1;
  be64 rtp_received;
  be32 rtp_lost;
  be_float switch_load;
  be_float max_switch_load;
  Spare<4> spare2;
};
static_assert(sizeof(MediaResourceLoad) == 48);

struct MrStatReq {
  SignalHeader header;
  be32 context;
  ProcessId reply_process;
  Spare<3> spare;
};
static_assert(sizeof(MrStatReq) == 44);

struct MrStatEntry {
  MediaResourceInfo info;
  MediaResourceLoad load;
};

// `count` MrStatEntry records follow.
struct MrStatCfm {
  SignalHeader header;
  be32 context;
  Spare<4> spare1;
  be32 count;
  uint8_t first;
  uint8_t last;
  Spare<6> spare2;
};
static_assert(sizeof(MrStatCfm) == 56);
