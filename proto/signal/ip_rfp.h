// The management of IP base stations: RFP_MANAGE_PRIMITIVE to and from BIP_PROCESS_ID. The same event has
// other subevents at the processes of the wired base stations.
#pragma once

#include "lib/qsockaddr/sockaddr.h"
#include "proto/signal/identities.h"
#include "proto/signal/ids.h"

// clang-format off
inline constexpr SubEvent IP_RFP_CLEAR_SYNC_COUNTERS_req = 8;   // IpRfpRequest
inline constexpr SubEvent IP_RFP_CLEAR_SYNC_COUNTERS_cfm = 9;   // IpRfpRequest, always to ADMIN_PROCESS_ID
inline constexpr SubEvent IP_RFP_INFO_ALL_req            = 16;  // IpRfpRequest
inline constexpr SubEvent IP_RFP_INFO_ALL_cfm            = 17;  // IpRfpInfoCfm
inline constexpr SubEvent IP_RFP_STAT_ALL_req            = 18;  // IpRfpRequest
inline constexpr SubEvent IP_RFP_STAT_ALL_cfm            = 19;  // IpRfpInfoCfm
inline constexpr SubEvent IP_RFP_WRITE_req               = 20;
inline constexpr SubEvent IP_RFP_WRITE_cfm               = 21;  // IpRfpRecordCfm
inline constexpr SubEvent IP_RFP_NEIGHBOURS_req          = 22;  // IpRfpNumberReq
inline constexpr SubEvent IP_RFP_NEIGHBOURS_cfm          = 23;
inline constexpr SubEvent IP_RFP_DELETE_req              = 24;  // IpRfpNumberReq
inline constexpr SubEvent IP_RFP_DELETE_cfm              = 25;  // IpRfpRecordCfm
inline constexpr SubEvent IP_RFP_RESTART_req             = 28;
inline constexpr SubEvent IP_RFP_RESTART_cfm             = 29;  // IpRfpRecordCfm, with the number after the last
inline constexpr SubEvent IP_RFP_HANDOVERS_req           = 30;
inline constexpr SubEvent IP_RFP_HANDOVERS_cfm           = 31;
inline constexpr SubEvent IP_RFP_UPDATE_req              = 32;
inline constexpr SubEvent IP_RFP_UPDATE_cfm              = 33;  // IpRfpResultCfm: an IpRfpFirmwareResult
inline constexpr SubEvent IP_RFP_UPDATE_STATUS_req       = 34;  // IpRfpRequest
inline constexpr SubEvent IP_RFP_UPDATE_STATUS_cfm       = 35;
inline constexpr SubEvent IP_RFP_SYNC_LOOP_req           = 36;  // IpRfpRequest
inline constexpr SubEvent IP_RFP_SYNC_LOOP_cfm           = 37;  // IpRfpResultCfm: 0 or kIpRfpSyncLoopFound
inline constexpr SubEvent IP_RFP_MARK_ALL_req            = 48;  // not answered
inline constexpr SubEvent IP_RFP_SWEEP_req               = 49;  // deletes what was not written since; not answered
inline constexpr SubEvent IP_RFP_CLEAR_CONNECTIONS_req   = 50;  // not answered
inline constexpr SubEvent IP_RFP_COUNT_req               = 51;  // IpRfpRequest
inline constexpr SubEvent IP_RFP_COUNT_cfm               = 52;  // IpRfpCountCfm
inline constexpr SubEvent IP_RFP_FIRMWARE_IMPORT_req     = 54;
inline constexpr SubEvent IP_RFP_FIRMWARE_IMPORT_cfm     = 55;  // IpRfpResultCfm: an IpRfpFirmwareResult
inline constexpr SubEvent IP_RFP_FIRMWARE_CHECK_req      = 56;
inline constexpr SubEvent IP_RFP_FIRMWARE_DELETE_req     = 57;  // IpRfpRequest
inline constexpr SubEvent IP_RFP_FIRMWARE_DELETE_cfm     = 58;  // IpRfpResultCfm: an IpRfpFirmwareResult
inline constexpr SubEvent RFP_INFO_DATA_ind              = 64;  // to the system control manager
inline constexpr SubEvent IP_RFP_SYNC_COUNT_req          = 68;  // IpRfpRequest
inline constexpr SubEvent IP_RFP_SYNC_COUNT_cfm          = 69;  // IpRfpCountCfm
// clang-format on

