// The signals of the wired base stations whose contents pass the RFP process unread, and those of RFP
// management's own. The subevents that the RFP process routes are in rfp_process.h.
#pragma once

#include "lib/wire/bitmap.h"
#include "proto/link/line_rfp.h"
#include "proto/signal/rfp_process.h"

// clang-format off

// BIF_PRIMITIVE.
inline constexpr SubEvent BIF_POWER_ON_req           = 5;   // RfpNumbered, from the link server to itself
inline constexpr SubEvent BIF_POWER_OFF_req          = 6;   // likewise
inline constexpr SubEvent BIF_NVM_DATA_ind           = 9;   // straight to RFP management
inline constexpr SubEvent BIF_NEIGHBOUR_ind          = 10;  // likewise

// RFP_MANAGE_PRIMITIVE.
inline constexpr SubEvent RFP_UPDATE_ACTIVE_ind      = 55;  // to every shelf; the first octet of `Address` says whether
inline constexpr SubEvent LINE_RFP_COUNT             = 69;  // to the system control manager, and its answer

// RFP_MANAGEMENT_PRIMITIVE, to RFP management, and its answers.
inline constexpr SubEvent RFP_FIRMWARE_IMPORT_req    = 13;
inline constexpr SubEvent RFP_FIRMWARE_IMPORT_cfm    = 14;  // RfpFirmwareCfm
inline constexpr SubEvent RFP_FIRMWARE_UPDATE_req    = 15;
inline constexpr SubEvent RFP_FIRMWARE_UPDATE_cfm    = 16;  // RfpFirmwareCfm
inline constexpr SubEvent RFP_FIRMWARE_STATUS_ind    = 17;
inline constexpr SubEvent RFP_FIRMWARE_DELETE_req    = 18;
inline constexpr SubEvent RFP_FIRMWARE_DELETE_cfm    = 19;  // RfpFirmwareCfm
inline constexpr SubEvent RFP_FIRMWARE_CHECK_req     = 20;  // RfpPortReq

// clang-format on

// --- From the link server

// `length` characters follow, without a NUL.
struct BifDebugTextInd {
  static constexpr Event kEvent = BIF_PRIMITIVE;
  static constexpr SubEvent kSubEvent = BIF_DEBUG_TEXT_ind;

  SignalHeader header;
  be16 rfp;
  uint8_t length;
};
static_assert(sizeof(BifDebugTextInd) == 39);

// `count` octets follow, and three spare ones.
struct BifNvmDataInd {
  static constexpr Event kEvent = BIF_PRIMITIVE;
  static constexpr SubEvent kSubEvent = BIF_NVM_DATA_ind;
  static constexpr size_t kPadding = 3;

  SignalHeader header;
  be16 rfp;
  uint8_t area;
  uint8_t count;
  uint8_t oversized;  // more than one read may ask for
};
static_assert(sizeof(BifNvmDataInd) == 41);

struct BifNeighbourInd {
  static constexpr Event kEvent = BIF_PRIMITIVE;
  static constexpr SubEvent kSubEvent = BIF_NEIGHBOUR_ind;

  SignalHeader header;
  be16 rfp;
  Octets<5> rfpi;
  uint8_t rssi;
  uint8_t extra;
  uint8_t invalid;
};
static_assert(sizeof(BifNeighbourInd) == 46);

struct BifUpdateStatusInd {
  static constexpr Event kEvent = BIF_PRIMITIVE;
  static constexpr SubEvent kSubEvent = BIF_UPDATE_STATUS_ind;

  SignalHeader header;
  be16 rfp;
  line_rfp::FlashProgress progress;
  uint8_t percent;
};
static_assert(sizeof(BifUpdateStatusInd) == 51);

struct BifMultiframeReq {
  static constexpr Event kEvent = BIF_PRIMITIVE;
  static constexpr SubEvent kSubEvent = BIF_MULTIFRAME_req;

  SignalHeader header;
  be16 rfp;
  Spare<4> spare;
};
static_assert(sizeof(BifMultiframeReq) == 42);

struct BifDummyBearerInd {
  static constexpr Event kEvent = BIF_PRIMITIVE;
  static constexpr SubEvent kSubEvent = BIF_DUMMY_BEARER_ind;

  SignalHeader header;
  be16 rfp;
  uint8_t report;
  Spare<1> spare;
};
static_assert(sizeof(BifDummyBearerInd) == 40);

struct BifSecondHalfInd {
  static constexpr Event kEvent = BIF_PRIMITIVE;
  static constexpr SubEvent kSubEvent = BIF_SECOND_HALF_ind;

  SignalHeader header;
  be16 rfp;
  be16 first_half;
};
static_assert(sizeof(BifSecondHalfInd) == 40);

struct BifInfoInd {
  static constexpr Event kEvent = BIF_PRIMITIVE;
  static constexpr SubEvent kSubEvent = BIF_INFO_ind;
  static constexpr uint8_t kExternalAntenna = 1;

  SignalHeader header;
  be16 rfp;
  Octets<4> info;  // what it is about, then its state
};
static_assert(sizeof(BifInfoInd) == 42);

