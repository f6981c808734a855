// The media-resource manager's primitives for card start-up, inventory, packet traces and engineering data.
#pragma once

#include "proto/signal/mr_statistics.h"

// clang-format off
inline constexpr SubEvent MR_INFO_req       = 6;
inline constexpr SubEvent MR_INFO_cfm       = 7;
inline constexpr SubEvent MR_IGNORED_req    = 14;  // accepted and dropped
inline constexpr SubEvent MR_STARTUP_req    = 45;
inline constexpr SubEvent MR_STARTUP_cfm    = 46;
inline constexpr SubEvent MR_LOAD_req       = 55;
inline constexpr SubEvent MR_LOAD_cfm       = 56;
inline constexpr SubEvent MR_MOH_LOAD_req   = 60;  // a bare header: the music on hold has changed
inline constexpr SubEvent MR_PCAP_TRACE_req = 101;
inline constexpr SubEvent MR_PCAP_TRACE_cfm = 102;
inline constexpr SubEvent MR_ENG_DATA_req   = 113;
inline constexpr SubEvent MR_ENG_DATA_cfm   = 114;

// Of MONITOR_PRIMITIVE.
inline constexpr SubEvent MONITOR_MR_FULL_ind    = 2;
inline constexpr SubEvent MONITOR_MR_REMOVED_ind = 4;
// clang-format on

// The origin names the card's shelf and slot.
struct MrStartupReq {
  static constexpr Event kEvent = MEDIA_RESOURCE_MANAGE_PRIMITIVE;
  static constexpr SubEvent kSubEvent = MR_STARTUP_req;

  SignalHeader header;
  FixedText<18> mac;
};
static_assert(sizeof(MrStartupReq) == 54);

struct MrStartupCfm {
  static constexpr Event kEvent = MEDIA_RESOURCE_MANAGE_PRIMITIVE;
  static constexpr SubEvent kSubEvent = MR_STARTUP_cfm;

  enum Status : uint8_t { kAccepted, kBadShelf, kBadCard };

  SignalHeader header;
  be32 status;
  be32 yourkey;  // the card's serial number from now on: shelf, card and 16 random bits
  FixedText<32> server_ipv4;
  FixedText<46> server_ipv6;
};
static_assert(sizeof(MrStartupCfm) == 122);

struct MrInfoReq {
  static constexpr Event kEvent = MEDIA_RESOURCE_MANAGE_PRIMITIVE;
  static constexpr SubEvent kSubEvent = MR_INFO_req;

  SignalHeader header;
  be32 context;
  ProcessId reply_process;
  Spare<3> spare;
  be16 number;
};
static_assert(sizeof(MrInfoReq) == 46);

struct MrInfoCfm {
  static constexpr Event kEvent = MEDIA_RESOURCE_MANAGE_PRIMITIVE;
  static constexpr SubEvent kSubEvent = MR_INFO_cfm;

  SignalHeader header;
  be32 context;
  Spare<4> spare;
  MediaResourceInfo info;
};
static_assert(sizeof(MrInfoCfm) == 196);

struct MrLoadReq {
  static constexpr Event kEvent = MEDIA_RESOURCE_MANAGE_PRIMITIVE;
  static constexpr SubEvent kSubEvent = MR_LOAD_req;

  SignalHeader header;
  be32 context;
  ProcessId reply_process;
};
static_assert(sizeof(MrLoadReq) == 41);

struct MrLoadCfm {
  static constexpr Event kEvent = MEDIA_RESOURCE_MANAGE_PRIMITIVE;
  static constexpr SubEvent kSubEvent = MR_LOAD_cfm;

  SignalHeader header;
  be32 context;
  Spare<4> spare;
  be32 running;
  be32 not_running;
};
static_assert(sizeof(MrLoadCfm) == 52);

// A filter of the requester's own may follow, as a text.
struct MrPcapTraceReq {
  static constexpr Event kEvent = MEDIA_RESOURCE_MANAGE_PRIMITIVE;
  static constexpr SubEvent kSubEvent = MR_PCAP_TRACE_req;
  static constexpr uint8_t kFetch = 2;  // the action that brings the traces to /tmp/tcpdump

  SignalHeader header;
  be32 context;
  ProcessId reply_process;
  Spare<3> spare1;
  uint8_t action;
  Spare<1> spare2;
  be16 filter;
};
static_assert(sizeof(MrPcapTraceReq) == 48);

struct MrPcapTraceCfm {
  static constexpr Event kEvent = MEDIA_RESOURCE_MANAGE_PRIMITIVE;
  static constexpr SubEvent kSubEvent = MR_PCAP_TRACE_cfm;

  SignalHeader header;
  be32 context;
  Spare<4> spare1;
  uint8_t action;
  Spare<3> spare2;
  be32 status;  // always 0
};
static_assert(sizeof(MrPcapTraceCfm) == 52);

struct MrEngDataReq {
  static constexpr Event kEvent = MEDIA_RESOURCE_MANAGE_PRIMITIVE;
  static constexpr SubEvent kSubEvent = MR_ENG_DATA_req;

  enum Action : uint8_t { kCollect, kCleanUp };

  SignalHeader header;
  be32 action;
  FixedText<128> directory;
};
static_assert(sizeof(MrEngDataReq) == 168);

struct MrEngDataCfm {
  static constexpr Event kEvent = MEDIA_RESOURCE_MANAGE_PRIMITIVE;
  static constexpr SubEvent kSubEvent = MR_ENG_DATA_cfm;

  SignalHeader header;
  be32 action;
  be32 asked;
  be32 succeeded;
  be32 failed;
};
static_assert(sizeof(MrEngDataCfm) == 52);

// MONITOR_MR_FULL_ind and MONITOR_MR_REMOVED_ind.
struct MonitorMrInd {
  SignalHeader header;
  be32 number;
  FixedText<32> name;
  SockAddr peer;
};
static_assert(sizeof(MonitorMrInd) == 100);
