// What an application asks of a handset's status channel, and the alarm test's result.
#include "server/apps/messaging/status.h"

#include <algorithm>
#include <string>

#include "lib/qsf/log.h"
#include "lib/qsf/text.h"
#include "lib/wire/reader.h"
#include "lib/wire/writer.h"
#include "proto/emd/message.h"
#include "proto/emd/msf.h"
#include "proto/emd/trace.h"
#include "proto/signal/app_db.h"
#include "server/apps/apps.h"
#include "server/apps/messaging/emd/requests.h"
#include "server/apps/messaging/handset/elements.h"
#include "server/apps/messaging/release.h"
#include "server/apps/messaging/rfp_status.h"
#include "server/apps/messaging/switches.h"
#include "server/core/statistics.h"
#include "server/core/trace.h"
#include "server/db/db.h"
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
constexpr uint8_t kIdentity = 0x16;
constexpr uint8_t kSwitchedOff = 0x1C;
constexpr uint8_t kLocationReq = 0x25;
constexpr uint8_t kLocationCfm = 0x26;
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
constexpr RfpNo kMaxRfps = 1536;
constexpr RfpNo kFirstIpRfp = 512;
// Where an identity report keeps its texts
constexpr size_t kIpeiAt = 0;
constexpr size_t kIpeiLength = 13;
constexpr size_t kFirmwareAt = 13;
constexpr size_t kFirmwareLength = 18;
constexpr size_t kHwPcsAt = 31;
constexpr size_t kHwPcsLength = 2;
constexpr size_t kPartNoDigits[] = {0, 1, 2, 3, 5, 6, 7, 8};  // of the firmware text; 4 is a separator
constexpr size_t kSwPcsAt = 14;                               // of the firmware text
constexpr size_t kSwPcsLength = 3;

struct ConfigRequest {
  EmdSubEvent code;
  uint8_t status_type;
  MsfEventType count;
  const char* name;
};