// The RFP's message follows.
struct BifConfigInd {
  static constexpr Event kEvent = BIF_PRIMITIVE;
  static constexpr SubEvent kSubEvent = BIF_CONFIG_ind;

  SignalHeader header;
  be16 rfp;
  Spare<4> spare;
};
static_assert(sizeof(BifConfigInd) == 42);

struct BifL2StatisticsInd {
  static constexpr Event kEvent = BIF_PRIMITIVE;
  static constexpr SubEvent kSubEvent = BIF_L2_STATISTICS_ind;

  SignalHeader header;
  uint8_t shelf;
  Octets<kRfpPortsPerShelf> samples;
};
static_assert(sizeof(BifL2StatisticsInd) == 101);

// --- To the link server

// RFP_ENABLE_req, RFP_SECOND_HALF_res and RFP_FIRMWARE_CHECK_req.
struct RfpPortReq {
  SignalHeader header;
  be16 rfp;
  Spare<2> spare;
};
static_assert(sizeof(RfpPortReq) == 40);

// RFP_NVM_READ_req and RFP_NVM_WRITE_req. The data of a write follows, and in both two spare octets.
struct RfpNvmReq {
  static constexpr size_t kPadding = 2;

  SignalHeader header;
  be16 rfp;
  uint8_t area;
  uint8_t length;
  be16 address;
};
static_assert(sizeof(RfpNvmReq) == 42);

struct RfpRestartReq {
  static constexpr Event kEvent = RFP_MANAGEMENT_PRIMITIVE;
  static constexpr SubEvent kSubEvent = RFP_RESTART_req;

  SignalHeader header;
  be16 rfp;
  Spare<6> spare;
};
static_assert(sizeof(RfpRestartReq) == 44);

struct RfpRssiTableReq {
  static constexpr Event kEvent = RFP_MANAGEMENT_PRIMITIVE;
  static constexpr SubEvent kSubEvent = RFP_RSSI_TABEL_req;

  SignalHeader header;
  be16 rfp;
  uint8_t table;
  uint8_t entries;
};
static_assert(sizeof(RfpRssiTableReq) == 40);

struct RfpUpdateReq {
  static constexpr Event kEvent = RFP_MANAGEMENT_PRIMITIVE;
  static constexpr SubEvent kSubEvent = RFP_UPDATE_req;

  SignalHeader header;
  line_rfp::Update update;
};
static_assert(sizeof(RfpUpdateReq) == 341);

// --- Counts, for MONITOR_PROCESS_ID

struct LineRfpCount {
  static constexpr Event kEvent = RFP_MANAGE_PRIMITIVE;
  static constexpr SubEvent kSubEvent = LINE_RFP_COUNT;

  SignalHeader header;
  be32 context;
  Spare<4> spare;
  be32 up;
  be32 powered_down;
};
static_assert(sizeof(LineRfpCount) == 52);

// --- Firmware

// Begins every request. A device is a generation's firmware: 0 to 2 for the generations 4 to 6.
struct RfpFirmwareRequester {
  be32 context;
  ProcessId answer_to;
  Spare<3> spare;
  be32 device;
};

// Both files are moved to where the automatic update keeps its firmware.
struct RfpFirmwareImportReq {
  static constexpr Event kEvent = RFP_MANAGEMENT_PRIMITIVE;
  static constexpr SubEvent kSubEvent = RFP_FIRMWARE_IMPORT_req;

  SignalHeader header;
  RfpFirmwareRequester requester;
  FixedText<256> image_file;
  FixedText<256> version_file;
};
static_assert(sizeof(RfpFirmwareImportReq) == 560);

struct RfpFirmwareDeleteReq {
  static constexpr Event kEvent = RFP_MANAGEMENT_PRIMITIVE;
  static constexpr SubEvent kSubEvent = RFP_FIRMWARE_DELETE_req;

  SignalHeader header;
  RfpFirmwareRequester requester;
};
static_assert(sizeof(RfpFirmwareDeleteReq) == 48);

struct RfpFirmwareUpdateReq {
  static constexpr Event kEvent = RFP_MANAGEMENT_PRIMITIVE;
  static constexpr SubEvent kSubEvent = RFP_FIRMWARE_UPDATE_req;

  SignalHeader header;
  RfpFirmwareRequester requester;
  be32 source;  // an RfpFirmwareSource
  Bitmap<kWiredRfpCount> rfps;
};
static_assert(sizeof(RfpFirmwareUpdateReq) == 116);

struct RfpFirmwareCfm {
  enum Result : uint32_t { kDone = 0, kUpdateRuns = 1, kFailed = 2 };

  SignalHeader header;
  be32 context;
  Spare<4> spare;
  be32 result;
};
static_assert(sizeof(RfpFirmwareCfm) == 48);

struct RfpFirmwareStatusInd {
  static constexpr Event kEvent = RFP_MANAGEMENT_PRIMITIVE;
  static constexpr SubEvent kSubEvent = RFP_FIRMWARE_STATUS_ind;

  SignalHeader header;
  be32 context;
  Spare<4> spare;
  be16 rfp;
  uint8_t code;  // an RfpUpdateCode
  uint8_t percent;
};
static_assert(sizeof(RfpFirmwareStatusInd) == 48);
