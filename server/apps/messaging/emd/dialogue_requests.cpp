// What an application's text-dialogue request does in each state of the handset's dialogue.
#include <algorithm>

#include "lib/qsf/text.h"
#include "lib/wire/reader.h"
#include "proto/emd/msf.h"
#include "server/apps/messaging/emd/requests.h"
#include "server/apps/messaging/handset/elements.h"
#include "server/apps/messaging/nv_data.h"
#include "server/apps/messaging/oem.h"
#include "server/apps/messaging/port_requests.h"
#include "server/apps/messaging/release.h"
#include "server/apps/messaging/sms.h"
#include "server/apps/messaging/status.h"
#include "server/core/statistics.h"
#include "server/core/trace.h"
#include "server/db/db.h"

namespace app_ss {
namespace {

using enum SsState;

constexpr size_t kMaxRequestText = 360;
constexpr size_t kMaxCallBack = 64;
constexpr size_t kMaxAlertOptions = 6;
constexpr size_t kMaxPartialClear = 8;
constexpr size_t kMaxLoneWorkerData = 245;
constexpr size_t kMaxElementLength = 255;
constexpr size_t kMaxStandbyText = 24;
constexpr size_t kSetupOctets = 8;
constexpr uint8_t kNoRelease = 0;
constexpr uint8_t kFastReleaseMode = 1;
constexpr char kModelWithoutPrompts[] = "4391";
constexpr uint8_t kNoPromptsReason = 5;
constexpr uint8_t kFlagPlain = 1;
constexpr uint8_t kFlagAnswer = 0;

bool Open(SsInstance& instance, uint8_t flag) {
  if (instance.state != Null) return false;
  SendSsSetupPrim(instance.pmid, flag);
  instance.state = IncPending;
  return true;
}

void Count(const SsInstance& instance, MsfEventType type) { AddMsfEventToStatistics(instance.ppid, type); }

void RefuseBusy(EmdRequest& request, const std::string& name) {
  request.name = name;
  ReleaseToOwner(*request.instance, kSsBusyReason);
  AddCallReleaseToStatistics(request.instance->ppid, CallType::kMessagingRefused);
}

// The text and the call-back number behind the local number; the reader stands behind them.
void ReadTexts(SsInstance& instance, wire::Reader& in) {
  instance.text = std::string{in.text().substr(0, kMaxRequestText)};
  instance.sender = ConvertPauseCharacters(in.text().substr(0, kMaxCallBack), true);
}

bool TextCall(const SsInstance& instance) { return instance.setup_options[0] & kMsfTextCall; }

// Starts the right timer and counts; `event` is the count of the request.
void StartWaiting(SsInstance& instance, MsfEventType event) {
  if (TextCall(instance)) {
    SuspendTimer(instance.msg_timer);
    StartSsTimer(instance, kResponseTimer, kResponseTime);
    AddTextCallToStatistics(instance.ppid, CallDirection::kIncoming);
    AddMsfEventToStatistics(instance.ppid, event, true);
  } else {
    instance.pp_facility_seen = false;
    StartSsTimer(instance, kMsgTimer, kMsgTime);
    Count(instance, event);
  }
}

void OldSetupReq(EmdRequest& request) {
  SsInstance& instance = *request.instance;
  if (instance.state != Null)
    return RefuseBusy(request,
                      Format("MsfSetupReq, but PP is busy (state %d)", static_cast<int>(instance.state)));
  const uint8_t function = request.message.payload[0];
  instance.setup_options = {};
  instance.setup_options[0] = function;
  instance.display_option = function;
  wire::Reader in{request.fields};
  ReadTexts(instance, in);
  SendSsSetupPrim(instance.pmid, TextCall(instance) ? kFlagAnswer : kFlagPlain);
  SendMsfDispFacility(instance);
  instance.state = IncPending;
  StartWaiting(instance, MsfEventType::kOldSetupReq);
  request.name = "MsfSetupReq";
}

void SetupReq(EmdRequest& request) {
  SsInstance& instance = *request.instance;
  if (instance.state >= IncNVMpending) {
    request.name = Format("MsfSetupReq, but PP is busy (state %d)", static_cast<int>(instance.state));
    AddMsfEventToStatistics(kNoPpid, MsfEventType::kSetupReq, request.message.payload[0] & kMsfTextCall);
    ReleaseToOwner(instance, kSsBusyReason);
    AddCallReleaseToStatistics(instance.ppid, CallType::kMessagingRefused);
    return;
  }
  std::copy_n(request.message.payload.begin(), kSetupOctets, instance.setup_options.begin());
  wire::Reader in{request.fields};
  ReadTexts(instance, in);
  // An alert block counts only when it is whole.
  const uint8_t alerts = in.u8();
  const ByteView options = in.bytes(alerts);
  if (in.ok() && alerts <= kMaxAlertOptions) {
    instance.alert_options = {};
    instance.alert_options[0] = alerts;
    std::copy(options.begin(), options.end(), instance.alert_options.begin() + 1);
  }
  if (!IsTimerRunning(instance.call_rel_timer)) {
    if (instance.state == Null) SendSsSetupPrim(instance.pmid, TextCall(instance) ? kFlagAnswer : kFlagPlain);
    SendMsfFacility(instance);
    if (TextCall(instance) && instance.state != Connected) {
      StartWaiting(instance, MsfEventType::kSetupReq);
    } else {
      instance.pp_facility_seen = false;
      if (instance.state != Connected) StartSsTimer(instance, kMsgTimer, kMsgTime);
      Count(instance, MsfEventType::kSetupReq);
    }
  }
  request.name = Format("MsfSetupReq (Txt-len %d, CBN-len %d)", static_cast<int>(instance.text.size()),
                        static_cast<int>(instance.sender.size()));
  if (instance.state != Connected) instance.state = IncPending;
}

void DispReq(EmdRequest& request) {
  SsInstance& instance = *request.instance;
  if (instance.state != OutgSsPresent && instance.state != Connected) {
    AddMsfEventToStatistics(kNoPpid, MsfEventType::kDispReq);
    // The handset leaves the dialogue too, or it would keep what it shows with nobody to end it.
    if (instance.state != Null) SendSsReleasePrim(instance, kSsWrongStateReason, false);
    ReleaseToOwner(instance, kSsWrongStateReason);
    request.name = Format("MsfDispReq, but PP is busy (state %d)", static_cast<int>(instance.state));
    return ReleaseFAppSsInstance(request.instance);
  }
  instance.display_option = request.message.payload[0];
  wire::Reader in{request.fields};
  ReadTexts(instance, in);
  SendMsfDispFacility(instance);
  Count(instance, MsfEventType::kDispReq);
  request.name = Format("MsfDispReq (Txt-len %d, CBN-len %d)", static_cast<int>(instance.text.size()),
                        static_cast<int>(instance.sender.size()));
}

void ConnectRes(EmdRequest& request) {
  SsInstance& instance = *request.instance;
  TracePrint(10, "p", instance.ppid, "InstanceData->State=%d", static_cast<int>(instance.state));
  switch (instance.state) {
    case OutgPending:
    case OutgSsPresent:
      SuspendTimer(instance.msg_timer);
      instance.display_option = 0;
      instance.text.clear();
      instance.sender.clear();
      SendMsfDispFacility(instance);
      if (instance.state == OutgPending) Count(instance, MsfEventType::kConnectRes);
      request.name = instance.state == OutgPending ? "MsfConRes " : "MsfConRes";
      instance.state = Connected;
      return;
    case Null:
      ReleaseToRequester(request, kSsNotConnectedReason);
      request.name = "MsfConRes, but PP is not asking for a connection";
      return ReleaseFAppSsInstance(request.instance);
    default:
      request.name = Format("MsfConRes, but PP is busy (state %d)", static_cast<int>(instance.state));
      ReleaseToRequester(request, kSsBusyReason);
      return;
  }
}

void ReleaseReq(EmdRequest& request) {
  SsInstance& instance = *request.instance;
  if (instance.state >= IncPending && instance.state <= OutgPending) {
    wire::Reader in{request.fields};
    const uint8_t reason = in.u8();
    const uint8_t mode = in.u8();
    SuspendTimer(instance.msg_timer);
    if (reason == kNoRelease) {
      SendSsReleasePrim(instance, kSsNormalReason, in.ok() && mode == kFastReleaseMode);
    } else {
      SendSsReleasePrim(instance, reason, false);
      if (reason == kSsForcedReason && instance.owner.process != 0 &&
          !SsRoutingMatches(request.signal, instance))
        ReleaseToOwner(instance, kSsForcedReason);
    }
    request.name = Format("MsfRelReq (RelReason %d)", reason);
    Count(instance, MsfEventType::kReleaseReq);
  } else if (instance.state != Null) {
    // An edit, the phonebook or a replace dialogue: the handset leaves it as well.
    SendSsReleasePrim(instance, kSsNormalReason, false);
  }
  ReleaseFAppSsInstance(request.instance);
}

// Refused for the one handset model that shows no prompts. True when it was.
bool RefusedByModel(EmdRequest& request) {
  if (db_get_device_ModelNo(request.instance->ppid).str() != kModelWithoutPrompts) return false;
  ReleaseToOwner(*request.instance, kNoPromptsReason);
  if (request.instance->state == Null) ReleaseFAppSsInstance(request.instance);
  return true;
}

void AsciiStrReq(EmdRequest& request) {
  SsInstance& instance = *request.instance;
  if (instance.state > Connected)
    return RefuseBusy(
        request, Format("AsciiStrSetupReq, but PP is busy (state %d)", static_cast<int>(instance.state)));
  if (RefusedByModel(request)) return;
  wire::Reader in{request.fields};
  const ByteView options = in.bytes(3);
  const std::string_view prompt = in.text();
  wire::Writer data;
  data.bytes(options).chars(prompt);
  const ByteView element = data.view().first(std::min(data.view().size(), kMaxElementLength));
  if (Open(instance, kFlagAnswer)) StartSsTimer(instance, kResponseTimer, kResponseTime);
  SendAsciiStrSetupFacility(instance, element);
  Count(instance, MsfEventType::kAsciiStr);
  request.name = "AsciiStrSetupReq";
}

void MenuSelectSetupReq(EmdRequest& request) {
  SsInstance& instance = *request.instance;
  if (instance.state != Null && instance.state != IncPending && instance.state != Connected)
    return RefuseBusy(
        request, Format("MenuSelectSetupReq, but PP is busy (state %d)", static_cast<int>(instance.state)));
  if (RefusedByModel(request)) return;
  const uint8_t lines = request.fields.size() > 0 ? request.fields[0] : 0;
  const uint8_t width = request.fields.size() > 1 ? request.fields[1] : 0;
  if (lines > 8) TracePrint(3, "", "MenuSelectSetupReq Warning: Max for most handsets is 7 lines.\n");
  if (width > 15)
    TracePrint(3, "", "MenuSelectSetupReq Warning: Max for most handsets is 15 characters in each line.\n");
  const size_t length = std::min({size_t{lines} * width + 2, kMaxElementLength, request.fields.size()});
  if (Open(instance, kFlagAnswer)) StartSsTimer(instance, kResponseTimer, kResponseTime);
  SendMenuSelectSetupFacility(instance, request.fields.first(length));
  Count(instance, MsfEventType::kMenuSelect);
  request.name = "MenuSelectsetupReq";
}

void TempStandbyTxtReq(EmdRequest& request) {
  SsInstance& instance = *request.instance;
  switch (instance.state) {
    case Null:
      Open(instance, kFlagAnswer);
      StartSsTimer(instance, kMsgTimer, kMsgTime);
      break;
    case IncPending:
    case OutgSsPresent: StartSsTimer(instance, kMsgTimer, kMsgTime); break;
    case Connected: break;
    case OutgPending:
    case IncNVMpending:
    case IncNVMconnected:
      return RefuseBusy(request, "TempStandByTxtReq, but PP is busy with other activities");
    default:
      request.name = Format("TempStandByTxtReq, but PP is busy (state %d)", static_cast<int>(instance.state));
      return ReleaseToOwner(instance, kSsBusyReason);
  }
  wire::Reader in{request.fields};
  SendPaddedStandByTxtFacility(instance, in.text().substr(0, kMaxStandbyText));
  Count(instance, MsfEventType::kStandbyText);
  request.name = "TempStandByTxtReq";
}

void PartialClearReq(EmdRequest& request) {
  SsInstance& instance = *request.instance;
  switch (instance.state) {
    case Null:
      Open(instance, kFlagAnswer);
      StartSsTimer(instance, kMsgTimer, kMsgTime);
      [[fallthrough]];
    case IncPending:
    case OutgSsPresent:
    case Connected: break;
    case OutgPending:
    case IncNVMpending:
    case IncNVMconnected:
      return RefuseBusy(request, "PpPartielClearReqReq, but PP is busy with other activities");
    default:
      return RefuseBusy(request, Format("PpPartielClearReqReq, but PP is busy (state %d)",
                                        static_cast<int>(instance.state)));
  }
  const ByteView data = request.fields.first(std::min(request.fields.size(), kMaxPartialClear));
  SendPartialClearFacility(instance, data);
  Count(instance, MsfEventType::kPartialClear);
  request.name = Format("PpPartielClearReqReq opt1: %X opt2: %X", data.size() > 0 ? data[0] : 0,
                        data.size() > 1 ? data[1] : 0);
}

void LoneWorkerReq(EmdRequest& request) {
  SsInstance& instance = *request.instance;
  if (instance.state > OutgPending) return;
  const EmdSubEvent code = request.message.sub_event;
  const uint8_t sub_code = code == LONE_WORKER_1_req   ? 1
                           : code == LONE_WORKER_3_req ? 3
                           : code == LONE_WORKER_5_req ? 5
                                                       : 8;
  Open(instance, kFlagAnswer);
  if (code != LONE_WORKER_8_req) {
    StartSsTimer(instance, kGuardTimer, kGuardTime);
  } else {
    // No guard times an answer to the last request, so the dialogue waits as for a message.
    StartSsTimer(instance, kMsgTimer, kMsgTime);
  }
  SendLoneWorkerFacility(instance, sub_code,
                         request.fields.first(std::min(request.fields.size(), kMaxLoneWorkerData)));
}

struct EmdRow {
  EmdSubEvent code;
  void (*handle)(EmdRequest& request);
};

// clang-format off
constexpr EmdRow kEmdRows[] = {
    {MSFSetupReq_old1100,       OldSetupReq},
    {MSF_SETUP_req,             SetupReq},
    {MSF_DISP_req,              DispReq},
    {MSF_CONNECT_res,           ConnectRes},
    {MSF_RELEASE_req,           ReleaseReq},
    {MSF_ASCII_STR_req,         AsciiStrReq},
    {MSF_MENU_SELECT_SETUP_req, MenuSelectSetupReq},
    {TEMP_STAND_BY_TXT_REQ,     TempStandbyTxtReq},
    {MSF_PARTIAL_CLEAR_req,     PartialClearReq},
    {LONE_WORKER_1_req,         LoneWorkerReq},
    {LONE_WORKER_3_req,         LoneWorkerReq},
    {LONE_WORKER_5_req,         LoneWorkerReq},
    {LONE_WORKER_8_req,         LoneWorkerReq},
    {PP_STATUS_req,             PpStatusReq},
    {PP_RETRY_CONFIG_req,       PpConfigReq},
    {PP_HEARTBEAT_CONFIG_req,   PpConfigReq},
    {PP_HEARTBEAT_res,          PpConfigReq},
    {PPAlarmTestReq,            PpConfigReq},
    {PPNVMEditSetupReq,         PpNvmEditSetupReq},
    {PPNVMEditDataReq,          PpNvmEditDataReq},
    {PPNVMEditRelReq,           PpNvmEditRelReq},
    {MSF_NV_DATA_req,           PpNvDataReq},
    {MSF_SMS_SETUP_req,         SmsSetupReq},
    {MSF_EXTEN_HW_req,          ExtenHwReq},
    {MesSetupReq,               MesSetupReqHandler},
    {MesFacilityReq,            MesFacilityReqHandler},
    {MesReleaseReq,             MesReleaseReqHandler},
};
// clang-format on

}  // namespace

bool SsEmdStateMachine(EmdRequest& request) {
  request.name.clear();
  const auto* row = std::find_if(std::begin(kEmdRows), std::end(kEmdRows),
                                 [&](const EmdRow& r) { return r.code == request.message.sub_event; });
  if (row == std::end(kEmdRows)) return false;
  row->handle(request);
  return true;
}

}  // namespace app_ss
