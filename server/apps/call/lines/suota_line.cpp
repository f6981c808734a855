// The firmware-update line application. It loads new firmware into a handset as a call: call control sets
// up a silent call, HL_ME gives the handset's link a media channel, and the media resource plays the image
// over it. Every step of the job is reported to the process that schedules the updates. The channel goes with
// the call, which HL_ME sees end.
#include "lib/qsf/config.h"
#include "lib/qsf/log.h"
#include "lib/qsf/text.h"
#include "lib/wire/bytes.h"
#include "proto/dect_elements.h"
#include "proto/signal/hl_me_resource.h"
#include "proto/signal/pp_rfp_status.h"
#include "proto/signal/suota.h"
#include "server/apps/apps.h"
#include "server/apps/call/pbx_primitives.h"
#include "server/apps/call/state_table.h"
#include "server/core/text.h"
#include "server/core/trace.h"

namespace app_cc::suota_line {
namespace {

using enum SuotaState;

constexpr uint8_t PROTOCOL_POLL_TIMER = 1;
constexpr std::chrono::milliseconds kProtocolTime = 40s;

constexpr const char* kUnit = "app_cc_suota.c";

// What the scheduler is told.
enum JobStatus : uint16_t {
  kAccepted = 0,
  kRefused = 2,
  kProgress = 3,
  kClearFlash = 5,
  kBatteryLow = 6,
  kDone = 7,
  kReleased = 8,
  kMediaFailed = 9,
  kNoAnswer = 10,
  kNoResource = 11,
  kResourceReady = 12,
  kDetached = 13,
  kNotInRange = 14,
  kUnsupported = 15,
};

using HandsetBytes = Octets<5>;

// What the media allocation asks for: the data link's codec, and where, with what priority it travels.
constexpr uint32_t kSuotaCodec = 0x40;
constexpr uint32_t kLocation = 2;
constexpr uint32_t kTypeOfService = 184;
constexpr uint32_t kVlanClass = 5;

constexpr size_t kLongestLocation = 256;
constexpr size_t kLongestStatusText = 200;

// The link of a handset that the trace shows as normal.
constexpr uint8_t kGoodLinkQuality = 57;
constexpr uint8_t kGoodRssi = 69;

void Report(uint8_t job, Ppid ppid, uint16_t status, const HandsetBytes& handset = {},
            std::string_view text = {}) {
  auto ind = NewSignal<SuotaJobStatusInd>();
  SetPpAddress(ind->header, PpidToPmid(ppid));
  ind->job = job;
  ind->ppid = ppid;
  ind->status = status;
  ind->handset = handset;
  ind->text = text.substr(0, kLongestStatusText);
  SendSignal(std::move(ind), SUOTA_MANAGER_PROCESS_ID);
}

void Report(const Call& call, uint16_t status, const HandsetBytes& handset = {}, std::string_view text = {}) {
  Report(call.suota->job, call.ppid, status, handset, text);
}

// The job is over once this comes back: the signals that are queued for it by then find it idle.
void EndSuotaCall(const Call& call) {
  auto facility = NewSignal<PbxCcReleaseCom>();
  facility->up_ppid = call.ppid;
  SetPpAddress(facility->header, call.pp_address);
  SendSignal(std::move(facility), APP_CC_SUOTA_PROCESS_ID, APP_CC_PRIMITIVE, OBSOLETE_CC_FACILITY_prim);
}

void ReleaseAndEnd(const Call& call, uint16_t status, const HandsetBytes& handset = {},
                   std::string_view text = {}) {
  SendPbxReleaseToAppCC(call);
  Report(call, status, handset, text);
  EndSuotaCall(call);
}

void StartProtocolPollTimer(Call& call) {
  if (!StartCallTimer(call.suota->protocol_poll_timer, APP_CC_SUOTA_PROCESS_ID, PROTOCOL_POLL_TIMER,
                      kProtocolTime, call, call.pp_address))
    LogMessage(kLogInfo, "Protocol timer was already allocated\n");
}

Ppid HandsetOf(const Call& call) { return call.current_dect ? call.current_dect->ppid : call.ppid; }

void RequestResource(Call& call) {
  if (call.suota->resource != SuotaResource::kNone) return;
  call.suota->resource = SuotaResource::kRequested;
  const Ppid handset = HandsetOf(call);
  auto request = NewSignal<HlMeResourceAllocateReq>();
  SetTracePmid(request->header, PpidToPmid(handset));
  request->answer_to = APP_CC_SUOTA_PROCESS_ID;
  request->ppid = handset;
  request->codecs = kSuotaCodec;
  request->location = kLocation;
  request->bandwidth_management = 0;
  request->tos = kTypeOfService;
  request->vlan_cos = kVlanClass;
  SendSignal(std::move(request), HL_ME_PROCESS_ID);
}

void SendSuotaConfig(const Call& call) {
  const SuotaSetup setup = call.suota_setup.value_or(SuotaSetup{});
  const std::string_view location = std::string_view{call.suota_text}.substr(0, kLongestLocation);
  auto config = NewSignal<MrSuotaConfigReq>(location.size() + 1);
  config->context = call.ppid;
  config->lid = call.line_key;
  config->payload_size = setup.payload_size;
  config->sliding_window_size = setup.values[1];
  config->http_port = static_cast<uint16_t>(ConfigGetInt("network.http-port", 80));
  wire::CopyBytes(wire::AsBytes(location), config.tail());
  SendSignal(std::move(config), MR_MANAGE_PROCESS_ID);
}

// Either may come first: the handset's "ready" and its media channel.
void SendSuotaConfigWhenBothReady(const Call& call) {
  if (call.suota->handset_ready && call.suota->resource == SuotaResource::kReady) SendSuotaConfig(call);
}

void log_unexpected(const Signal& signal, Call& call) {
  TraceUnexpectedSignal(kUnit, signal, call, call.suota->state);
}

void EventNotFound(const Signal& signal, Call& call) {
  LogMessage(kLogWarning, "App_cc_suota - Event not found: %d", signal.event());
  LogMessage(kLogInfo, "%s - Suota Event: %d", "EventNotFound", signal.event());
  ReleaseAndEnd(call, kRefused);
}

void SubeventNotFound(const Signal& signal, Call& call) {
  LogMessage(kLogWarning, "App_cc_suota - Subevent not found: %d", signal.sub_event());
  LogMessage(kLogInfo, "%s - Suota SubEvent: %d", "SubeventNotFound", signal.sub_event());
  ReleaseAndEnd(call, kRefused);
}

// From the scheduler.

void ccsetup_idle_ccsuota_appccsuota(const Signal& signal, Call& call) {
  const auto* request = signal.As<SuotaUpdateReq>();
  if (!request) return EndSuotaCall(call);
  call.suota->job = request->job;
  if (call.current_dect) {
    Report(call, kRefused);
    return EndSuotaCall(call);
  }
  call.suota_text = wire::TextUpToNul(signal.Tail<SuotaUpdateReq>());
  call.suota_setup = SuotaSetup{
      .job = request->job,
      .values = {request->element_value1, request->window_size, request->element_value3},
      .payload_size = request->payload_size,
  };
  call.alert_param = {kAlertParamPresent, 0};
  // Call control takes the ringing from the instance, not from the set-up.
  call.alert_signal = kSignalAlertingOff;
  SendPbxSetupToAppCC(call, kSignalAlertingOff, "", Translate("Firmware update"));
  Report(call, kAccepted);
  StartProtocolPollTimer(call);
}

void ccsetup_inc_ccsuota_appccsuota(const Signal& signal, Call&) {
  if (const auto* request = signal.As<SuotaUpdateReq>()) Report(request->job, request->ppid, kRefused);
}

void ccrelease_inc_ccsuota_appccsuota(const Signal&, Call& call) { SendPbxReleaseToAppCC(call); }

// From call control.

void ccsetup_connected_appcc_appccsuota(const Signal&, Call& call) {
  SendPbxReleaseToAppCC(call);
  Report(call, kRefused);
}

void cc_alerting_wait_inc_appcc_appccsuota(const Signal&, Call& call) { RequestResource(call); }

void ccconnect_wait_inc_appcc_appccsuota(const Signal&, Call& call) {
  RequestResource(call);
  SendPbxConnectAckToAppCC(call);
}

const char* CommandText(uint8_t command, std::string& number) {
  switch (command) {
    case kSuotaReady: return "ready to receive via B ch.";
    case kSuotaNeedsClearFlash: return "Need to clear flash";
    case kSuotaNakBatteryLow: return "NAK battery is low";
    case kSuotaCrcOk: return "File rec. CRC16 OK";
    case kSuotaCrcFail: return "File rec. CRC16 FAIL";
    default: number = Format("%d", command); return number.c_str();
  }
}

void ccsuotainfo_connected_appcc_appccsuota(const Signal& signal, Call& call) {
  const auto* info = signal.As<PbxCcSuotaInfo>();
  if (!info) return;
  const HandsetBytes& message = info->message;
  const uint8_t command = message[0];
  const uint8_t quality = message[1];
  const uint8_t rssi = message[2];
  std::string number;
  TracePrint(quality > kGoodLinkQuality && rssi > kGoodRssi ? 3 : 2, "p", info->up_ppid,
             "FOTA: Load Flash Cfm: Message: %s, Q52: %d,  RSSI: %d \n", CommandText(command, number),
             quality, rssi);
  switch (command) {
    case kSuotaReady: call.suota->handset_ready = true; return SendSuotaConfigWhenBothReady(call);
    case kSuotaNeedsClearFlash: return ReleaseAndEnd(call, kClearFlash, message);
    case kSuotaNakBatteryLow: return ReleaseAndEnd(call, kBatteryLow, message);
    case kSuotaCrcOk: return ReleaseAndEnd(call, kDone);
    case kSuotaCrcFail: return ReleaseAndEnd(call, kReleased, message, "Wrong CRC16");
    default:
      ReleaseAndEnd(call, kUnsupported);
      LogMessage(kLogError, "%s - Unsupported command: %d", "ccsuotainfo_connected_appcc_appccsuota",
                 command);
  }
}

void ccinfo_connected_appcc_appccsuota(const Signal&, Call& call) {
  SendPbxReleaseToAppCC(call);
  Report(call, kRefused);
}

void ccrelease_wait_inc_appcc_appccsuota(const Signal&, Call& call) {
  SendPbxReleaseComToAppCC(call);
  Report(call, kReleased, {}, "Release from IWU");
}

void ccrelease_com_wait_appcc_appccsuota(const Signal& signal, Call& call) {
  const auto* complete = signal.As<PbxCcReleaseCom>();
  switch (complete ? complete->reason : kReleaseNormal) {
    case kReleaseUserDetached: return Report(call, kDetached, {}, "Release from detached handset");
    case kReleaseUserNotInRange: return Report(call, kNotInRange, {}, "Release from handset not in range");
    default: return Report(call, kReleased, {}, "Release_com from IWU");
  }
}

// From HL_ME and the media-resource manager.

void OnResourceStatus(Call& call, uint32_t status) {
  if (status != 0) {
    Report(call, kNoResource);
    SendPbxReleaseToAppCC(call);
    return EndSuotaCall(call);
  }
  call.suota->resource = SuotaResource::kReady;
  Report(call, kResourceReady);
  SendSuotaConfigWhenBothReady(call);
}

void hl_me_resource_allocate_cfm(const Signal& signal, Call& call) {
  const auto* cfm = signal.As<HlMeResourceAllocateCfm>();
  if (!cfm) return;
  TracePrint(3, "p", call.ppid, "HL_ME_RESOURCE_ALLOCATE_cfm - Status: %d Lid=%08x QBPLid=%08x",
             static_cast<int>(cfm->status), cfm->lid.value(), cfm->backplane_address.value());
  if (cfm->status == 0) {
    call.line_key = cfm->lid;
    call.suota_lid = cfm->backplane_address;
  }
  OnResourceStatus(call, cfm->status);
}

void mr_session_new_cfm(const Signal& signal, Call& call) {
  if (const auto* cfm = signal.As<MrSessionNewCfm>()) OnResourceStatus(call, cfm->status);
}

void mr_suota_status_ind(const Signal& signal, Call& call) {
  const auto* ind = signal.As<MrSuotaStatusInd>();
  if (!ind) return;
  switch (ind->status) {
    case MrSuotaStatusInd::kUpdating:
      Report(call, kProgress, {}, Format("%u", ind->percent.value()));
      DeleteTimer(call.suota->protocol_poll_timer);
      return StartProtocolPollTimer(call);
    case MrSuotaStatusInd::kDownloadFailed:
    case MrSuotaStatusInd::kUpdateFailed:
      return ReleaseAndEnd(call, kMediaFailed, {}, wire::TextUpToNul(signal.Tail<MrSuotaStatusInd>()));
    default: return;
  }
}

void protocol_poll_connected_appccsuota(const Signal&, Call& call) {
  DeleteTimer(call.suota->protocol_poll_timer);
  ReleaseAndEnd(call, kNoAnswer, {}, "SUOTA PROTOCOL NO ANSWER");
}

void protocol_poll_idle_appccsuota(const Signal&, Call& call) {
  DeleteTimer(call.suota->protocol_poll_timer);
}

// clang-format off
const StateTable kTable{
    .name = "App_cc_suota",
    .event_not_found = Always(EventNotFound, Idle),
    .sub_event_not_found = Always(SubeventNotFound, Idle),
    .rows = {
        {INITIALIZE_EVENT, {{0, {Always(no_action, Idle)}}}},
        {APP_CC_PRIMITIVE, {
            {PBX_CC_SETUP_prim, {Always(ccsetup_connected_appcc_appccsuota, Idle)}},
            {PBX_CC_SUOTA_INFO, {
                On({Idle},                 log_unexpected,                         Idle),
                On({WaitIncoming},         no_action,                              WaitIncoming),
                On({Connected},            ccsuotainfo_connected_appcc_appccsuota, Connected),
            }},
            {PBX_CC_INFO_prim, {
                On({Idle},                 log_unexpected,                         Idle),
                Otherwise(                 ccinfo_connected_appcc_appccsuota,      Idle),
            }},
            {PBX_CC_ALERTING_prim, {
                On({WaitIncoming},         cc_alerting_wait_inc_appcc_appccsuota,  WaitIncoming),
                Otherwise(                 no_action,                              kStay),
            }},
            {PBX_CC_CONNECT_prim, {
                On({WaitIncoming},         ccconnect_wait_inc_appcc_appccsuota,    Connected),
                Otherwise(                 no_action,                              kStay),
            }},
            {PBX_CC_RELEASE_prim, {
                On({Idle},                 no_action,                              Idle),
                Otherwise(                 ccrelease_wait_inc_appcc_appccsuota,    Idle),
            }},
            {PBX_CC_RELEASE_COM_prim, {
                On({Idle},                 no_action,                              Idle),
                Otherwise(                 ccrelease_com_wait_appcc_appccsuota,    Idle),
            }},
            {OBSOLETE_CC_FACILITY_prim, {Always(no_action, Idle)}},
            {DUMMY_SIGNAL, {Always(no_action, kStay)}},
        }},
        {TIMEOUT_EVENT, {
            {PROTOCOL_POLL_TIMER, {
                On({Idle},                 protocol_poll_idle_appccsuota,          Idle),
                Otherwise(                 protocol_poll_connected_appccsuota,     kStay),
            }},
            {DUMMY_SIGNAL, {Always(no_action, kStay)}},
        }},
        {MEDIA_RESOURCE_MANAGE_PRIMITIVE, {
            {MR_SESSION_NEW_cfm, {
                On({Idle},                 log_unexpected,                         Idle),
                Otherwise(                 mr_session_new_cfm,                     kStay),
            }},
            {MR_SUOTA_CONFIG_cfm, {
                On({Connected},            no_action,                              Connected),
                Otherwise(                 log_unexpected,                         kStay),
            }},
            {MR_SUOTA_STATUS_ind, {
                On({Connected},            mr_suota_status_ind,                    Connected),
                Otherwise(                 log_unexpected,                         kStay),
            }},
            {DUMMY_SIGNAL, {Always(no_action, kStay)}},
        }},
        {HL_ME_PRIMITIVE, {
            {HL_ME_RESOURCE_ALLOCATE_cfm, {
                On({Idle},                 no_action,                              Idle),
                Otherwise(                 hl_me_resource_allocate_cfm,            kStay),
            }},
            {HL_ME_PP_RFP_STATUS_ind, {Always(no_action, kStay)}},
            {DUMMY_SIGNAL, {Always(no_action, kStay)}},
        }},
        {APP_CC_SUOTA_PRIMITIVE, {
            {SUOTA_UPDATE_REQ, {
                On({Idle},                 ccsetup_idle_ccsuota_appccsuota,        WaitIncoming),
                Otherwise(                 ccsetup_inc_ccsuota_appccsuota,         kStay),
            }},
            {SUOTA_RELEASE_REQ, {
                On({Idle},                 no_action,                              Idle),
                Otherwise(                 ccrelease_inc_ccsuota_appccsuota,       Idle),
            }},
            {DUMMY_SIGNAL, {Always(no_action, kStay)}},
        }},
    },
};
// clang-format on

// The job is the handset's own, kept under its PP address.
std::optional<Pmid> AddressOf(const Signal& signal) {
  switch (signal.event()) {
    case APP_CC_PRIMITIVE: {
      const auto* head = signal.As<PbxHead>();
      return PpidToPmid(head ? head->up_ppid.value() : kNoPpid);
    }
    case TIMEOUT_EVENT:
    case HL_ME_PRIMITIVE:
    case MEDIA_RESOURCE_MANAGE_PRIMITIVE:
    case APP_CC_SUOTA_PRIMITIVE: return GetPpAddress(signal.header());
    default: return std::nullopt;
  }
}

// A shared handset whose line is in a call cannot take a job; the scheduler hears so at once, and the job
// goes no further: an instance of nobody's would set up a call to no handset and report it accepted.
bool RefuseForSharedLine(const Signal& signal) {
  if (signal.event() != APP_CC_SUOTA_PRIMITIVE || signal.sub_event() != SUOTA_UPDATE_REQ) return false;
  const auto* request = signal.As<SuotaUpdateReq>();
  if (!request || !is_shared_line_in_call(request->ppid)) return false;
  Report(request->job, request->ppid, kRefused);
  return true;
}

// Null for a request that was refused.
Call* InstanceFor(const Signal& signal) {
  if (signal.event() == TIMEOUT_EVENT) {
    if (Call* call = FindTimerInstance(signal)) return call;
  }
  const std::optional<Pmid> address = AddressOf(signal);
  if (!address) return &CreateDummyAppCCInstance();
  if (Call* call = FindAppCCInstance(*address)) return call;
  if (RefuseForSharedLine(signal)) return nullptr;
  Call& call = CreateAppCCInstance(*address, kNoAnalogPort, Addressing::kHandset);
  if (call.kind != kLineDummy) SetInternalCallKind(call, kLineSuota);
  return &call;
}

}  // namespace
}  // namespace app_cc::suota_line

void AppCCSuotaSignalHandler(Signal signal) {
  using namespace app_cc;
  using namespace app_cc::suota_line;
  Call* found = InstanceFor(signal);
  if (!found) return;
  Call& call = *found;
  if (!call.suota) call.suota = std::make_unique<AppCCSuotaData>();
  RunStateTable(kTable, signal, call, call.suota->state);
  if (call.suota->state == SuotaState::Idle || call.kind == kLineDummy) call.suota.reset();
  ReleaseAppCCInstance(call);
}