// --- Records

enum IpRfpState : uint32_t {
  kIpRfpFree = 0,
  kIpRfpDisabled = 1,
  kIpRfpKnown = 2,     // and without a link
  kIpRfpCreated = 3,   // by a start-up that is not over yet
  kIpRfpOutdated = 4,  // its link serves only to update its firmware
  kIpRfpUp = 5,
};

inline constexpr RfpNo kNoIpRfp = 0xFFFF;
inline constexpr uint32_t kNotLockedToRpn = 0xFFFFFFFF;

// A SockAddr whose family is big-endian on every processor.
struct SockAddrImage {
  be16 family;
  Octets<26> rest;

  static SockAddrImage Of(const SockAddr& address) {
    auto image = std::bit_cast<SockAddrImage>(address);
    image.family = address.family();
    return image;
  }
  SockAddr value() const {
    auto address = std::bit_cast<SockAddr>(*this);
    wire::CopyBytes(std::bit_cast<Octets<2>>(sa_family_t{family.value()}), wire::MutableBytesOf(address));
    return address;
  }
};

// The enumerations named here are those of rfp.proto.
struct RfpRecordImage {
  be16 rfp;  // kNoIpRfp in a free slot
  uint8_t rpn;
  Spare<1> spare1;
  be32 serial;
  be32 state;                // an IpRfpState
  uint8_t auto_sync_master;  // 1: it chooses its source of radio synchronisation itself
  Spare<3> spare2;
  be32 cluster;
  uint8_t primary_sync_rpn;
  uint8_t secondary_sync_rpn;
  FixedText<26> description;
  uint8_t sync_type;  // Dect.SyncType
  Spare<3> spare3;
  be32 capabilities;
  uint8_t local_tx_power;         // 0: none
  uint8_t external_antenna_mode;  // Dect.ExternalAntennaMode
  Spare<2> spare4;
  FixedText<8> hw_pcs;
  FixedText<8> sw_pcs;
  FixedText<8> build;
  FixedText<17> factory_id;
  Spare<3> spare5;
  SockAddrImage peer;
  SockAddrImage subnet;
  be32 connect_time;     // the server's uptime in seconds
  be32 firmware_status;  // UpdateFirmwareCfm.Status
  be32 link_info;        // Link; DECT_SYNC_LOST also when nothing is known
  be32 locked_to_rpn;
  uint8_t rssi;
  uint8_t external_antenna_connected;
  Spare<2> spare6;
};
static_assert(sizeof(RfpRecordImage) == 180);

struct RfpStatBlock {
  uint8_t active;  // connections
  Spare<3> spare1;
  be32 max_active;
  be32 released;
  be32 times_busy;
  Spare<32> spare2;
  be32 uptime;
  be32 sync_source_changed;
  be32 sync_lost;
  be32 sync_time_lost;
  be32 sync_time_ok;
  signed_be32 lan_sync_delay_min;
  signed_be32 lan_sync_delay_max;
  signed_be32 lan_sync_delay_avg;
  be32 lan_sync_delay_dev;
  Spare<4> spare3;
  boost::endian::big_float64_t lan_sync_lucky_rate;
  be32 lan_sync_longterm_delay_dev_max;
  signed_be32 lan_sync_longterm_delay_min;
  signed_be32 lan_sync_longterm_delay_max;
  signed_be32 lan_sync_longterm_delay_avg;
  signed_be32 lan_sync_longterm_delay_dev;
  Spare<4> spare4;
  boost::endian::big_float64_t lan_sync_longterm_lucky_rate;
  be32 lan_sync_offset_dev;
  signed_be32 lan_sync_rate_correction;
  be32 lan_sync_rate_dev;
  Spare<4> spare5;
  be64 rtp_received;
  be32 rtp_lost;
  Spare<4> spare6;
  be64 bmc_received;
  be32 bmc_errors;
  Spare<4> spare7;
};
static_assert(sizeof(RfpStatBlock) == 176);