// clang-format off
constexpr ConfigRequest kConfigRequests[] = {
    {PP_RETRY_CONFIG_req,     kRetryConfig,     MsfEventType::kRetryConfig, "PPRetryConfigReq"},
    {PP_HEARTBEAT_CONFIG_req, kHeartBeatConfig, MsfEventType::kHeartBeat,   "PpHeartBeatConfigReq"},
    {PP_HEARTBEAT_res,        kHeartBeatRes,    MsfEventType::kHeartBeat,   "PpHeartBeatRes"},
    {PPAlarmTestReq,          kAlarmTest,       MsfEventType::kAlarmTest,   "PPAlarmTestReq"},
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

// Three or four pairs (RPN, RSSI) of base stations that the handset hears: the one it uses first.
std::string RtlsPairs(ByteView pairs, size_t count) {
  static constexpr const char* kNames[] = {"Current", "1st alt.", "2nd alt.", "3rd alt."};
  std::string line;
  for (size_t i = 0; i < count; ++i) {
    const uint8_t rpn = 2 * i < pairs.size() ? pairs[2 * i] : 0;
    const uint8_t rssi = 2 * i + 1 < pairs.size() ? pairs[2 * i + 1] : 0;
    line += Format(" %s RPN 0x%02X, RSSI %d%s", kNames[i], rpn, rssi, i + 1 < count ? ";" : " \n");
  }
  return line;
}

ByteView From(ByteView data, size_t at) { return data.subspan(std::min(at, data.size())); }

void TraceRtls(const SsInstance& instance, std::string_view head, ByteView pairs) {
  if (!Switches().location) return;
  TracePrint(3, "p", instance.ppid, "%.*s%s", static_cast<int>(head.size()), head.data(),
             RtlsPairs(pairs, 3).c_str());
}

const char* AlarmKeyName(uint8_t state) {
  switch (state) {
    case 0: return " released;";
    case 1: return " pressed;";
    case 2: return " doubled pressed;";
    default: return " unknown;";
  }
}

// A text of the report; what the report lacks counts as zero.
std::string Characters(ByteView data, size_t at, size_t length, char zero) {
  std::string text(length, zero);
  for (size_t i = 0; i < length && at + i < data.size(); ++i) {
    if (data[at + i] != 0) text[i] = static_cast<char>(data[at + i]);
  }
  return text;
}

void OnIdentity(const SsInstance& instance, ByteView data) {
  std::string shown(data.begin(), data.end());
  std::replace(shown.begin(), shown.end(), '\0', ' ');
  TracePrint(5, "p", instance.ppid, "PPStatus, StatusType == 0x16, %s\n", shown.c_str());
  const std::string ipei = Characters(data, kIpeiAt, kIpeiLength, ' ');
  const std::string firmware = Characters(data, kFirmwareAt, kFirmwareLength, '\0');
  const std::string hw_pcs = Characters(data, kHwPcsAt, kHwPcsLength, '\0');
  TracePrint(5, "p", instance.ppid, "PPStatus, StatusType == 0x16, IPEI: %s, FW: %s, HW PCS: %s\n",
             ipei.c_str(), firmware.c_str(), hw_pcs.c_str());
  auto report = NewSignal<HandsetIdentityInd>();
  report->ppid = instance.ppid;
  for (size_t i = 0; i < report->sw_part_no.size(); ++i) {
    const auto high = static_cast<uint8_t>(firmware[kPartNoDigits[2 * i]] & 0x0F);
    const auto low = static_cast<uint8_t>(firmware[kPartNoDigits[2 * i + 1]] & 0x0F);
    report->sw_part_no[i] = static_cast<uint8_t>(high << 4 | low);
  }
  report->sw_pcs.Fill(std::string_view{firmware}.substr(kSwPcsAt, kSwPcsLength));
  report->hw_pcs = std::string_view{hw_pcs};
  report->sw_version = std::string_view{firmware};
  SendSignal(std::move(report), APP_DB_PROCESS_ID);
}

void OnSwitchedOff(SsInstance& instance) {
  UpdatePpActivity(instance.pmid, PpActivity::kSwitchedOff, instance.rfp_no);
  hs_sharing_pp_event(instance.ppid, kHsDetach);
  auto event = NewSignal<HandsetEventInd>();
  event->ppid_word = instance.ppid;
  event->ppid = instance.ppid;
  event->code = kEndpointHandsetDetached;
  SendSignal(std::move(event), APP_DB_PROCESS_ID);
  SendEmd(EmdOrigin{}, EMD_INTERNAL, TraceEvent, TRACE_PP_SWITCHED_OFF_ind,
          wire::Writer{}.text(instance.line_local_no).view());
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
  if (!(first & kPresenceInCharger)) {
    RecordActivity(instance, PpActivity::kOutOfCharger);
  } else {
    RecordActivity(instance, (second & kPresenceRack) ? PpActivity::kInChargerRack : PpActivity::kInCharger);
  }
  TraceRtls(instance, "RTLS info in PPStatusPresentInd ", From(data, 5));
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
  MsfEventType count = MsfEventType::kPpStatusInd;
  if (code == PP_RETRY_CONFIG_cfm) count = MsfEventType::kRetryConfig;
  if (code == PP_HEARTBEAT_CONFIG_cfm || code == PP_HEARTBEAT_ind) count = MsfEventType::kHeartBeat;
  AddMsfEventToStatistics(instance.ppid, count);
  switch (type) {
    case kSwitchedOff: OnSwitchedOff(instance); break;
    case kPresence: OnPresence(instance, data); break;
    case kAlarmKey:
      AddAlarmKeyToStatistics(instance.ppid);
      if (Switches().location) {
        const uint8_t state = data.empty() ? 0 : data[0];
        TraceRtls(instance, std::string{"RTLS info in AlarmKey "} + AlarmKeyName(state), From(data, 1));
      }
      break;
    case kIdentity: OnIdentity(instance, data); break;
    case kLocationCfm: TraceRtls(instance, "RTLS info in PPRfpCfm ", data); break;
    case kHeartBeatInd: TraceRtls(instance, "RTLS info in PPHeartBeatInd ", From(data, 3)); break;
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
  AddMsfEventToStatistics(instance.ppid, row->count);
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

namespace app_ss {
namespace {

constexpr uint8_t kLocationOctets = 10;  // the length octet of a made-up location
constexpr uint8_t kSmsLocationOctets = 11;
constexpr uint8_t kSmsActionLocated = 0x80;
constexpr uint8_t kExtenHwDataLength = 12;
constexpr uint8_t kUnknownRpn = 0xFF;

// Four pairs (RPN, RSSI) of which nothing is known.
void UnknownPairs(wire::Writer& out) {
  for (int i = 0; i < 4; ++i) out.u8(kUnknownRpn).u8(0);
}

// The handset's base station, from its call or from its last report; kUnknownRfp when there is none.
RfpNo RfpOfHandset(Ppid ppid) {
  const Pmid address = PpidToPmid(ppid);
  if (is_phone_in_call(address)) return GetCallRfpNo(address);
  return LastRfpOf(ppid) & ~kRfpMarks;
}

// Where the SMS and the hardware requests keep their body: behind the second text's NUL and the repeat count.
size_t BodyOf(ByteView payload) {
  wire::Reader in{payload};
  in.skip(1);
  in.text();
  in.text();
  in.skip(1);
  return payload.size() - in.remaining();
}

}  // namespace

bool SendFakePpStatusInd(std::string_view local_no, const Signal& request) {
  const Ppid ppid = db_get_PPID_by_LocalNo(local_no);
  if (ppid == 0 || ppid > kMaxPpid || db_get_SharingFlag_PPID(ppid)) return false;
  const RfpNo rfp = RfpOfHandset(ppid);
  if (rfp >= kMaxRfps) return false;
  const auto message = ReadEmdSignal(request);
  if (!message) return false;
  const ByteView payload = message->payload;
  const std::string_view number = local_no.substr(0, kMaxLocalNo);
  const auto rpn = static_cast<uint8_t>(rfp);
  wire::Writer out;
  EmdSubEvent code = PP_STATUS_ind;
  switch (message->sub_event) {
    case PP_STATUS_req: {
      const uint8_t type = number.size() + 1 < payload.size() ? payload[number.size() + 1] : 0;
      if (type != kLocationReq) {
        LogMessage(5, "%s - Unsupported StatusType: %d", __func__, type);
        return false;
      }
      out.text(number).u8(kLocationCfm).u8(rpn).u8(kLocationOctets);
      UnknownPairs(out);
      break;
    }
    case MSF_SMS_SETUP_req: {
      if (payload.empty() || payload[0] != kMsfToHandset) return false;
      code = MSF_SMS_RESPONSE_ind;
      wire::Reader in{payload};
      in.skip(BodyOf(payload));
      const uint16_t message_id = in.le16();
      out.text(number).le16(rfp).le16(message_id).u8(kSmsActionLocated).u8(0).u8(0);
      out.u8(rpn).u8(kSmsLocationOctets);
      UnknownPairs(out);
      out.u8(0);
      break;
    }
    case MSF_EXTEN_HW_req: {
      if (payload.empty() || payload[0] != kMsfToHandset) return false;
      code = MSF_EXTEN_HW_cfm;
      wire::Reader in{payload};
      in.skip(BodyOf(payload));
      const uint8_t element = in.u8();
      const uint8_t action = in.u8();
      out.text(number).u8(element).u8(action).u8(kExtenHwDataLength).u8(0).u8(0);
      out.u8(rfp < kFirstIpRfp ? rpn : kUnknownRpn).u8(kLocationOctets);
      UnknownPairs(out);
      break;
    }
    default: return false;
  }
  Signal answer = NewEmdSignal(MsfEvent, code, out.view());
  CopyEmdHeader(answer, request);
  SetPpAddress(answer.header(), PpidToPmid(ppid));
  SetTracePmid(answer.header(), PpidToPmid(ppid));
  SendSignal(std::move(answer), APP_EMD_PROCESS_ID, APP_EMD_PRIMITIVE, EMD_FROM_APP_SS);
  return true;
}

}  // namespace app_ss
