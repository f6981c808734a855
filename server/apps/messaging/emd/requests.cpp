// The common path of an application's request: its local number, a shared line's handsets, the dialogue of
// the handset and whether the requester may use it.
#include "server/apps/messaging/emd/requests.h"

#include <algorithm>

#include "lib/wire/reader.h"
#include "lib/wire/writer.h"
#include "proto/emd/msf.h"
#include "server/apps/apps.h"
#include "server/apps/messaging/broadcast.h"
#include "server/apps/messaging/oem.h"
#include "server/apps/messaging/release.h"
#include "server/apps/messaging/status.h"
#include "server/apps/messaging/switches.h"
#include "server/core/statistics.h"
#include "server/core/trace.h"
#include "server/db/db.h"

namespace app_ss {
namespace {

using enum SsState;

constexpr int kNoLocalNo = -1;
constexpr int kOwnLayout = -2;

struct RequestCode {
  EmdSubEvent code;
  int local_no_at;        // payload octet
  size_t minimum_length;  // 0: none
};

// clang-format off
constexpr RequestCode kRequestCodes[] = {
    {MSFSetupReq_old1100,       1,          3},
    {MSF_SETUP_req,             8,          11},
    {MSF_DISP_req,              1,          4},
    {MSF_CONNECT_res,           0,          2},
    {MSF_RELEASE_req,           0,          0},
    {PPNVMEditSetupReq,         0,          0},
    {PPNVMEditDataReq,          0,          0},
    {PPNVMEditRelReq,           0,          0},
    {MSF_CLMSFIXED_req,         kOwnLayout, 0},
    {PP_STATUS_req,             0,          4},
    {MSF_ASCII_STR_req,         0,          7},
    {MSF_MENU_SELECT_SETUP_req, 0,          5},
    {TEMP_STAND_BY_TXT_REQ,     0,          0},
    {MSF_CHG_PAUSE_DIGIT_REQ,   kNoLocalNo, 0},
    {MSF_SMS_SETUP_req,         1,          0},
    {MSF_EXTEN_HW_req,          1,          0},
    {MSF_NV_DATA_req,           0,          0},
    {MSF_PARTIAL_CLEAR_req,     0,          0},
    {PP_RETRY_CONFIG_req,       0,          2},
    {PP_HEARTBEAT_CONFIG_req,   0,          5},
    {PP_HEARTBEAT_res,          0,          2},
    {PPAlarmTestReq,            0,          5},
    {LONE_WORKER_1_req,         0,          0},
    {LONE_WORKER_3_req,         0,          0},
    {LONE_WORKER_5_req,         0,          0},
    {LONE_WORKER_8_req,         0,          0},
    {MesSetupReq,               0,          0},
    {MesFacilityReq,            0,          0},
    {MesReleaseReq,             0,          0},
    {INTERN_NV_PP_DATA_req,     0,          0},
    {MSF_RELEASE_ind,           kNoLocalNo, 0},
    {TEMP_STAND_BY_TXT_CFM,     kNoLocalNo, 0},
};
// clang-format on

const RequestCode* FindCode(EmdSubEvent code) {
  const auto* row = std::find_if(std::begin(kRequestCodes), std::end(kRequestCodes),
                                 [&](const RequestCode& r) { return r.code == code; });
  return row == std::end(kRequestCodes) ? nullptr : row;
}

MsfEventType EventTypeOf(EmdSubEvent code) {
  switch (code) {
    case MSFSetupReq_old1100: return MsfEventType::kOldSetupReq;
    case MSF_SETUP_req: return MsfEventType::kSetupReq;
    case MSF_DISP_req: return MsfEventType::kDispReq;
    case MSF_CONNECT_res: return MsfEventType::kConnectRes;
    case MSF_RELEASE_req: return MsfEventType::kReleaseReq;
    case PPNVMEditSetupReq: return MsfEventType::kNvmEditSetupReq;
    case PPNVMEditDataReq:
    case PPNVMEditRelReq: return MsfEventType::kNvmEdit;
    case PP_STATUS_req: return MsfEventType::kPpStatusReq;
    case MSF_ASCII_STR_req: return MsfEventType::kAsciiStr;
    case MSF_MENU_SELECT_SETUP_req: return MsfEventType::kMenuSelect;
    case TEMP_STAND_BY_TXT_REQ: return MsfEventType::kStandbyText;
    case MSF_SMS_SETUP_req: return MsfEventType::kSmsSetupReq;
    case MSF_EXTEN_HW_req: return MsfEventType::kExtenHwReq;
    case MSF_NV_DATA_req: return MsfEventType::kNvData;
    case MSF_PARTIAL_CLEAR_req: return MsfEventType::kPartialClear;
    case MesSetupReq: return MsfEventType::kMesSetupReq;
    case MesFacilityReq: return MsfEventType::kMesFacilityReq;
    case MesReleaseReq: return MsfEventType::kMesReleaseReq;
    default: return MsfEventType::kOther;
  }
}

bool IsCssRequest(EmdSubEvent code) {
  return code == MesSetupReq || code == MesFacilityReq || code == MesReleaseReq;
}

// Whoever asked may take over a dialogue that the handset opened.
bool MayAdopt(EmdSubEvent code) {
  switch (code) {
    case MSF_SETUP_req:
    case MSF_DISP_req:
    case PP_STATUS_req:
    case MSF_SMS_SETUP_req:
    case MSF_EXTEN_HW_req:
    case PPAlarmTestReq:
    case LONE_WORKER_1_req:
    case LONE_WORKER_3_req:
    case LONE_WORKER_5_req:
    case LONE_WORKER_8_req:
    case MesFacilityReq: return true;
    default: return false;
  }
}

void AnswerPauseDigit(const EmdMessage& message) {
  if (!message.payload.empty()) Switches().pause_characters = message.payload[0] != 0;
  SendEmdAnswer(message, EMD_FROM_APP_SS, MSF_CHG_PAUSE_DIGIT_CFM,
                Octets<1>{static_cast<uint8_t>(Switches().pause_characters)});
}

// The same request for another number: sent to the service again.
void ResendEmdForNumber(const EmdRequest& request, std::string_view number, size_t at) {
  const ByteView payload = request.message.payload;
  wire::Reader in{payload};
  const ByteView prefix = in.bytes(at);
  in.text();
  wire::Writer data;
  data.bytes(prefix).text(number.substr(0, kMaxLocalNo)).bytes(in.rest());
  Signal copy = NewEmdSignal(request.message.event, request.message.sub_event, data.view());
  SetOrigin(copy, request.message.origin);
  copy.header().SrcProcessId = request.signal.header().SrcProcessId;
  SendSignal(std::move(copy), APP_SS_PROCESS_ID, APP_EMD_PRIMITIVE, EMD_TO_APP_SS);
}

void SsHandleEmdForSharedNumber(const EmdRequest& request, std::string_view number) {
  const EmdSubEvent code = request.message.sub_event;
  const uint8_t type = request.message.payload.empty() ? 0xFF : request.message.payload[0];
  switch (code) {
    case MSFSetupReq_old1100:
    case MSF_DISP_req: return ResendEmdForNumber(request, number, 1);
    case MSF_SMS_SETUP_req:
    case MSF_EXTEN_HW_req:
      if (type == kMsfToHandset) ResendEmdForNumber(request, number, 1);
      return;
    case MSF_SETUP_req: return ResendEmdForNumber(request, number, 8);
    case MSF_CONNECT_res:
    case MSF_RELEASE_req:
    case PPNVMEditSetupReq:
    case PPNVMEditDataReq:
    case PPNVMEditRelReq:
    case PP_STATUS_req:
    case MSF_ASCII_STR_req:
    case MSF_MENU_SELECT_SETUP_req:
    case TEMP_STAND_BY_TXT_REQ:
    case MSF_NV_DATA_req:
    case MSF_PARTIAL_CLEAR_req:
    case MesSetupReq:
    case MesFacilityReq:
    case MesReleaseReq: return ResendEmdForNumber(request, number, 0);
    default:
      LogSignalError(request.signal, "11Unexpected APP_EMD_PRIMITIVE subevent: %x before NULL State", code);
      return;
  }
}

// True when the request went to the line's handsets, or was answered.
bool ForSharedLine(const EmdRequest& request) {
  const Ppid ppid = db_get_PPID_by_LocalNo(request.local_no);
  if (db_get_Sharing(db_get_UserId_by_LocalNo(request.local_no)) != Sharing::kLine) return false;
  bool any = false;
  for (const std::string& number : db_get_SharedNumbers_PPID(ppid)) {
    if (number.empty()) continue;
    SsHandleEmdForSharedNumber(request, number);
    any = true;
  }
  if (any) return true;
  ReleaseToRequester(request, kSsNoHandsetOnLineReason);
  AddMsfEventToStatistics(kNoPpid, EventTypeOf(request.message.sub_event), false, false, kMsfNoPpOnLine);
  return true;
}

// The voice call of the handset comes first, or makes way for the message.
bool RefusedForVoiceCall(EmdRequest& request) {
  SsInstance*& instance = request.instance;
  if (request.message.sub_event != MSF_SETUP_req || !is_phone_in_call(instance->pmid)) return false;
  const uint8_t flags = request.message.payload.size() > 3 ? request.message.payload[3] : 0;
  if (flags & kMsfNotInVoiceCall) {
    AddMsfEventToStatistics(instance->ppid, MsfEventType::kSetupReq);
    TracePrint(5, "p", instance->ppid, "%s: NIC (Not In voice Call) Bit set for DN: '%s' \n",
               "SsHandleEmdSignal", request.local_no.c_str());
    ReleaseToOwner(*instance, kSsInVoiceCallReason);
    AddCallReleaseToStatistics(instance->ppid, CallType::kMessagingRefused);
    ReleaseFAppSsInstance(instance);
    return true;
  }
  if (flags & kMsfReleaseVoiceCall) {
    TracePrint(5, "p", instance->ppid, "%s: RV (Release voice call) Bit set for DN: '%s' \n",
               "SsHandleEmdSignal", request.local_no.c_str());
    SendSsDestroyVoiceCall(instance->pmid);
    StartSsTimer(*instance, kCallRelTimer, kCallRelTime);
  }
  return false;
}

void RefuseAsOthers(EmdRequest& request) {
  SsInstance& instance = *request.instance;
  AddMsfEventToStatistics(instance.ppid, EventTypeOf(request.message.sub_event));
  ReleaseToRequester(request, kSsBusyReason);
  AddCallReleaseToStatistics(kNoPpid, CallType::kMessagingRefused);
  if (!IsMsfTraceEnabled()) return;
  TracePrint(3, "p", instance.ppid,
             "\"MSF\" Sub-event (0x%02X) received, but another application (port) owns the connection\n",
             request.message.sub_event);
  TracePrint(3, "p", instance.ppid, "\"MSF\" Sub-event received, Inst state %d\n",
             static_cast<int>(instance.state));
  TracePrint(3, "p", instance.ppid, "\"MSF\" Sub-event received, Org Proc ID Inst: %d Signal: %d\n",
             instance.owner.process, request.message.origin.process);
}

// Step 8 and 9: the owner of a dialogue that exists. False when the request stops here.
bool MayUse(EmdRequest& request) {
  SsInstance& instance = *request.instance;
  const EmdSubEvent code = request.message.sub_event;
  const bool handset_opened = instance.owner.process == 0;
  if (code == MSF_RELEASE_req) {
    const uint8_t reason =
        request.fields.size() >= 1 && request.message.payload.size() == request.local_no.size() + 2
            ? request.fields[0]
            : 0;
    if (handset_opened) {
      TracePrint(3, "p", instance.ppid,
                 "Instance owned by PP release by: ShelfNo: %d, CardNo: %d, PortNo: %d \n",
                 request.message.origin.shelf, request.message.origin.card, request.message.origin.port);
      return true;
    }
    if (SsRoutingMatches(request.signal, instance) || reason == kSsForcedReason) return true;
    AddMsfEventToStatistics(instance.ppid, MsfEventType::kReleaseReq);
    ReleaseToRequester(request, kSsBusyReason);
    AddCallReleaseToStatistics(kNoPpid, CallType::kMessagingRefused);
    if (IsMsfTraceEnabled()) {
      TracePrint(3, "p", instance.ppid,
                 "\"MSF\" MSFRelReq received, but another application (port) owns the connection\n");
      TracePrint(3, "p", instance.ppid, "\"MSF\" MSFRelReq received, Org Proc ID Inst: %d Signal: %d\n",
                 instance.owner.process, request.message.origin.process);
    }
    return false;
  }
  if (code == MSF_CONNECT_res && instance.state == OutgPending && handset_opened) {
    instance.owner = OwnerOf(request.signal);
  } else if (MayAdopt(code) && instance.state == OutgSsPresent && handset_opened) {
    instance.owner = OwnerOf(request.signal);
  } else if (code == PP_HEARTBEAT_CONFIG_req || code == PP_HEARTBEAT_res) {
    instance.owner = OwnerOf(request.signal);
  }
  if (!SsRoutingMatches(request.signal, instance)) {
    RefuseAsOthers(request);
    return false;
  }
  if (code == MSFSetupReq_old1100) {
    AddMsfEventToStatistics(instance.ppid, MsfEventType::kOldSetupReq);
    ReleaseToOwner(instance, kSsBusyReason);
    AddCallReleaseToStatistics(instance.ppid, CallType::kMessagingRefused);
    if (IsMsfTraceEnabled()) {
      TracePrint(3, "p", instance.ppid,
                 "\"MSF\" MSFSetupReq received, but connection already exist, - External application must "
                 "keep track of connection status!\n");
      TracePrint(3, "p", instance.ppid,
                 "\"MSF\" Use a MSFDispReq or use a MSFRelReq before sending a MSFSetupReq \n");
    }
    return false;
  }
  return true;
}

// Step 7: a new dialogue. False when the request stops here.
bool Create(EmdRequest& request) {
  request.instance = CreateFAppSsInstance(request.signal, true, Pmid{0xFF, 0xFF, 0xFF}, request.local_no,
                                          SsDirection::kToHandset);
  if (!request.instance) {
    if (SendFakePpStatusInd(request.local_no, request.signal)) {
      TracePrint(3, "p", db_get_PPID_by_LocalNo(request.local_no),
                 "Alternative response to incoming MSF to %s\n", request.local_no.c_str());
    }
    ReleaseToRequester(request, kSsNoInstanceReason);
    AddMsfEventToStatistics(kNoPpid, EventTypeOf(request.message.sub_event), false, false, kMsfPpUnknown);
    return false;
  }
  request.instance->emd_request = request.message.sub_event;
  return !RefusedForVoiceCall(request);
}

// A request that no rule of the dialogue's state serves ends the dialogue. Its owner and the handset hear
// of it, or the owner would wait for an answer that never comes and the handset would keep its display.
void EndUnserved(EmdRequest& request) {
  SsInstance& instance = *request.instance;
  if (instance.state != Null) SendSsReleasePrim(instance, kSsWrongStateReason, false);
  if (!IsCssRequest(request.message.sub_event) || !SendMesReleaseInd(&instance, nullptr, kSsWrongStateReason))
    ReleaseToOwner(instance, kSsWrongStateReason);
  ReleaseFAppSsInstance(request.instance);
}

void Trace(const EmdRequest& request) {
  if (!IsMsfTraceEnabled() || request.name.empty()) return;
  if (request.instance) {
    TracePrint(3, "p", request.instance->ppid, "\"MSF\" %s ; received for PPID %d \n", request.name.c_str(),
               request.instance->ppid);
  } else {
    TracePrint(3, "", "\"MSF\" %s ; received \n", request.name.c_str());
  }
}

// Steps 2 to 4 for codes that are served before any dialogue. True when the request was taken.
bool ServedWithoutDialogue(const EmdMessage& message) {
  switch (message.sub_event) {
    case MSF_CHG_PAUSE_DIGIT_REQ: AnswerPauseDigit(message); return true;
    case MSF_RELEASE_ind:
    case TEMP_STAND_BY_TXT_CFM: return true;
    case MSF_CLMSFIXED_req: HandleMsfClmsFixedReq(message); return true;
    case MSF_SMS_SETUP_req:
    case MSF_EXTEN_HW_req: {
      const bool sms = message.sub_event == MSF_SMS_SETUP_req;
      auto clms = sms ? ParseSmsSetupReq(message) : ParseExtenHwReq(message);
      if (!clms) return true;
      if (clms->receiver_type != kMsfToAll && clms->receiver_type != kMsfToGroup) return false;
      AddMsfEventToStatistics(kNoPpid, sms ? MsfEventType::kSmsSetupReq : MsfEventType::kExtenHwReq, true);
      if (sms) {
        StartSmsClms(message, std::move(*clms));
      } else {
        StartExtenHwClms(message, std::move(*clms));
      }
      return true;
    }
    default: return false;
  }
}

}  // namespace

void ReleaseToRequester(const EmdRequest& request, uint8_t reason) {
  if (IsCssRequest(request.message.sub_event) && SendMesReleaseInd(nullptr, &request.signal, reason)) return;
  SendMsfReleaseInd(nullptr, &request.signal, request.local_no, reason);
}

void ReleaseToOwner(SsInstance& instance, uint8_t reason) {
  SendMsfReleaseInd(&instance, nullptr, instance.line_local_no, reason);
}

void SsHandleEmdSignal(const Signal& signal) {
  const auto message = ReadEmdSignal(signal);
  if (!message || message->event != MsfEvent) return;
  const RequestCode* code = FindCode(message->sub_event);
  if (!code) {
    LogSignalError(signal, "Unexpected APP_EMD_PRIMITIVE subevent: %x before NULL State", message->sub_event);
    return;
  }
  if (ServedWithoutDialogue(*message)) return;
  if (code->minimum_length != 0 && message->payload.size() < code->minimum_length) {
    TracePrint(3, "", "MSF Event received, length is to short (received %d must be at least %d)\n",
               static_cast<int>(message->payload.size()), static_cast<int>(code->minimum_length));
    return;
  }
  EmdRequest request{signal, *message, {}, {}};
  wire::Reader in{message->payload};
  in.skip(static_cast<size_t>(code->local_no_at));
  request.local_no = std::string{in.text().substr(0, kMaxLocalNo)};
  request.fields = in.rest();
  if (request.local_no.empty()) {
    ReleaseToRequester(request, kSsNoInstanceReason);
    LogSignalError(signal, "Empty LocalNumber included in EMDSignal");
    return;
  }
  if (message->sub_event == INTERN_NV_PP_DATA_req) return send_saved_broadcast_no(*message);
  if (ForSharedLine(request)) return;
  request.instance = FindSsInstanceByLocalNo(request.local_no);
  if (request.instance ? !MayUse(request) : !Create(request)) return;
  request.instance->timeout_is_no_answer = true;
  if (!SsEmdStateMachine(request)) {
    LogSignalError(signal, "APP_EMD_PRIMITIVE: Unexpected subevent: %x in %s", message->sub_event,
                   StateName(request.instance->state));
    request.name = "Unknown sub-event";
    EndUnserved(request);
  }
  Trace(request);
}

}  // namespace app_ss
