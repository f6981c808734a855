// What happens when a timer runs out: a dialogue's by the dialogue's state, and the service's own.
#include "server/apps/messaging/timers.h"

#include "lib/qsf/config.h"
#include "lib/qsf/process.h"
#include "lib/wire/writer.h"
#include "proto/emd/message.h"
#include "proto/emd/msf.h"
#include "server/apps/messaging/broadcast.h"
#include "server/apps/messaging/handset/elements.h"
#include "server/apps/messaging/nv_data.h"
#include "server/apps/messaging/oem.h"
#include "server/apps/messaging/release.h"
#include "server/apps/messaging/replace.h"
#include "server/apps/messaging/sharing.h"
#include "server/apps/messaging/switches.h"
#include "server/core/statistics.h"
#include "server/core/trace.h"
#include "server/db/db.h"

namespace app_ss {
namespace {

using enum SsState;

constexpr auto kTxPowerFirstTime = 60000ms;
constexpr auto kTxPowerStepTime = 6000ms;
constexpr int kTxPowerTestsPerStep = 25;
constexpr uint8_t kDefaultTxPower = 250;
constexpr Octets<5> kTxPowerHead{7, 10, 2, 0, 1};

constexpr auto kCollectionFirstTime = 615000ms;
constexpr auto kCollectionOffTime = 600000ms;
constexpr auto kCollectionRoundTime = 1800000ms;

struct ServiceTimers {
  Timer tx_power;
  Ppid tx_power_cursor = 0;
  Timer collection;
  Ppid collection_ppid = 0;
};

ServiceTimers& service_timers() {
  static ServiceTimers timers;
  return timers;
}

void ReleaseAfter(SsInstance*& instance, uint8_t reason, const char* trace) {
  SendMsfReleaseInd(instance, nullptr, instance->local_no, reason);
  TracePrint(3, "p", instance->ppid, "%s", trace);
  ReleaseFAppSsInstance(instance);
}

// The partner handsets' dialogues end in their own messages; when there is none, the owner hears as usual.
void ReportNoAnswer(SsInstance*& instance, uint8_t reason, const char* trace) {
  if (!db_is_not_listed_handset(instance->ppid) && SendMesReleaseInd(instance, nullptr, kSsBusyReason)) {
    TracePrint(3, "p", instance->ppid, "%s", trace);
    return ReleaseFAppSsInstance(instance);
  }
  ReleaseAfter(instance, reason, trace);
}

// The handset was shown something and has not answered.
void OnIncomingTimeout(SsInstance*& instance, SsTimerId id) {
  switch (id) {
    case kMsgTimer: {
      SendSsReleasePrim(*instance, instance->pp_facility_seen ? kSsNormalReason : kSsNoAnswerReason, false);
      if (instance->state == IncPending)
        AddCallReleaseToStatistics(instance->ppid, CallType::kMessagingNoReceipt);
      return ReportNoAnswer(instance, instance->timeout_is_no_answer ? kSsNoAnswerReason : kSsNormalReason,
                            "\"MSF MESSAGE TIMER\" releasing pending suppl. service call \n");
    }
    case kCallRelTimer: {
      // The voice call has had its time to make way.
      const bool text_call = instance->setup_options[0] & kMsfTextCall;
      SendSsSetupPrim(instance->pmid, text_call ? 0 : 1);
      SendMsfFacility(*instance);
      if (text_call) AddTextCallToStatistics(instance->ppid, CallDirection::kIncoming);
      AddMsfEventToStatistics(instance->ppid, MsfEventType::kSetupReq, text_call);
      TracePrint(3, "p", instance->ppid, "\"MSF VOICE CALL RELEASE TIMER\" Now send MSFSetupReq to PP \n");
      return StartSsTimer(*instance, kMsgTimer, kMsgTime);
    }
    case kResponseTimer:
      SendSsReleasePrim(*instance, kSsNoAnswerReason, true);
      return ReportNoAnswer(
          instance, kSsNoAnswerReason,
          "\"MSF RESPONSER TIMER\" No response from PP user - releasing pending suppl. service "
          "call \n");
    default: break;
  }
}

// The handset asked, and the owner has not answered.
void OnOutgoingTimeout(SsInstance*& instance, SsTimerId id) {
  if (id != kMsgTimer) return;
  if (IsMessagingPort(instance->owner.process))
    SendMsfReleaseInd(instance, nullptr, instance->local_no, kSsNoAnswerReason);
  SendSsReleasePrim(*instance, kSsNoAnswerReason, false);
  TracePrint(
      3, "p", instance->ppid,
      "\"MSF MESSAGE TIMER\" No response from 3rd party appl. - releasing pending suppl. service call \n");
  ReleaseFAppSsInstance(instance);
}

// A dialogue that never opened: a request to send again, or an edit that the handset never took up.
void OnNullTimeout(SsInstance*& instance, SsTimerId id) {
  if (id == kResendTimer && instance->pending_emd_signal) {
    ++instance->resend_count;
    TracePrint(10, "p", instance->ppid, "ResendEMDsignal ResendCounter: %d", instance->resend_count);
    return SendSignal(std::move(instance->pending_emd_signal), APP_SS_PROCESS_ID, APP_EMD_PRIMITIVE,
                      EMD_TO_APP_SS);
  }
  if (id == kMsgTimer) {
    SendSsReleasePrim(*instance, kSsNoAnswerReason, false);
    ReleaseFAppSsInstance(instance);
  }
}

void OnNvmEditTimeout(SsInstance*& instance, SsTimerId id) {
  if (id != kMsgTimer && id != kResponseTimer) return;
  SendSsReleasePrim(*instance, kSsNoAnswerReason, id == kResponseTimer);
  SendPpNvmEditSetupCfm(*instance, kSsNoAnswerReason);
  TracePrint(3, "p", instance->ppid,
             id == kMsgTimer
                 ? "\"MSF MESSAGE TIMER\" No response from PP - releasing pending suppl. service call \n"
                 : "\"MSF RESPONSE TIMER\" No response from PP - releasing pending suppl. service call \n");
  ReleaseFAppSsInstance(instance);
}

void OnInstanceTimer(const Signal& signal, SsTimerId id) {
  const auto* expiry = signal.As<TimerExpiry>();
  if (!expiry) return;
  SsInstance* instance = FindSsInstance(PpidToPmid(static_cast<Ppid>(expiry->context.value())));
  if (!instance) return;  // the dialogue ended meanwhile
  if (id == kGuardTimer) {
    SendSsReleasePrim(*instance, kSsNoAnswerReason, true);
    SendMsfReleaseInd(instance, nullptr, instance->local_no, kSsGuardReason);
    return ReleaseFAppSsInstance(instance);
  }
  switch (instance->state) {
    case Null: return OnNullTimeout(instance, id);
    case IncPending:
    case OutgPending: return OnIncomingTimeout(instance, id);
    case OutgSsPresent: return OnOutgoingTimeout(instance, id);
    case IncNVMpending: return OnNvmEditTimeout(instance, id);
    case Connected:
    case IncNVMconnected:
    case PhoneBook: return;
    case MasterReplaceHS:
      if (id != kReplaceTimer || !MasterReplaceStateMachine(*instance, signal)) return;
      SendSsReleasePrim(*instance, kSsNormalReason, false);
      return ReleaseFAppSsInstance(instance);
    default:
      LogSignalError(signal, "Unexpected TIME_OUT_EVENT subevent: %x in %s", id, StateName(instance->state));
      return;
  }
}

bool TakesTxPower(Ppid ppid) {
  const auto part = db_get_device_SwPartNo(ppid);
  return part && *part != kUnknownSwPartNo && db_device_pcs_12A_or_later(ppid);
}

void TxPowerStep() {
  ServiceTimers& timers = service_timers();
  for (int tests = 0; tests < kTxPowerTestsPerStep; ++tests) {
    if (timers.tx_power_cursor > kMaxPpid) return;  // every handset has had its turn
    const Ppid ppid = timers.tx_power_cursor;
    if (TakesTxPower(ppid)) {
      SendPpTxUpdateEvent(ppid);
      ++timers.tx_power_cursor;
      return StartTimer(timers.tx_power, kTxPowerStepTime);
    }
    ++timers.tx_power_cursor;
  }
  StartTimer(timers.tx_power, kTxPowerStepTime);
}

void CollectionStep() {
  ServiceTimers& timers = service_timers();
  if (GetMyShelfNo() != 1) return;
  if (Switches().collection_disabled) return StartTimer(timers.collection, kCollectionOffTime);
  const Ppid current = timers.collection_ppid;
  const Ppid next = BroadcastNoPollStep(current);
  timers.collection_ppid = next;
  const Ppid highest = db_get_highest_PPID();
  std::chrono::milliseconds interval = highest <= 9 ? 60000ms : highest <= 29 ? 30000ms : 15000ms;
  if (next <= current && current <= 99) interval = kCollectionRoundTime;
  StartTimer(timers.collection, interval);
}

}  // namespace

void StartTxPowerDistribution() {
  ServiceTimers& timers = service_timers();
  if (!timers.tx_power) timers.tx_power = NewTimer(APP_SS_PROCESS_ID, kTxPowerTimer);
  timers.tx_power_cursor = 0;
  StartTimer(timers.tx_power, kTxPowerFirstTime);
}

void SendPpTxUpdateEvent(Ppid ppid) {
  const std::string local_no = db_get_LocalNo_PPID(ppid).str();
  if (local_no.empty()) {
    TracePrint(2, "p", ppid, "%s No valid LocalNumber for ppid=%d", __func__, ppid);
    return;
  }
  const auto power = static_cast<uint8_t>(ConfigGetInt("tx_power.handset", kDefaultTxPower));
  wire::Writer data;
  data.text(local_no.substr(0, kMaxLocalNo)).bytes(kTxPowerHead).u8(power);
  Signal request = NewEmdSignal(MsfEvent, MSF_NV_DATA_req, data.view());
  SendSignal(std::move(request), APP_SS_PROCESS_ID, APP_EMD_PRIMITIVE, EMD_TO_APP_SS);
}

void StartBroadcastGroupCollection() {
  ServiceTimers& timers = service_timers();
  if (!timers.collection) timers.collection = NewTimer(APP_SS_PROCESS_ID, kBroadcastGroupTimer);
  StartTimer(timers.collection, kCollectionFirstTime);
}

void SsTimerStateMachine(const Signal& signal) {
  const auto id = static_cast<SsTimerId>(signal.sub_event());
  switch (id) {
    case kTxPowerTimer: return TxPowerStep();
    case kBroadcastGroupTimer: return CollectionStep();
    case kSubscriptionWindowTimer: return EndSubscriptionWindow();
    case kPpStatusBroadcastTimer: return PpStatusBroadcastStep();
    case kPpStatusDelayTimer:
      if (GetMyShelfNo() == 1) StartPpStatusBroadcast(false);
      return;
    case kMsgTimer:
    case kCallRelTimer:
    case kResponseTimer:
    case kReplaceTimer:
    case kResendTimer:
    case kGuardTimer: return OnInstanceTimer(signal, id);
    case kHsPromptDelayTimer:
    case kHsAssignTimer:
    case kHsSimulUsersTimer:
    case kHsDeassignTimer:
    case kHsRackTimer:
    case kHsPendingTimer:
    case kHsUnusedTimer:
    case kHsCloseTimer: return hs_sharing_timer(signal);
    default: TracePrint(3, "", "%s Unknown sub event = %x\n", __func__, id); return;
  }
}

}  // namespace app_ss
