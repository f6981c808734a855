// RFP management, RFP_MANAGEMENT_PROCESS_ID: what the wired base stations need beyond their links.
#pragma once

#include <array>
#include <optional>

#include "lib/qsf/qsf.h"
#include "proto/emd/message.h"
#include "proto/signal/identities.h"

void RfpManagementSignalHandler(Signal signal);

// The line-RFP link server, BIF_PROCESS_ID: the links of the shelf's RFP ports.
void BIFSignalHandler(Signal signal);

namespace wired {

// The milliwatts of a TX-level code in an RFP's memory, when it is one of the six levels.
std::optional<int> TxLevelMilliwatts(uint8_t code);

// Timers of RFP management; those that carry an RFP have its number as context.
// clang-format off
inline constexpr SubEvent kReadTimer       = 1;  // an NVM read has had no answer
inline constexpr SubEvent kWalkTimer       = 2;  // every 5 minutes
inline constexpr SubEvent kWalkStepTimer   = 3;  // its context is the walk's index
inline constexpr SubEvent kAutoResetCheckTimer = 4;  // method B: is it time?
inline constexpr SubEvent kAutoResetPassTimer  = 5;  // method B: the next pass of a run
inline constexpr SubEvent kIdleCheckTimer      = 6;  // method C
inline constexpr SubEvent kTxWriteTimer    = 7;
inline constexpr SubEvent kTxRestartTimer  = 8;
inline constexpr SubEvent kCorrectionTimer = 9;  // an NVM value was corrected: restart the RFP
inline constexpr SubEvent kCfgRetryTimer   = 10;  // the RFP's number is in the first two octets of Address
inline constexpr SubEvent kAutoUpdateStartTimer = 11;  // the automatic update's start time has come
inline constexpr SubEvent kAutoUpdateTimer      = 12;  // gathering, retry or watchdog of the automatic update
// clang-format on

// The one NVM read of an RFP that may be under way. An internal one, of the check, has no origin.
struct NvmInstance {
  RfpNo rfp = 0;
  uint8_t expected = 0;  // data octets
  uint8_t received = 0;
  std::array<uint8_t, 64> data{};
  uint32_t address = 0;
  uint8_t kind = 0;  // the EMD answer's subevent, or the kind of check
  EmdOrigin origin;
  Timer read_timer;
};

// These give an RfpResult: not up, no NVM access (the 2.4 GHz model), not wired, or sent.
uint32_t SendRfpNvmWriteReq(RfpNo rfp, uint8_t area, uint8_t length, uint16_t address, ByteView data);
uint32_t SendRfpNvmReadReq(RfpNo rfp, uint8_t area, uint8_t length, uint16_t address);

// Null when the RFP has a read under way already.
NvmInstance* create_rfp_instance_internal_req(uint8_t kind, RfpNo rfp, uint8_t length, uint32_t address,
                                              std::string_view operation);
NvmInstance* create_rfp_instance_emd_req(const EmdMessage& request, uint8_t reply, RfpNo rfp, uint8_t length,
                                         uint32_t address);
void FreeRfpInstance(RfpNo rfp);

void OnNvmData(const Signal& signal);
void OnReadTimeout(const Signal& signal);
// Completes the RFP's read with an RfpResult.
void read_rfp_emd_cfm(RfpNo rfp, uint8_t status, bool from_timer = false);
// The answer to an application whose read has ended.
void AnswerNvmRead(const NvmInstance& read, uint8_t status);

// The reads of the configuration read: 0 sent, 4 a read of the RFP is under way, -1 none could start, or the
// result of the send.
int ReadRfpFreqBand(RfpNo rfp);
int ReadRfpTimeslot(RfpNo rfp);
void StartRfpCfgRetryTimer(Timer& timer, std::chrono::milliseconds delay, RfpNo rfp);
void StopRfpTimer(Timer& timer);

// The configuration read of each wired RFP that comes up: its frequency band and time slot.
// clang-format off
enum RfpCfgEvent : uint8_t {
  kCfgUp               = 0,
  kCfgDown             = 1,
  kCfgFreqBand         = 2,  // a value that was read
  kCfgTimeslot         = 3,
  kCfgReadTimeout      = 4,
  kCfgRetryTimeout     = 5,
  kCfgTimeslotChanged  = 6,  // a value that the user wrote
  kCfgFreqBandChanged  = 7,
  kCfgNoInstance       = 8,
};
// clang-format on
struct RfpCfgData {
  uint8_t band;
  uint8_t timeslot;
};
void RfpReadCfgInit();
void RfpReadCfgExit();
void RfpReadCfgSM(uint8_t event, RfpNo rfp, ByteView data = {});
std::optional<RfpCfgData> GetRfpCfgData(RfpNo rfp);  // nothing until both values have been read

// The check of an RFP's TX levels, bit-error detection and antenna diversity, from that step on.
void RfpUpdateNvmValues(RfpNo rfp, int step);
std::array<Timer, kWiredRfpCount>& CorrectionTimers();

// The codes of a TX level, for DECT or DECT 6.0; nothing for a level that has none.
std::optional<uint8_t> TxLevelCode(int milliwatts, bool dect6);

// The automatic restart.
void StartRfpAutoReset();
bool IsRfpAutoResetRunning();
void RfpAutoResetCheckB();
void RfpAutoResetRoundB();
void RfpAutoResetCheckC();

// The walk over the RFP line cards' ports, every 5 minutes.
void OnWalkTimer();
void OnWalkStep(const Signal& signal);

// The requests of applications (RfpManagementEvent) beside those of the RSSI tables and statistics.
bool HandleRfpManagementRequest(const EmdMessage& request, const Signal& signal);
void OnTxWriteStep();
void OnTxRestartStep();
void OnWiredConfigCfm(const Signal& signal);

// The automatic firmware update of the RFPs of line cards.
void DRfpAuInit();
void DRfpAuTerminate();
void DRfpAuConfigChanged(std::string_view key, std::string_view value);
void HandleDRfpAuSignals(const Signal& signal);
void HandleDRfpAuTimeout(SubEvent timer);

// Flashing the RFPs of line cards.
void StartRfpUpdateFromEmd(const EmdMessage& request);
void ReplyRfpUpdateState(const EmdMessage& request);
void SendRFPUpdateFirmwareInfoCfm(const EmdMessage& request);
void StartRfpUpdateFromPrimitive(const Signal& signal);
void HandleRfpFlashStatus(const Signal& signal);
void SetImageBurningMarker(const Signal& signal);

// The layer-2 samples of a line card's ports, and the EMD request for an RFP's histogram of them.
void ClearL2Histograms();
void OnL2Samples(const Signal& signal);
void HandleRfpL2StatisticsReq(const EmdMessage& request);

// The neighbour RSSI tables. The walk ages the tables of every RFP that is up, once a walk.
void OnNeighbourReport(const Signal& signal);
void AgeRssiTables(RfpNo rfp);
void HandleRssiGetTableReq(const EmdMessage& request);

}  // namespace wired