struct RfpNeighbour {
  static constexpr uint8_t kUnknownPhase = 0x80;

  uint8_t rpn;
  uint8_t rssi;
  uint8_t phase;
};

// --- Requests and answers

// Begins every request. An answer gives the context back and leaves the rest zero.
struct IpRfpRequester {
  be32 context;
  ProcessId answer_to;
  Spare<3> spare;
};

struct IpRfpRequest {
  SignalHeader header;
  IpRfpRequester requester;
};
static_assert(sizeof(IpRfpRequest) == 44);

struct IpRfpNumberReq {
  SignalHeader header;
  IpRfpRequester requester;
  be16 rfp;
};
static_assert(sizeof(IpRfpNumberReq) == 46);

inline constexpr uint32_t kIpRfpSyncLoopFound = 2;

enum IpRfpFirmwareResult : uint32_t {
  kIpRfpFirmwareOk = 0,
  kIpRfpFirmwareBusy = 1,  // an update is running
  kIpRfpFirmwareFailed = 2,
};

struct IpRfpResultCfm {
  SignalHeader header;
  IpRfpRequester requester;
  be32 result;
};
static_assert(sizeof(IpRfpResultCfm) == 48);

struct IpRfpRecordCfm {
  SignalHeader header;
  IpRfpRequester requester;
  be16 rfp;
  Spare<2> spare;
  be32 failed;
};
static_assert(sizeof(IpRfpRecordCfm) == 52);

// `count` RfpRecordImages follow.
struct IpRfpWriteReq {
  static constexpr Event kEvent = RFP_MANAGE_PRIMITIVE;
  static constexpr SubEvent kSubEvent = IP_RFP_WRITE_req;

  SignalHeader header;
  IpRfpRequester requester;
  signed_be32 count;
};
static_assert(sizeof(IpRfpWriteReq) == 48);

// A list is answered in as many signals as it takes; the last may be empty.
inline constexpr size_t kIpRfpEntriesPerSignal = 6;

// All but the record is zero for a base station that is not up or did not answer in time.
struct IpRfpInfoEntry {
  RfpRecordImage record;
  Spare<4> spare1;
  RfpStatBlock statistics;
  be32 neighbour_count;
  std::array<RfpNeighbour, 256> neighbours;
  Spare<4> spare2;
};
static_assert(sizeof(IpRfpInfoEntry) == 1136);

struct IpRfpInfoCfm {
  SignalHeader header;
  IpRfpRequester requester;
  Spare<12> spare1;
  be32 count;
  uint8_t first;
  uint8_t last;
  Spare<2> spare2;
  std::array<IpRfpInfoEntry, kIpRfpEntriesPerSignal> entries;
};
static_assert(sizeof(IpRfpInfoCfm) == 6880);

// `count` RfpNeighbours follow.
struct IpRfpNeighboursCfm {
  static constexpr Event kEvent = RFP_MANAGE_PRIMITIVE;
  static constexpr SubEvent kSubEvent = IP_RFP_NEIGHBOURS_cfm;

  SignalHeader header;
  IpRfpRequester requester;
  RfpRecordImage record;
  be32 count;
};
static_assert(sizeof(IpRfpNeighboursCfm) == 228);

struct IpRfpRestartReq {
  static constexpr Event kEvent = RFP_MANAGE_PRIMITIVE;
  static constexpr SubEvent kSubEvent = IP_RFP_RESTART_req;
  enum Command : uint32_t { kReconnect = 0, kReboot = 1 };

  SignalHeader header;
  IpRfpRequester requester;
  be32 command;
  be16 first;
  be16 last;
};
static_assert(sizeof(IpRfpRestartReq) == 52);

struct IpRfpHandoversReq {
  static constexpr Event kEvent = RFP_MANAGE_PRIMITIVE;
  static constexpr SubEvent kSubEvent = IP_RFP_HANDOVERS_req;

  SignalHeader header;
  IpRfpRequester requester;
  be32 from_rfp;
};
static_assert(sizeof(IpRfpHandoversReq) == 48);

struct IpRfpHandoverEntry {
  RfpRecordImage record;
  be32 attempted;
  be32 completed;
  be32 failed;
};

