// What an application asks of a handset's status channel, and the alarm test's result.
#include "server/apps/messaging/status.h"

#include <algorithm>
#include <string>

#include "lib/qsf/text.h"
#include "lib/wire/reader.h"
#include "lib/wire/writer.h"
#include "proto/emd/message.h"
#include "proto/emd/msf.h"
#include "proto/emd/trace.h"
#include "server/apps/apps.h"
#include "server/apps/messaging/emd/requests.h"
#include "server/apps/messaging/handset/elements.h"
#include "server/apps/messaging/release.h"
#include "server/apps/messaging/rfp_status.h"
#include "server/core/statistics.h"
#include "server/core/trace.h"
#include "server/dect/dect.h"

namespace app_ss {
namespace {

using enum SsState;

constexpr uint8_t kRetryConfig = 0x29;
constexpr uint8_t kHeartBeatConfig = 0x2B;
constexpr uint8_t kHeartBeatRes = 0x2E;
constexpr uint8_t kAlarmTest = 0x36;
constexpr uint8_t kAlarmTestNotStarted = 1;
constexpr uint8_t kIllegalTypeReason = 4;
constexpr uint8_t kHandsetBusyReleaseReason = 2;  // the handset's, when it cannot take the dialogue now
constexpr uint8_t kMaxResends = 2;
// Status types from the handset
constexpr uint8_t kChargerStatus = 0x0B;
constexpr uint8_t kAlarmKey = 0x0C;
constexpr uint8_t kSwitchedOff = 0x1C;
constexpr uint8_t kRetryConfigCfm = 0x2A;
constexpr uint8_t kHeartBeatConfigCfm = 0x2C;
constexpr uint8_t kHeartBeatInd = 0x2D;
constexpr uint8_t kPresence = 0x35;
constexpr uint8_t kInCharger = 1;
constexpr uint8_t kOutOfCharger = 2;
constexpr uint8_t kRackBit = 0x01;
constexpr uint8_t kPresenceInCharger = 0x80;
constexpr uint8_t kPresenceRack = 0x20;
constexpr uint16_t kRfpMarks = 0x8000;
constexpr size_t kRfpOctetHigh = 18;  // of a status indication
constexpr size_t kRfpOctetLow = 19;
constexpr size_t kRetryConfigOctets = 8;
constexpr size_t kMaxRetryText = 180;
constexpr size_t kAlarmResultOctets = 18;
constexpr size_t kResultAt = 4;  // 0x7F, length, code, type

struct ConfigRequest {
  EmdSubEvent code;
  uint8_t status_type;
  const char* name;
};

// clang-format off
constexpr ConfigRequest kConfigRequests[] = {
    {PP_RETRY_CONFIG_req,     kRetryConfig,     "PPRetryConfigReq"},
    {PP_HEARTBEAT_CONFIG_req, kHeartBeatConfig, "PpHeartBeatConfigReq"},
    {PP_HEARTBEAT_res,        kHeartBeatRes,    "PpHeartBeatRes"},
    {PPAlarmTestReq,          kAlarmTest,       "PPAlarmTestReq"},
};
// clang-format on

bool Allowed(EmdSubEvent code, SsState state) {
  if (state <= OutgPending) return true;
  return (code == PP_HEARTBEAT_CONFIG_req || code == PP_HEARTBEAT_res) && state >= PhoneBook;
}

std::string BusyName(EmdSubEvent code, int state) {
  switch (code) {
    case PP_RETRY_CONFIG_req: return Format("PPRetryConfigReq, but PP is busy (state %d)", state);
    case PP_HEARTBEAT_CONFIG_req: return Format("PpHeartBeatConfigReq, but PP is busy (state %d)", state);
    default: return Format("PPHeartBeatRes, but PP is busy (state %d)", state);
  }
}

// A retry configuration's text goes counted behind its eight octets.
Bytes ElementData(EmdSubEvent code, ByteView fields) {
  if (code != PP_RETRY_CONFIG_req || fields.size() <= kRetryConfigOctets) return wire::ToBytes(fields);
  wire::Reader in{fields};
  const ByteView config = in.bytes(kRetryConfigOctets);
  const std::string_view text = in.text().substr(0, kMaxRetryText);
  wire::Writer data;
  data.bytes(config).u8(static_cast<uint8_t>(text.size())).chars(text);
  return wire::ToBytes(data.view());
}

// The confirmed retry text goes to the applications as a text with its NUL, in the same octets.
Bytes RetryConfigData(ByteView data) {
  Bytes out = wire::ToBytes(data);
  if (out.size() <= kRetryConfigOctets || out[kRetryConfigOctets] == 0) return out;
  const size_t length = std::min<size_t>(out[kRetryConfigOctets], out.size() - kRetryConfigOctets - 1);
  std::copy_n(data.begin() + kRetryConfigOctets + 1, length, out.begin() + kRetryConfigOctets);
  out[kRetryConfigOctets + length] = 0;
  return out;
}

void RecordActivity(const SsInstance& instance, PpActivity activity) {
  UpdatePpActivity(instance.pmid, activity, instance.rfp_no);
}

void OnChargerStatus(SsInstance& instance, ByteView data) {
  instance.timeout_is_no_answer = false;
  const uint8_t where = data.empty() ? 0 : data[0];
  const bool rack = data.size() >= 2 && (data[1] & kRackBit);
  if (IsMsfTraceEnabled()) {
    if (data.size() < 2) {
      TracePrint(5, "", "PPChargerStatusInd (%02X): StatusByte[0] %02X (Length == 1) \n", kChargerStatus,
                 where);
    } else {
      TracePrint(5, "", "PPChargerStatusInd (%02X): StatusByte[0] %02X StatusByte[1] %02X \n", kChargerStatus,
                 where, data[1]);
    }
  }
  PpActivity activity;
  if (where == kInCharger) {
    activity = rack ? PpActivity::kInChargerRack : PpActivity::kInCharger;
  } else if (where == kOutOfCharger) {
    activity = rack ? PpActivity::kOutOfChargerRack : PpActivity::kOutOfCharger;
  } else {
    return;
  }
  RecordActivity(instance, activity);
  hs_sharing_pp_event(instance.ppid, static_cast<HsEvent>(activity));
}

void OnPresence(const SsInstance& instance, ByteView data) {
  const uint8_t first = data.empty() ? 0 : data[0];
  const uint8_t second = data.size() >= 2 ? data[1] : 0;
  if (IsMsfTraceEnabled()) {
    TracePrint(5, "", "PPStatusPresentInd (%02X): StatusByte[0] %02X StatusByte[1] %02X \n", kPresence, first,
               second);
  }
  if (!(first & kPresenceInCharger)) return RecordActivity(instance, PpActivity::kOutOfCharger);
  RecordActivity(instance, (second & kPresenceRack) ? PpActivity::kInChargerRack : PpActivity::kInCharger);
}

}  // namespace

void HandlePpStatusElement(SsInstance& instance, uint8_t type, ByteView data) {
  const uint16_t rfp = LastRfpOf(instance.ppid) & ~kRfpMarks;
  wire::Writer payload;
  payload.text(instance.line_local_no);
  EmdSubEvent code = PP_STATUS_ind;
  switch (type) {
    case kRetryConfigCfm:
      code = PP_RETRY_CONFIG_cfm;
      payload.bytes(RetryConfigData(data));
      break;
    case kHeartBeatConfigCfm:
      code = PP_HEARTBEAT_CONFIG_cfm;
      payload.bytes(data);
      break;
    case kHeartBeatInd:
      code = PP_HEARTBEAT_ind;
      payload.le16(rfp).bytes(data);
      break;
    default: payload.u8(type).bytes(data); break;
  }
  // What the database asked for is its own.
  if (code == PP_STATUS_ind || instance.owner.process != APP_DB_PROCESS_ID) {
    Signal indication = NewEmdSignal(MsfEvent, code, payload.view());
    CopySsRouting(indication, instance, 0);
    if (code == PP_STATUS_ind) {
      indication.bytes()[kRfpOctetHigh] = static_cast<uint8_t>(rfp >> 8);
      indication.bytes()[kRfpOctetLow] = static_cast<uint8_t>(rfp);
    }
    SendSignal(std::move(indication), APP_EMD_PROCESS_ID, APP_EMD_PRIMITIVE, EMD_FROM_APP_SS);
  }
  if (code == PP_STATUS_ind) AddMsfEventToStatistics(instance.ppid, MsfEventType::kPpStatusInd);
  switch (type) {
    case kSwitchedOff:
      RecordActivity(instance, PpActivity::kSwitchedOff);
      hs_sharing_pp_event(instance.ppid, kHsDetach);
      SendEmd(EmdOrigin{}, EMD_INTERNAL, TraceEvent, TRACE_PP_SWITCHED_OFF_ind,
              wire::Writer{}.text(instance.line_local_no).view());
      break;
    case kPresence: OnPresence(instance, data); break;
    case kAlarmKey: AddAlarmKeyToStatistics(instance.ppid); break;
    case kChargerStatus: OnChargerStatus(instance, data); break;
    default: break;
  }
}

void PpStatusReq(EmdRequest& request) {
  SsInstance& instance = *request.instance;
  wire::Reader in{request.fields};
  const uint8_t type = in.u8();
  if (type == kRetryConfig || type == kHeartBeatConfig || type == kHeartBeatRes) {
    request.name = Format("PPStatusReq, illegal status type (0x%02X).", type);
    ReleaseToOwner(instance, kIllegalTypeReason);
    // Nothing was said to the handset: a dialogue that never opened would keep it from everyone else.
    if (instance.state == Null) ReleaseFAppSsInstance(request.instance);
    return;
  }
  if (instance.state > Connected) {
    request.name = Format("PPStatusReq, but PP is busy (state %d)", static_cast<int>(instance.state));
    AddCallReleaseToStatistics(instance.ppid, CallType::kMessagingRefused);
    ReleaseToOwner(instance, kSsBusyReason);
    return;
  }
  if (instance.state != Connected) StartSsTimer(instance, kMsgTimer, kMsgTime);
  if (instance.state == Null) {
    SendSsSetupPrim(instance.pmid, 0);
    instance.state = IncPending;
  }
  SendPpStatusFacility(instance, type, in.rest());
  AddMsfEventToStatistics(instance.ppid, MsfEventType::kPpStatusReq);
  request.name = "PPStatusReq";
  instance.pending_emd_signal = request.signal.Clone();
}

bool RetryPendingEmdRequest(SsInstance& instance, uint8_t reason) {
  if (!instance.pending_emd_signal) return false;
  if (reason == kHandsetBusyReleaseReason && instance.resend_count < kMaxResends) {
    StartSsTimer(instance, kResendTimer, kResendTime);
    return true;
  }
  instance.pending_emd_signal = {};
  return false;
}

void PpConfigReq(EmdRequest& request) {
  SsInstance& instance = *request.instance;
  const EmdSubEvent code = request.message.sub_event;
  const auto* row = std::find_if(std::begin(kConfigRequests), std::end(kConfigRequests),
                                 [&](const ConfigRequest& r) { return r.code == code; });
  if (!Allowed(code, instance.state)) {
    if (code == PPAlarmTestReq) {
      SendPpAlarmTestCfm(instance.line_local_no, {}, kAlarmTestNotStarted);
      return;
    }
    request.name = BusyName(code, static_cast<int>(instance.state));
    AddCallReleaseToStatistics(instance.ppid, CallType::kMessagingRefused);
    ReleaseToOwner(instance, kSsBusyReason);
    return;
  }
  if (instance.state == Null) {
    SendSsSetupPrim(instance.pmid, 0);
    StartSsTimer(instance, kMsgTimer, kMsgTime);
    instance.state = IncPending;
  } else if ((instance.state == IncPending || instance.state == OutgSsPresent) && code != PP_HEARTBEAT_res) {
    StartSsTimer(instance, kMsgTimer, kMsgTime);
  }
  SendPpStatusFacility(instance, row->status_type, ElementData(code, request.fields));
  if (code == PPAlarmTestReq) instance.emd_request = PPAlarmTestReq;
  request.name = row->name;
}

void SendPpAlarmTestCfm(std::string_view local_no, ByteView element, uint8_t status) {
  wire::Writer data;
  if (local_no.size() + 1 < 2) {
    data.u8(0);
  } else {
    data.text(local_no);
  }
  data.u8(status);
  if (!element.empty()) {
    const size_t length = element.size() > 1 && element[1] >= 2 ? element[1] - 2u : 0;
    const ByteView result = element.subspan(std::min(element.size(), kResultAt));
    data.bytes(result.first(std::min(result.size(), length)));
  } else {
    for (size_t i = 0; i < kAlarmResultOctets; ++i) data.u8(0xFF);
  }
  SendEmdIndication(EMD_FROM_APP_SS, MsfEvent, PPAlarmTestCfm, data.view());
}

}  // namespace app_ss
