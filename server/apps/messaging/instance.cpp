// Making and ending the messaging service's dialogue records, and the two indexes that find them.
#include "server/apps/messaging/instance.h"

#include <memory>
#include <unordered_map>

#include "lib/wire/reader.h"
#include "proto/emd/msf.h"
#include "proto/signal/app_ss.h"
#include "server/apps/apps.h"
#include "server/apps/messaging/release.h"
#include "server/apps/messaging/rfp_status.h"
#include "server/apps/messaging/sharing.h"
#include "server/core/statistics.h"
#include "server/core/trace.h"
#include "server/db/db.h"

namespace app_ss {
namespace {

constexpr size_t kMaxActiveCount = 1000;
constexpr uint8_t kDefaultPmidMask = 0x0F;
constexpr uint8_t kDefaultPmidMark = 0x0E;

struct Instances {
  std::unordered_map<Ppid, std::unique_ptr<SsInstance>> by_ppid;  // a PP address is {0, PPID}
  std::unordered_map<std::string, SsInstance*> by_local_no;
  size_t active = 0;
};

Instances& instances() {
  static Instances all;
  return all;
}

CallDirection DirectionOf(SsDirection direction) {
  return direction == SsDirection::kToHandset ? CallDirection::kIncoming : CallDirection::kOutgoing;
}

// The name of an application's request, for the trace of a dialogue it opens.
std::string EmdRequestName(const Signal& signal) {
  wire::Reader in{signal.payload()};
  in.skip(1);
  const uint8_t code = in.u8();
  in.skip(2);
  const bool text_call = in.u8() & kMsfTextCall;
  switch (code) {
    case MSFSetupReq_old1100:
    case MSF_SETUP_req:
      return std::string{code == MSF_SETUP_req ? "MSFSetupReq" : "MSFSetupReq_old1100"} +
             (text_call ? "(TextCall)" : "(Fire&forget)");
    case MSF_CLMSFIXED_req: return "MSFClmsFixedReq";
    case MSF_STANDBY_TXT_req: return "TempStandByTxtReq";
    case PP_STATUS_req: return "PPStatusReq";
    case MSF_ASCII_STR_req: return "AcsiiStrSetupReq";
    case MSF_MENU_SELECT_SETUP_req: return "MenuSelectSetupReq";
    case MSF_SMS_SETUP_req: return "SMSSetupReq";
    case MSF_EXTEN_HW_req: return "ExternHwReq";
    case MSF_NV_DATA_req: return "PpNvmDataReq";
    case MSF_PARTIAL_CLEAR_req: return "PpPartielClearReq";
    case PP_RETRY_CONFIG_req: return "PpRetryConfigReq";
    case PP_HEARTBEAT_CONFIG_req: return "PpHeartBeatConfigReq";
    case PPAlarmTestReq: return "HLV802SelftestStartReq";
    default: return "SubEvent " + std::to_string(code);
  }
}

void TraceCreation(const SsInstance& instance, const Signal& signal, SsDirection direction) {
  if (direction == SsDirection::kToHandset) {
    SendPpCallActionInd(CallAction::kMessagingToHandset, instance.ppid);
    if (instance.from_emd) {
      TracePrint(3, "p", instance.ppid, "Incoming SS call [%s]. Number of Active SS calls %zu\n",
                 EmdRequestName(signal).c_str(), instances().active);
    } else {
      TracePrint(3, "p", instance.ppid, "Incoming SS call. Number of Active SS calls %zu\n",
                 instances().active);
    }
  } else {
    SendPpCallActionInd(CallAction::kMessagingFromHandset, instance.ppid);
    TracePrint(3, "p", instance.ppid, "Outgoing SS call. Number of Active SS calls %zu\n",
               instances().active);
  }
}

std::string LineLocalNoOf(Ppid ppid, const std::string& local_no) {
  if (db_get_Sharing_PPID(ppid) != Sharing::kHandset) return local_no;
  std::string line = db_get_LocalNo_PPID(db_get_line_PPID(ppid)).str();
  if (line.empty()) TracePrint(2, "p", ppid, "%s No HS-LocalNumber for ppid=%d\n", __func__, ppid);
  return line;
}

// A shared line has no handset of its own: each handset that is signed in to it gets the request as if it
// had been sent to it. Returns whether one did.
bool PassToSharingHandsets(const Signal& request, Ppid line) {
  bool passed = false;
  for (const std::string& number : db_get_SharedNumbers_PPID(line)) {
    if (number.empty()) continue;
    Signal copy = request.Clone();
    SetPpAddress(copy.header(), PpidToPmid(db_get_PPID_by_LocalNo(number)));
    SendSignal(std::move(copy), APP_SS_PROCESS_ID, request.event(), request.sub_event());
    passed = true;
  }
  return passed;
}

}  // namespace

const char* StateName(SsState state) {
  static constexpr const char* kNames[] = {"Null",
                                           "Ss_IncPending",
                                           "OutgSsPresent",
                                           "Ss_Connected",
                                           "Ss_OutgPending",
                                           "Ss_IncNVMpending",
                                           "Ss_IncNVMconnected",
                                           "Ss_PhoneBook",
                                           "Ss_MasterReplaceHS"};
  const auto index = static_cast<size_t>(state);
  return index < std::size(kNames) ? kNames[index] : "Unknown";
}

SsInstance* CreateFAppSsInstance(const Signal& signal, bool from_emd, Pmid address, std::string local_no,
                                 SsDirection direction) {
  if ((address[0] & kDefaultPmidMask) == kDefaultPmidMark) return nullptr;
  Ppid ppid = GetPpidFromPmid(address);
  if (ppid == kNoPpid) {
    if (local_no.empty()) {
      TracePrint(5, "", "CreateFAppSsInstance called with unknown call direction.\n");
      return nullptr;
    }
    ppid = db_get_PPID_by_LocalNo(local_no);
    if (ppid == 0 || ppid > kMaxPpid) return nullptr;
    address = PpidToPmid(ppid);
  } else {
    local_no = db_get_LocalNo_PPID(ppid).str();
  }
  AddCallSetupToStatistics(ppid, CallType::kMessaging, DirectionOf(direction));
  // The message-waiting count also goes to the handsets of one other maker.
  const bool mwi_capable =
      signal.event() == APP_SS_PRIMITIVE && signal.sub_event() == MSF_MWI_req && db_is_EMC905_device(ppid);
  if ((!db_is_native_device(ppid) && !mwi_capable) || is_phone_in_suota_mode(ppid)) return nullptr;
  if (FindSsInstance(address)) return nullptr;  // one dialogue for each handset

  auto record = std::make_unique<SsInstance>();
  SsInstance& instance = *record;
  instance.from_emd = from_emd;
  instance.ppid = ppid;
  instance.pmid = address;
  instance.local_no = std::move(local_no);
  instance.line_local_no = LineLocalNoOf(ppid, instance.local_no);
  instance.incoming_call = direction == SsDirection::kToHandset;
  instance.setup_time = GetStatisticsUptime();
  instance.owner = OwnerOf(signal);
  Instances& all = instances();
  if (all.active < kMaxActiveCount) ++all.active;
  TraceCreation(instance, signal, direction);
  if (!instance.local_no.empty()) all.by_local_no[instance.local_no] = &instance;
  all.by_ppid[ppid] = std::move(record);
  return &instance;
}

void ReleaseFAppSsInstance(SsInstance*& instance) {
  if (!instance) return;
  const std::chrono::seconds duration = GetStatisticsUptime() - instance->setup_time;
  AddCallReleaseToStatistics(instance->ppid, CallType::kMessaging,
                             instance->incoming_call ? CallDirection::kIncoming : CallDirection::kOutgoing,
                             duration);
  SendPpCallActionInd(CallAction::kMessagingReleased, instance->ppid);
  Instances& all = instances();
  const char* reason = MsfReleaseReasonName(instance->release_reason);
  if (all.active == 0) {
    TracePrint(3, "p", instance->ppid, "ReleaseReason: %s, Number of Active SS calls was already %zu\n",
               reason, all.active);
  } else if (--all.active, duration.count() > 0) {
    TracePrint(3, "p", instance->ppid,
               "Release after %d seconds, ReleaseReason: %s, Number of Active SS calls %zu\n",
               static_cast<int>(duration.count()), reason, all.active);
  } else {
    TracePrint(3, "p", instance->ppid, "ReleaseReason: %s, Number of Active SS calls %zu\n", reason,
               all.active);
  }
  if (!instance->local_no.empty()) all.by_local_no.erase(instance->local_no);
  const Ppid ppid = instance->ppid;
  NoteSsReleased(ppid);
  all.by_ppid.erase(ppid);  // its timers go with it
  instance = nullptr;
  hs_sharing_dialogue(ppid, std::nullopt, HsDialogueEvent::kReleased);
}

SsInstance* FindSsInstance(const Pmid& address) {
  const auto found = instances().by_ppid.find(GetPpidFromPmid(address));
  return found == instances().by_ppid.end() ? nullptr : found->second.get();
}

SsInstance* FindSsInstanceByLocalNo(std::string_view local_no) {
  const auto found = instances().by_local_no.find(std::string{local_no});
  return found == instances().by_local_no.end() ? nullptr : found->second;
}

// A copy for a shared line's handset comes from the service itself, and belongs to whoever asked for the
// original.
uint8_t RequesterOf(const Signal& request) {
  const SignalHeader& header = request.header();
  return header.SrcProcessId == APP_SS_PROCESS_ID ? header.OrgSrcProcessId : header.SrcProcessId;
}

SsInstance* FindOrCreateSsInstance(const Signal& request, std::string_view failure_local_no) {
  const Pmid address = GetPpAddress(request.header());
  if (SsInstance* instance = FindSsInstance(address)) {
    instance->owner.process = RequesterOf(request);
    return instance;
  }
  const Ppid ppid = GetPpidFromPmid(address);
  const std::string local_no = db_get_LocalNo_PPID(ppid).str();
  if (db_get_Sharing_PPID(ppid) == Sharing::kLine) {
    if (!PassToSharingHandsets(request, ppid)) {
      SendMsfReleaseInd(nullptr, &request, failure_local_no, kSsNoHandsetOnLineReason);
    }
  } else if (!local_no.empty()) {
    if (FindSsInstanceByLocalNo(local_no)) {
      // Another handset of the same user is in a dialogue.
      SendMsfReleaseInd(nullptr, &request, failure_local_no, kSsBusyReason);
      AddCallReleaseToStatistics(ppid, CallType::kMessagingRefused);
    } else if (SsInstance* instance =
                   CreateFAppSsInstance(request, false, address, local_no, SsDirection::kToHandset)) {
      instance->owner.process = RequesterOf(request);
      return instance;
    } else {
      SendMsfReleaseInd(nullptr, &request, failure_local_no, kSsNoInstanceReason);
    }
  }
  if (db_get_SharingRaw_PPID(ppid) != Sharing::kLine)
    SendMsfReleaseInd(nullptr, &request, failure_local_no, kSsNotSharedLineReason);
  return nullptr;
}

size_t ActiveSsCount() { return instances().active; }

Timer& SsTimer(SsInstance& instance, SsTimerId id) {
  switch (id) {
    case kCallRelTimer: return instance.call_rel_timer;
    case kResponseTimer: return instance.response_timer;
    case kResendTimer: return instance.resend_timer;
    case kGuardTimer: return instance.guard_timer;
    case kReplaceTimer: return instance.replace_timer;
    default: return instance.msg_timer;
  }
}

void StartSsTimer(SsInstance& instance, SsTimerId id, std::chrono::milliseconds interval) {
  Timer& timer = SsTimer(instance, id);
  if (!timer) {
    timer = NewTimer(APP_SS_PROCESS_ID, id, instance.ppid);
    timer.set_address(static_cast<uint32_t>(instance.pmid[0]) << 24 | instance.pmid[1] << 16 |
                      instance.pmid[2] << 8);
  }
  StartTimer(timer, interval);
}

void set_instance_owner(Ppid ppid) {
  SsInstance* instance = FindSsInstance(PpidToPmid(ppid));
  if (!instance) {
    TracePrint(10, "p", ppid, "%s, %s No instance", "ss_common.c", __func__);
    return;
  }
  instance->owner.process = APP_SS_PROCESS_ID;
}

SsOwner OwnerOf(const Signal& signal) {
  const SignalHeader& header = signal.header();
  return {header.OrgSrcProcessId,
          {header.OrgSrcShelfNo, header.OrgSrcCardType, header.OrgSrcCardNo, header.OrgSrcPortNumber,
           header.OrgSrcInterfaceNumber}};
}

bool SsRoutingMatches(const Signal& signal, const SsInstance& instance) {
  return OwnerOf(signal).route == instance.owner.route;
}

bool IsMessagingPort(uint8_t process) {
  return process == PROTOCOL_HANDLER_PROCESS_ID || process == USER_DEVICE_BINDING_PROCESS_ID ||
         process == DIST_PROCESS_ID || process == PHONEBOOK_PROCESS_ID;
}

}  // namespace app_ss
