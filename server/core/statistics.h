// What the rest of the server reports to the statistics, and the little it asks back. A PPID or an RFP number
// that is out of range, such as kNoPpid, counts for the system only. Only the event loop's thread may call.
#pragma once

#include <chrono>

#include "proto/signal/identities.h"

// Seconds since the server started.
std::chrono::seconds GetStatisticsUptime();

// Clears the counters. What is going on right now stays counted as current.
void ResetStatistics();

// --- Calls

// Incoming is towards the handset.
enum class CallDirection : uint8_t { kIncoming = 0, kOutgoing = 1 };

enum class CallType : uint8_t {
  kVoice = 0,
  kMessaging = 1,
  // These three are only ever released, and say why an incoming message failed. A dialogue that was set up
  // is released as kMessaging too.
  kMessagingRefused = 2,
  kMessagingNoReceipt = 3,
  kMessagingDetached = 4,
  kBroadcast = 5,
};

// A PPID has one voice call at a time, so releasing it twice does no harm.
void AddCallSetupToStatistics(Ppid ppid, CallType type, CallDirection direction);
void AddCallReleaseToStatistics(Ppid ppid, CallType type, CallDirection direction = CallDirection::kIncoming,
                                std::chrono::seconds duration = {});

// Voice calls in the whole system.
int GetActiveCallCount();

// The paging for an incoming call is over; `start` is GetStatisticsUptime() of its beginning.
void AddCallConnectTimeToStatistics(Ppid ppid, std::chrono::seconds start);
void AddIncCallPPNotFoundToStatistics(Ppid ppid, bool detached);
void AddIncCallNotAnsweredToStatistics(Ppid ppid);

// The line dropped a ringing call with cause 1: it was answered elsewhere.
void AddDroppedCallToStatistics(Ppid ppid);

// A connected call was lost on the radio side.
void AddAbNormalReleaseToPPStat(Ppid ppid, CallDirection direction);

// An entry for the list of abnormal releases, from any state. `reason` is the DECT release reason.
void AddCallAbnormalRelease(Ppid ppid, RfpNo rfp, std::string_view state_name, uint8_t reason);

void AddCipheringRejectedToStatistics(Ppid ppid);
void AddAuthenticationFailToStatistics(Ppid ppid);

// The counters that a handset keeps about itself and reports with a release: what it counted since its last
// report.
using PpReportedCounters = std::array<uint32_t, 28>;
void AddPPReportedStatistics(Ppid ppid, const PpReportedCounters& counters);

// The final response to a user's SIP registration.
void AddSipFinalResponseToStatistics(uint16_t user_id, int status_code);

// --- Messaging

// Any other value, such as a request code cast to this type, is counted as unknown.
enum class MsfEventType : uint8_t {
  kOldSetupReq = 0,
  kSetupReq = 1,
  kDispReq = 2,
  kConnectRes = 3,
  kReleaseReq = 4,
  kSetupInd = 5,
  kKeypadInd = 6,
  kReleaseInd = 7,
  kConnectCfm = 8,
  kNvmEditSetupReq = 9,
  kNvmEdit = 10,
  kOutgoingMessageInd = 11,
  kClmsFixed = 12,
  kPpStatusInd = 15,
  kPpStatusReq = 16,
  kAsciiStr = 17,
  kMenuSelect = 18,
  kStandbyText = 19,
  kSmsSetupReq = 20,
  kSmsResponse = 21,
  kExtenHwReq = 22,
  kExtenHwCfm = 23,
  kMessageWaiting = 25,
  kMesSetupReq = 26,
  kMesSetupInd = 27,
  kMesFacilityReq = 28,
  kMesFacilityInd = 29,
  kMesReleaseReq = 30,
  kMesReleaseInd = 31,
  kNvData = 32,
  kPartialClear = 33,
  kRetryConfig = 34,  // these share the counter of the types above 33
  kHeartBeat = 35,
  kAlarmTest = 36,
  kOther = 0xFF,
};

// `variant` marks a set-up as a text call, and an SMS or hardware request as a broadcast. The MSF release
// reason counts with the two release indications only.
void AddMsfEventToStatistics(Ppid ppid, MsfEventType type, bool variant = false,
                             bool released_voice_call = false, uint8_t reason = 0);
void AddTextCallToStatistics(Ppid ppid, CallDirection direction);
void AddAlarmKeyToStatistics(Ppid ppid);
void AddExtHwAlarmToStatistics(Ppid ppid);

// --- The DECT stack

enum class Procedure : uint8_t { kSubscription, kSubscriptionTermination, kLocationRegistration };

// Every start has its end. The handset's own counter rises with an end that names it, so a failed procedure
// ends with kNoPpid.
void AddProcedureStartToStatistics(Procedure procedure);
void AddProcedureEndToStatistics(Procedure procedure, Ppid ppid);

// A radio connection of any kind, on one of the RFP's channels.
void AddConnectionSetupToStatistics(RfpNo rfp, uint8_t channel);
void AddConnectionReleaseToStatistics(RfpNo rfp, uint8_t channel, bool dropped = false);

// Either completed or cancelled. The connections on both RFPs are counted as any others.
void AddHandoverToStatistics(Ppid ppid, RfpNo from, RfpNo to, bool completed);

// --- Base stations

struct HandoverCounts {
  uint32_t attempted = 0;
  uint32_t completed = 0;
  uint32_t failed = 0;
};

// Nothing when no handover was attempted.
std::optional<HandoverCounts> GetHandoverStatistics(RfpNo from, RfpNo to);

void AddRfpSyncErrorToStatistics(RfpNo rfp, uint32_t count);
void AddRfpResetToStatistics(RfpNo rfp);

// The number of connections at which the RFP counts as busy.
void SetBusyLevelForRFP(RfpNo rfp, uint8_t channels);

// A wired RFP that sends bad data is powered down for a rest, which grows with every further time.
// The score is the rest that is left, in minutes.
void AddRfpBadDataPowerDownToStatistics(RfpNo rfp);
uint32_t GetRfpBadDataScore(RfpNo rfp);
uint32_t GetRfpBadDataPowerDownCount(RfpNo rfp);
void DecayRfpBadDataScore(RfpNo rfp);
void ResetRfpBadDataScore(RfpNo rfp);

// --- A restart that waits for the calls to end

enum class RestartMode : uint8_t {
  kNone = 0,
  kWhenIdle = 1,  // no voice call, messaging call or broadcast
  kWhenNoVoiceCall = 2,
  kWhenNoVoiceCallBlocked = 3,  // the same, while new calls are blocked
};

void SetRestartMode(RestartMode mode);
RestartMode GetRestartMode();

// Restarts the system if a restart is waiting and may happen now. Every call release does this too.
void CheckIdleSystemRestart();
