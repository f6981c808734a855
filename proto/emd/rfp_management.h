// The EMD messages about wired base stations (RfpManagementEvent). An answer has its request's subevent plus
// one. Unless "-" opens the comment, both begin with the RFP's number (le16); "result" is an RfpResult.
#pragma once

#include "proto/emd/emd.h"

// clang-format off
inline constexpr EmdSubEvent RfpNvmReadReq           = 0x20;  // length, address (le32) -> the same, result, data
inline constexpr EmdSubEvent RfpNvmWriteReq          = 0x22;  // length, address (le32), data -> length, address, result
inline constexpr EmdSubEvent RfpNvmAreaFfReadReq     = 0x24;  // as 0x20
inline constexpr EmdSubEvent RfpNvmAreaFfWriteReq    = 0x26;  // as 0x22
inline constexpr EmdSubEvent RfpFreqBandWriteReq     = 0x30;  // band -> result
inline constexpr EmdSubEvent RfpFreqBandReadReq      = 0x32;  // -> result, band
inline constexpr EmdSubEvent RFPResetReq             = 0x34;  // 65535 is all -> result
inline constexpr EmdSubEvent RfpTimeslotWriteReq     = 0x36;  // 0, 1 or 2 -> result
inline constexpr EmdSubEvent RfpTimeslotReadReq      = 0x38;  // -> result, value
inline constexpr EmdSubEvent RfpRssiTableReadReq     = 0x3A;  // table (0 own system) -> result, table, RssiReplyRecords
inline constexpr EmdSubEvent RfpHardwarePcsReq       = 0x3C;  // -> result, char[5]
inline constexpr EmdSubEvent RfpL2StatisticsReq      = 0x3E;  // -> pairs of a value and its count (le32)
inline constexpr EmdSubEvent RfpUpdateStartReq       = 0x44;  // - generation, source, all, RFP numbers
inline constexpr EmdSubEvent RfpUpdateProgressInd    = 0x45;  // - RfpUpdateCode, RFP number, percent
inline constexpr EmdSubEvent RfpFirmwareInfoReq      = 0x46;  // - generation -> generation, error, shipped and loaded version
inline constexpr EmdSubEvent RfpNvmBlockReq          = 0x48;  // -> result, 8 octets
inline constexpr EmdSubEvent RFPL2StatisticResetReq  = 0x4A;  // - not answered
inline constexpr EmdSubEvent RfpTxLevelsReq          = 0x4C;  // -> result, DECT mW, DECT 6.0 mW
inline constexpr EmdSubEvent Bsg5WrTxPowerAdjustReq  = 0x4E;  // 65535, DECT mW, DECT 6.0 mW, handsets too -> result, per RFP
inline constexpr EmdSubEvent RfpPortStatusReq        = 0x50;  // -> result, enabled, up, not silenced
inline constexpr EmdSubEvent RfpPortEnableReq        = 0x52;  // enable -> result
inline constexpr EmdSubEvent RfpHardwareInfoReq      = 0x54;  // -> result, channels, DNIC channels, external antenna
inline constexpr EmdSubEvent RfpConfigReadReq        = 0x58;  // -> 0, setting, description with its NUL
inline constexpr EmdSubEvent RfpConfigWriteReq       = 0x5A;  // setting, char[32] description -> result
inline constexpr EmdSubEvent RfpHandoverReadReq      = 0x60;  // - -> 0, HandoverInfo, HoMask
inline constexpr EmdSubEvent RfpHandoverWriteReq     = 0x62;  // - which (le16), HandoverInfo, HoMask -> 0
inline constexpr EmdSubEvent RfpUpdateStateReq       = 0x64;  // - -> in progress, automatic, generation, source

enum RfpResult : uint8_t {
  kRfpResultDone         = 0,
  kRfpResultNotUp        = 1,
  kRfpResultNotPossible  = 2,  // or no answer in time
  kRfpResultNotWired     = 3,
  kRfpResultBusy         = 4,
  kRfpResultNoSuchLevel  = 5,
};

enum RfpFirmwareSource : uint8_t {
  kRfpFirmwareBuiltin = 0,  // shipped with the server
  kRfpFirmwareLoaded  = 1,  // imported for the automatic update
  kRfpFirmwareManual  = 2,  // uploaded by the user
};

// Those about the whole job come with RFP number 65535.
enum RfpUpdateCode : uint8_t {
  kRfpUpdateProgress      = 0,
  kRfpUpdateBusy          = 1,
  kRfpUpdateBadGeneration = 2,
  kRfpUpdateEmptyList     = 3,
  kRfpUpdateNoSuchRfp     = 4,
  kRfpUpdateNoStx         = 5,
  kRfpUpdateNoAck         = 6,
  kRfpUpdateModemFailed   = 7,
  kRfpUpdateDriverFailed  = 8,
  kRfpUpdateMonitorFailed = 9,
  kRfpUpdateFlashFailed   = 10,
  kRfpUpdateRfpDone       = 11,
  kRfpUpdateJobDone       = 12,
  kRfpUpdateJobStarted    = 13,
  kRfpUpdateNoFirmware    = 14,
};
// clang-format on

// A fixed part that an RFP hears.
struct RssiReplyRecord {
  uint8_t age_hours;
  uint8_t ari_class;  // 0 A, 1 B
  le16 maker;         // EMC or EIC
  Octets<3> number;   // FPN, and in class B the FPS; the lowest octet first
  uint8_t rpn;
  uint8_t level;
};
static_assert(sizeof(RssiReplyRecord) == 9);
