// The line-RFP link: one TCP connection for each port of the RFP line cards, between qif_bif and the server.
// The layouts are the bodies of the frames of lib/qsf/frame.h.
#pragma once

#include "lib/qsf/frame.h"
#include "lib/qsf/text.h"

namespace line_rfp {

inline uint16_t LinkPort() { return 56004 + EnvironmentNumber("VXR5400_PORT_OFFSET", 0); }

inline constexpr uint32_t kProtocolVersion = 2;
inline constexpr size_t kMaxFrameLength = 1023;

// A link introduces itself with this plus its index: (card - 1) * 8 + port.
inline constexpr uint32_t kFirstSerial = 100;

// clang-format off
enum FrameType : uint32_t {
  RFP_STARTUP            = 0,   // Startup
  RFP_SYSTEM_INFO        = 1,   // SystemInfo
  RFP_SHUTDOWN           = 2,   // Shutdown
  RFP_KEEP_ALIVE         = 5,
  RFP_KEEP_ALIVE_cfm     = 6,
  RFP_LINK_CFG           = 7,   // LinkCfg
  RFP_LINK_READY         = 8,   // answers RFP_LINK_CFG; no body
  RFP_UPLANE_CONNECT_cfm = 10,  // UplaneConnectCfm
  RFP_UPLANE_RELEASE_cfm = 12,
  RFP_MAC_DATA           = 13,  // a MacKind, the connection's number, the data
  RFP_IDENTITY           = 17,  // Identity
  RFP_LINK_INFO          = 18,  // LinkInfo
  RFP_LLME_DATA          = 21,  // an LlmeType and its data
  RFP_UPDATE             = 22,  // Update
  RFP_UPDATE_STATUS      = 23,  // UpdateStatus
  RFP_DEVICE             = 39,  // Device, then the path with its NUL
  RFP_CONTROL            = 40,  // a ControlCode and its value
};

// The bodies of RFP_MAC_DATA, RFP_LLME_DATA and RFP_CONTROL are the records of the line card's driver, so
// their first octets share one range of codes.
enum MacKind : uint8_t {
  kConInd           = 0,
  kCoDataReq        = 1,
  kCoDataInd        = 2,
  kCoDtrInd         = 3,
  kDisReq           = 4,
  kDisInd           = 5,
  kPageReq          = 6,  // names no connection
  kEncKeyReq        = 7,
  kEncEksInd        = 8,
  kConRes           = 20,
  kLongBroadcastReq = 94,  // names no connection
};

enum LlmeType : uint8_t {
  kUplaneConnectReq = 12,   // the voice path's number, twice
  kMultiframeReq    = 15,
  kMultiframeCfm    = 16,   // 3 octets, the lowest first
  kDummyBearerInd   = 17,
  kDummyBearerRes   = 18,
  kDebugText        = 33,   // a length and the text
  kNvmWriteReq      = 59,   // NvmAccess and the data
  kNvmReadReq       = 60,   // NvmAccess
  kNvmReadCfm       = 61,   // the area, a count and the data
  kRssiTableReq     = 211,
  kNeighbourInd     = 212,  // Neighbour
  kIgnoredInd       = 214,
  kSecondHalfInd    = 215,  // the low octet of the first half's RFP number
  kSecondHalfRes    = 216,
  kPagingLimitOn    = 217,
  kPagingLimitOff   = 218,
  kInfoInd          = 219,  // 4 octets
  kConfigInd        = 221,
  kConfigRes        = 222,
};

enum ControlCode : uint8_t {
  kRfpIsUp         = 64,  // the cable delay value
  kRfpIsDown       = 65,
  kSyncError       = 66,  // how many
  kPowerOn         = 69,
  kPowerOff        = 70,
  kIndication      = 72,  // an Indication
  kL2Samples       = 73,  // one octet for each port of the shelf
  kSyncReset       = 74,
  kFrameReset      = 75,
  kRetransmitReset = 76,
  kDataErrors      = 83,
};

// What the port's LED shows.
enum Indication : uint8_t {
  kShowDisabled = 0,
  kShowWaiting  = 1,
  kShowUp       = 2,
  kShowKnown    = 3,  // the RFP has told what it is
  kShowSilenced = 9,
};

enum FlashStatus : uint8_t {
  LOAD_MON           = 0,
  ERASE_FLASH        = 1,
  FLASH_IS_ERASED    = 2,
  FLASH_RUNTIME      = 3,
  NO_STX             = 4,  // this and all below are final
  NO_ACK             = 5,
  BUSY               = 6,
  BAD_INFO           = 7,
  RPN_NOT_EXIST      = 8,
  MODEM_FAIL         = 9,
  DRIVER_FAIL        = 10,
  LOAD_MON_FAIL      = 11,
  FLASH_RUNTIME_FAIL = 12,
  SUCCESS            = 13,
};
// clang-format on

inline constexpr size_t kMaxSduLength = 64;
inline constexpr size_t kMaxDebugText = 20;

struct Startup {
  be32 protocol_version;
  Spare<4> spare1;
  be32 serial;
  FixedText<8> hardware;
  FixedText<8> software;
  Spare<8> spare2;
};
static_assert(sizeof(Startup) == 36);

struct SystemInfo {
  Octets<4> identity;  // the beginning of the ARI
  Spare<1> spare1;
  uint8_t rpn;
  be16 fixed_word = 56000;
  be64 time_ms;
  Spare<64> spare2;
  be16 rf_flags;
};
static_assert(sizeof(SystemInfo) == 82);

struct Shutdown {
  enum Reason : uint32_t { kGeneral = 0, kStartupRefused = 3, kReboot = 4 };

  be32 reason;
  be32 retry_seconds = 120;  // qif_bif keeps its own pace
};

struct LinkCfg {
  Spare<3> spare;
};

struct UplaneConnectCfm {
  be32 pmid_word;
  uint8_t uplane;
};

struct Identity {
  be16 rf_flags;
  Octets<4> identity;
  uint8_t rfp;  // the low octet of its number
};
static_assert(sizeof(Identity) == 7);

struct LinkInfo {
  enum Code : uint8_t { kDown = 0, kUp = 1, kSyncLost = 4, kSyncPrimary = 5, kSyncSecondary = 6 };

  uint8_t code;
  uint8_t rpn;
  uint8_t rssi;
};

struct Update {
  be16 rfp;  // on the link: its index
  uint8_t generation;
  be16 baud_rate;
  FixedText<150> monitor_path;
  FixedText<150> runtime_path;
};
static_assert(sizeof(Update) == 305);

struct FlashProgress {
  uint8_t status;  // a FlashStatus
  be32 done;
  be32 total;
  uint8_t start_retries;
  uint8_t monitor_retries;
  uint8_t flash_retries;
};

struct UpdateStatus {
  be16 rfp;  // the server goes by the link
  FlashProgress progress;
  Spare<1> spare;
};
static_assert(sizeof(UpdateStatus) == 15);

struct Device {
  uint8_t close;
  uint8_t index;
};

struct NvmAccess {
  static constexpr size_t kMaxWrite = 4;
  static constexpr size_t kMaxRead = 8;

  Spare<1> spare;
  uint8_t area;
  uint8_t count;
  le16 address;
};
static_assert(sizeof(NvmAccess) == 5);

// A fixed part that the RFP hears.
struct Neighbour {
  static constexpr uint8_t kValid = 7;

  uint8_t code;
  Octets<5> rfpi;
  uint8_t rssi;
  uint8_t extra;
};
static_assert(sizeof(Neighbour) == 8);

}  // namespace line_rfp