struct IpRfpHandoversCfm {
  static constexpr Event kEvent = RFP_MANAGE_PRIMITIVE;
  static constexpr SubEvent kSubEvent = IP_RFP_HANDOVERS_cfm;

  SignalHeader header;
  IpRfpRequester requester;
  be32 count;
  uint8_t last;
  Spare<3> spare;
  std::array<IpRfpHandoverEntry, kIpRfpEntriesPerSignal> entries;
};
static_assert(sizeof(IpRfpHandoversCfm) == 1204);

struct IpRfpCountCfm {
  SignalHeader header;
  IpRfpRequester requester;
  be32 synchronised;
  be32 not_synchronised;  // those without a link too
};
static_assert(sizeof(IpRfpCountCfm) == 52);

// --- Firmware

// The base stations fetch the image from this machine's web server, one after the other.
struct IpRfpUpdateReq {
  static constexpr Event kEvent = RFP_MANAGE_PRIMITIVE;
  static constexpr SubEvent kSubEvent = IP_RFP_UPDATE_req;

  SignalHeader header;
  IpRfpRequester requester;
  be16 first;
  be16 last;
  be16 http_port;
  FixedText<256> image_file;
  FixedText<256> url_path;
  uint8_t keep_file;
  Spare<1> spare;
};
static_assert(sizeof(IpRfpUpdateReq) == 564);

struct IpRfpUpdateStatusCfm {
  static constexpr Event kEvent = RFP_MANAGE_PRIMITIVE;
  static constexpr SubEvent kSubEvent = IP_RFP_UPDATE_STATUS_cfm;

  SignalHeader header;
  IpRfpRequester requester;
  be32 running;
  be16 current_rfp;
  be16 updated;
};
static_assert(sizeof(IpRfpUpdateStatusCfm) == 52);

// Both files are moved to where the automatic update keeps its firmware.
struct IpRfpFirmwareImportReq {
  static constexpr Event kEvent = RFP_MANAGE_PRIMITIVE;
  static constexpr SubEvent kSubEvent = IP_RFP_FIRMWARE_IMPORT_req;

  SignalHeader header;
  IpRfpRequester requester;
  FixedText<256> image_file;
  FixedText<256> version_file;
};
static_assert(sizeof(IpRfpFirmwareImportReq) == 556);

// The link server tells its automatic update of a base station that has started.
struct IpRfpFirmwareCheckReq {
  static constexpr Event kEvent = RFP_MANAGE_PRIMITIVE;
  static constexpr SubEvent kSubEvent = IP_RFP_FIRMWARE_CHECK_req;

  SignalHeader header;
  be16 rfp;
  FixedText<8> sw_pcs;
  FixedText<8> build;
  Spare<2> spare;
};
static_assert(sizeof(IpRfpFirmwareCheckReq) == 56);

// --- Notices

// An IP base station is up.
struct RfpInfoDataInd {
  static constexpr Event kEvent = RFP_MANAGE_PRIMITIVE;
  static constexpr SubEvent kSubEvent = RFP_INFO_DATA_ind;

  SignalHeader header;
  be16 rfp;
  Spare<6> spare1;
  uint8_t rpn;
  Spare<3> spare2;
  be32 serial;
  Spare<61> spare3;
  uint8_t primary_sync_rpn;
  uint8_t secondary_sync_rpn;
  FixedText<20> hw_pcs;
  FixedText<20> sw_pcs;
  Spare<61> spare4;
};
static_assert(sizeof(RfpInfoDataInd) == 216);

// MONITOR_PRIMITIVE, to MONITOR_PROCESS_ID.
// clang-format off
inline constexpr SubEvent MONITOR_RFP_BUSY_ind      = 3;
inline constexpr SubEvent MONITOR_RFP_DOWN_ind      = 5;
inline constexpr SubEvent MONITOR_RFP_SYNC_LOST_ind = 6;
inline constexpr SubEvent MONITOR_RFP_UP_ind        = 7;
// clang-format on

struct MonitorRfpInd {
  SignalHeader header;
  be32 rfp;
  FixedText<26> description;
  Spare<2> spare;
  SockAddr peer;
};
static_assert(sizeof(MonitorRfpInd) == 96);
