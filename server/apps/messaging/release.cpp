// The end of a dialogue: the release towards the handset, and the release indication to the ports.
#include "server/apps/messaging/release.h"

#include "lib/wire/writer.h"
#include "proto/dect_elements.h"
#include "proto/emd/message.h"
#include "proto/emd/msf.h"
#include "proto/signal/app_ss.h"
#include "proto/signal/iwu.h"
#include "server/apps/messaging/status.h"
#include "server/apps/messaging/switches.h"
#include "server/core/statistics.h"
#include "server/core/trace.h"
#include "server/db/db.h"
#include "server/dect/dect.h"

namespace app_ss {
namespace {

constexpr uint8_t kDectReasonGiven = 0x0F;

// The distribution process only relays for the SIP process, which hears it itself.
constexpr ProcessId kReleasePorts[] = {PROTOCOL_HANDLER_PROCESS_ID, USER_DEVICE_BINDING_PROCESS_ID,
                                       PHONEBOOK_PROCESS_ID};

ProcessId PortOf(uint8_t owner) { return owner == DIST_PROCESS_ID ? PROTOCOL_HANDLER_PROCESS_ID : owner; }

// A port knows a handset's dialogue by the handset alone, and ends whatever it has under way there when it
// hears of a release. So a port hears only of the dialogues that it owns, and of those that the handset
// opened and nobody has taken up yet, which the sign-in may be about to.
bool TellsPort(ProcessId port, const SsInstance* instance, uint8_t owner) {
  if (instance && instance->owner.process == 0) return true;
  return IsMessagingPort(owner) && PortOf(owner) == port;
}

void SendMsfReleaseIndToPort(const Pmid& address, std::string_view name, uint8_t reason, ProcessId port) {
  auto ind = NewSignal<MsfReleaseInd>();
  SetPpAddress(ind.header(), address);
  SetTracePmid(ind.header(), address);
  ind->port = port;
  ind->name = name;
  ind->reason = Dect2MsfReleaseReason(reason);
  SendSignal(std::move(ind), port);
}

constexpr uint8_t kAlarmTestFailed = 2;

bool IsAlarmTest(const Signal* request) {
  if (!request || request->event() != APP_EMD_PRIMITIVE) return false;
  const auto message = ReadEmdSignal(*request);
  return message && message->event == MsfEvent && message->sub_event == PPAlarmTestReq;
}

// To the application that owns the dialogue, with the line's number.
void SendMsfReleaseIndToApplication(const SsInstance& instance, uint8_t msf_reason) {
  wire::Writer data;
  data.text(instance.line_local_no).u8(msf_reason);
  Signal ind = NewEmdSignal(MsfEvent, MSF_RELEASE_ind, data.view());
  CopySsRouting(ind, instance, instance.owner.process);
  TracePrint(5, "p", instance.ppid, "%s calling AddCallReleaseToStatistics \n", "SendMsfReleaseInd");
  SendSignal(std::move(ind), APP_EMD_PROCESS_ID, APP_EMD_PRIMITIVE, EMD_FROM_APP_SS);
}

// How a dialogue towards the handset ended, for the statistics and the handset's activity.
void NoteReleaseOfIncoming(const SsInstance& instance, uint8_t reason) {
  if (reason == kSsNormalReason) return UpdatePpActivity(instance.pmid, PpActivity::kSsRelease, 0xFFFF);
  if (!instance.incoming_call) return;
  const CallType type = reason == kSsBusyReason       ? CallType::kMessagingRefused
                        : reason == kSsDetachedReason ? CallType::kMessagingDetached
                                                      : CallType::kMessagingNoReceipt;
  AddCallReleaseToStatistics(instance.ppid, type);
}

}  // namespace

void CopySsRouting(Signal& signal, const SsInstance& instance, uint8_t process) {
  SetOrigin(signal, {process, instance.owner.route[0], instance.owner.route[1], instance.owner.route[2],
                     instance.owner.route[3], instance.owner.route[4]});
  SetPpAddress(signal.header(), instance.pmid);
  SetTracePmid(signal.header(), instance.pmid);
}

uint8_t Dect2MsfReleaseReason(uint8_t reason) {
  switch (reason) {
    case 0: return kMsfOk;
    case 1: return kMsfInVoiceCall;
    case 5: return kMsfException1;
    case 13: return kMsfNoAnswer;
    case 15: return kMsfPpUnknownReason;
    case 16: return kMsfDetached;
    case 17: return kMsfOutOfRange;
    case 18: return kMsfPpUnknown;
    case 20: return kMsfBusy;
    case 23: return kMsfNoPpOnLine;
    case 85: return kMsfNoReason;
    case 128: return kMsfForcedRelease;  // the owners expect it as it came
    case 153: return kMsfException2;
    case 239: return kMsfInCharger;
    default:
      if (IsMsfTraceEnabled()) TracePrint(5, "", "%s called with reason %d/0x%X\n", __func__, reason, reason);
      return kMsfUnknownReason;
  }
}

const char* MsfReleaseReasonName(uint8_t msf_reason) {
  switch (msf_reason) {
    case kMsfOk: return "OK";
    case kMsfInVoiceCall: return "PP in voice call";
    case kMsfNoAnswer: return "No answer";
    case kMsfOutOfRange: return "Out of range";
    case kMsfBusy: return "Busy";
    case kMsfPpUnknown: return "PP unknown";
    case kMsfPpUnknownReason: return "PP unknown rel. reason";
    case kMsfNotConnected: return "PP not in connected state";
    case kMsfDetached: return "PP detached";
    case kMsfNoPpOnLine: return "No PP assign to line";
    case kMsfNoAnswerFromRfp: return "No answer";
    case kMsfException1: return "VXR except 1";
    case kMsfException2: return "VXR except 2";
    case kMsfException3: return "VXR except 3";
    case kMsfUnknownReason: return "VXR unknown rel. reason";
    case kMsfNoReason: return "No rel. reason";
    case kMsfForcedRelease: return "Forced release by 3rd part";
    case kMsfInCharger: return "PP in charger";
    default: break;
  }
  static char number[4];  // the service runs in the one event loop
  snprintf(number, sizeof number, "%3u", msf_reason);
  return number;
}

void SendMsfReleaseInd(SsInstance* instance, const Signal* request, std::string_view local_no,
                       uint8_t reason) {
  // A port's request that got no dialogue names its handset itself.
  Pmid address = PpidToPmid(db_get_PPID_by_LocalNo(local_no));
  if (instance) {
    address = instance->pmid;
  } else if (request && request->event() == APP_SS_PRIMITIVE) {
    address = GetPpAddress(request->header());
  }
  const uint8_t owner = instance ? instance->owner.process : request ? RequesterOf(*request) : 0;
  // An alarm test that ends without its result failed, however the dialogue came to its end.
  if (instance && instance->emd_request == PPAlarmTestReq && reason == kSsNormalReason)
    reason = kSsNoAnswerReason;
  const Ppid ppid = GetPpidFromPmid(address);
  const uint8_t msf_reason = Dect2MsfReleaseReason(reason);
  // A shared handset speaks for its line.
  Pmid line_address = address;
  if (db_get_Sharing_PPID(ppid) == Sharing::kHandset) line_address = PpidToPmid(db_get_line_PPID(ppid));
  const std::string name = db_get_SipUserNameUtf8_PPID(GetPpidFromPmid(line_address)).str();
  for (const ProcessId port : kReleasePorts) {
    if (!TellsPort(port, instance, owner)) continue;
    SendMsfReleaseIndToPort(port == PHONEBOOK_PROCESS_ID ? address : line_address,
                            port == PHONEBOOK_PROCESS_ID ? local_no : std::string_view{name}, reason, port);
  }
  if (instance) instance->release_reason = msf_reason;
  if (!IsMessagingPort(owner)) {
    // An alarm test that failed is answered as such too.
    const bool alarm_test = instance ? instance->emd_request == PPAlarmTestReq : IsAlarmTest(request);
    if (alarm_test && reason != kSsNormalReason) SendPpAlarmTestCfm(local_no, {}, kAlarmTestFailed);
    if (instance) {
      SendMsfReleaseIndToApplication(*instance, msf_reason);
      NoteReleaseOfIncoming(*instance, reason);
    } else if (request) {
      wire::Writer data;
      data.text(local_no).u8(msf_reason);
      Signal ind = NewEmdSignal(MsfEvent, MSF_RELEASE_ind, data.view());
      CopyEmdHeader(ind, *request);
      SetPpAddress(ind.header(), address);
      SendSignal(std::move(ind), APP_EMD_PROCESS_ID, APP_EMD_PRIMITIVE, EMD_FROM_APP_SS);
    }
  }
  AddMsfEventToStatistics(ppid, MsfEventType::kReleaseInd, false, false, msf_reason);
}

void SendSsDestroyVoiceCall(const Pmid& address) {
  if (IsMsfTraceEnabled()) {
    TracePrint(3, "p", GetPpidFromPmid(address), "\"MSF\" asking to release voice call for PPID %d \n",
               GetPpidFromPmid(address));
  }
  Signal destroy = NewSignal();
  SetPpAddress(destroy.header(), address);
  SendSignal(std::move(destroy), APP_CC_PROCESS_ID, APP_SS_PRIMITIVE, SS_DESTROY_VOICE_CALL);
}

void ReleaseSsCallOfPpid(Ppid ppid, bool forced) {
  SsInstance* instance = FindSsInstance(PpidToPmid(ppid));
  if (!instance) return;
  SendSsReleasePrim(*instance, kSsNormalReason, forced);
  ReleaseFAppSsInstance(instance);
}

void SendSsReleasePrim(SsInstance& instance, uint8_t dect_reason, bool forced) {
  const Octets<2> reason_element{RELEASE_REASON, dect_reason != 0 ? kDectReasonGiven : uint8_t{0}};
  auto release = NewSignal<SsReleasePrim>(reason_element);
  SetPpAddress(release.header(), instance.pmid);
  release->release_type = forced ? 0 : 1;
  instance.release_reason = Dect2MsfReleaseReason(dect_reason);
  SendSignal(std::move(release), IWU_PROCESS_ID);
}

}  // namespace app_ss
