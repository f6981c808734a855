// SMS-type messages for one handset, with their presentation options, and requests to act on one of its
// hardware elements; the handset's answers to both go to the dialogue's owner.
#include "server/apps/messaging/sms.h"

#include <algorithm>
#include <string>

#include "lib/qsf/text.h"
#include "lib/wire/reader.h"
#include "lib/wire/writer.h"
#include "proto/emd/msf.h"
#include "server/apps/apps.h"
#include "server/apps/messaging/emd/indications.h"
#include "server/apps/messaging/emd/requests.h"
#include "server/apps/messaging/handset/elements.h"
#include "server/apps/messaging/port_requests.h"
#include "server/apps/messaging/release.h"
#include "server/apps/messaging/rfp_status.h"
#include "server/apps/messaging/switches.h"
#include "server/core/statistics.h"
#include "server/core/trace.h"
#include "server/dect/dect.h"

namespace app_ss {
namespace {

using enum SsState;

constexpr size_t kMaxSmsText = 196;
constexpr size_t kMaxTimeStamp = 6;
constexpr uint8_t kNoTimeStamp = 0xFF;
constexpr uint8_t kIgnoreInVoiceCall = 0x10;  // of setup spec 1
constexpr uint8_t kSmsBusyReason = 20;        // the count's reason
constexpr uint16_t kRfpMarks = 0x8000;
constexpr uint8_t kInCharger = 0x80;  // of enhanced status 1
constexpr uint8_t kInRack = 0x20;     // of enhanced status 2
constexpr uint8_t kAlarmReason = 0x10;
constexpr uint8_t kMaxExtenHwData = 252;
constexpr size_t kTracedOctets = 40;

// Where the body starts: behind the receiver's type and id, the second text and the repeat count.
size_t BodyAt(const EmdRequest& request) {
  wire::Reader in{request.fields};
  in.text();
  in.skip(1);
  return request.message.payload.size() - in.remaining();
}

// Actions that carry fewer fields have a length of their own.
uint16_t BodyLengthOf(uint8_t action, uint16_t computed, uint16_t message_id) {
  const size_t head = SmsHeadLength(action);
  if (head == sizeof(SmsHead)) return computed;
  const auto forced = static_cast<uint16_t>(head);
  if (forced != computed) {
    TracePrint(5, "", "MSF_SMS_SETUP_req: MessageId %d; Action: 0x%02x; BodyLen %d \n", message_id, action,
               computed);
  }
  return forced;
}

// The time stamp behind the call-back number's NUL, when there is one.
void ReadTimeStamp(SsInstance& instance, wire::Reader& in) {
  instance.sms_time_stamp = {};
  if (in.remaining() == 0) return;
  if (in.remaining() == 1) {
    instance.sms_time_stamp[0] = kNoTimeStamp;
    return;
  }
  const uint8_t length = in.u8();
  if (length > kMaxTimeStamp) {
    TracePrint(5, "", "MSF_SMS_SETUP_req: Error: time stamp is to long : %d \n", length);
    return;
  }
  const ByteView stamp = in.bytes(std::min<size_t>(length, in.remaining()));
  instance.sms_time_stamp[0] = length;
  std::copy(stamp.begin(), stamp.end(), instance.sms_time_stamp.begin() + 1);
}

void StoreSms(SsInstance& instance, const EmdRequest& request) {
  const ByteView payload = request.message.payload;
  const size_t at = BodyAt(request);
  wire::Reader in{payload};
  in.skip(at);
  instance.sms_message_id = in.le16();
  instance.action = in.u8();
  instance.sms_response_enabler = in.u8();
  const size_t head = SmsHeadLength(instance.action);
  instance.display_option = 0;
  if (head > offsetof(SmsHead, led_control)) instance.sms_led_ctrl = in.u8();
  if (head > offsetof(SmsHead, icon)) {
    instance.sms_icon_no = in.u8();
    instance.sms_pri_colour = in.u8();
  }
  if (head == sizeof(SmsHead)) {
    instance.display_option = in.u8();
    instance.sms_alert_tone = in.u8();
    instance.sms_alert_pattern = in.u8();
    instance.sms_alert_volume = in.u8();
    instance.sms_alert_timeout = in.u8();
    instance.sms_disp_timeout = in.u8();
    instance.text = std::string{in.text().substr(0, kMaxSmsText)};
    instance.sender = ConvertPauseCharacters(in.text().substr(0, MsfMaxSenderLen()), false);
    ReadTimeStamp(instance, in);
  }
  const auto computed = static_cast<uint16_t>(payload.size() > at ? payload.size() - at - 1 : 0);
  instance.body_length = BodyLengthOf(instance.action, computed, instance.sms_message_id);
}

void CountSms(const SsInstance& instance) {
  AddMsfEventToStatistics(instance.ppid, MsfEventType::kSmsSetupReq, false, false, kSmsBusyReason);
}

// The handset's base station, as the dialogue knows it or as it was last reported.
uint16_t RfpOf(const SsInstance& instance) {
  return instance.rfp_no != 0xFFFF ? instance.rfp_no : LastRfpOf(instance.ppid) & ~kRfpMarks;
}

std::string Hex(ByteView data) {
  std::string text;
  for (const uint8_t octet : data.first(std::min(data.size(), kTracedOctets))) text += Format(" %02X", octet);
  return text;
}

}  // namespace

void SmsSetupReq(EmdRequest& request) {
  SsInstance& instance = *request.instance;
  if (instance.state >= IncNVMpending) {
    request.name = Format("SMSSetupReq, but PP is busy with other activities (state %d)",
                          static_cast<int>(instance.state));
    return;
  }
  StoreSms(instance, request);
  if (is_phone_in_call(instance.pmid) && (instance.display_option & kIgnoreInVoiceCall)) {
    CountSms(instance);
    TracePrint(5, "", "%s: IIVC - Ignore SMS if PP in voice call DN: '%s' \n", "SsEmdStateMachine",
               instance.line_local_no.c_str());
    ReleaseToOwner(instance, kSsInVoiceCallReason);
    AddCallReleaseToStatistics(instance.ppid, CallType::kMessagingRefused);
    return ReleaseFAppSsInstance(request.instance);
  }
  switch (instance.state) {
    case Null:
      SendSsSetupPrim(instance.pmid, 1);
      instance.state = IncPending;
      StartSsTimer(instance, kMsgTimer, kMsgTime);
      break;
    case IncPending:
    case OutgSsPresent: StartSsTimer(instance, kMsgTimer, kMsgTime); break;
    case OutgPending:
      SuspendTimer(instance.msg_timer);
      instance.state = Connected;
      break;
    default: break;
  }
  instance.pp_facility_seen = false;
  SendSmsFacility(instance);
  CountSms(instance);
  request.name = "SMSSetupReq";
}

void ExtenHwReq(EmdRequest& request) {
  SsInstance& instance = *request.instance;
  if (instance.state >= IncNVMpending) {
    request.name = Format("ExtenHwReq, but PP is busy with other activities (state %d)",
                          static_cast<int>(instance.state));
    return;
  }
  const size_t at = BodyAt(request);
  wire::Reader in{request.message.payload};
  in.skip(at);
  instance.timeout_is_no_answer = false;
  instance.exten_hw_element = in.u8();
  instance.action = in.u8();
  instance.exten_hw_data = wire::ToBytes(in.rest());
  instance.body_length = static_cast<uint16_t>(instance.exten_hw_data.size());
  if (instance.state == Null) {
    SendSsSetupPrim(instance.pmid, 1);
    instance.state = IncPending;
    StartSsTimer(instance, kMsgTimer, kMsgTime);
  } else if (instance.state == IncPending || instance.state == OutgSsPresent) {
    StartSsTimer(instance, kMsgTimer, kMsgTime);
  }
  SendExtenHwFacility(instance);
  AddMsfEventToStatistics(instance.ppid, MsfEventType::kExtenHwReq);
  request.name = Format("ExtenHwReq HwElement %02X Action %02X optional: %02X%s", instance.exten_hw_element,
                        instance.action, instance.body_length, Hex(instance.exten_hw_data).c_str());
}

void SendSmsResponseInd(SsInstance& instance, ByteView entry) {
  wire::Reader in{entry};
  in.skip(3);
  const uint16_t message_id = in.le16();
  const uint8_t action = in.u8();
  const uint8_t status1 = in.u8();
  const uint8_t status2 = in.u8();
  const ByteView location = in.bytes(8);
  const ByteView further = in.bytes(2);
  const uint8_t has_text = in.u8();
  const uint16_t rfp = RfpOf(instance);
  wire::Writer payload;
  payload.text(instance.line_local_no).le16(rfp).le16(message_id).u8(action).u8(status1).u8(status2);
  payload.bytes(location).bytes(further).u8(has_text);
  if (has_text != 0) {
    const uint8_t length = in.u8();
    payload.u8(length).bytes(in.bytes(std::min<size_t>(length, in.remaining())));
  }
  // A short element is passed on with zeros for what it lacks.
  Bytes message = payload.ToBytes();
  message.resize(std::max(message.size(), instance.line_local_no.size() + 1 + 18), 0);
  const PpActivity charger = !(status1 & kInCharger) ? PpActivity::kOutOfCharger
                             : (status2 & kInRack)   ? PpActivity::kInChargerRack
                                                     : PpActivity::kInCharger;
  UpdatePpActivity(instance.pmid, charger, instance.rfp_no);
  if (IsMsfTraceEnabled()) {
    TracePrint(
        5, "p", instance.ppid,
        "SMSResponseInd via RFP %d, Message ID: %d, Action: %02Xh, Enh.Status1: %02Xh, Enh.Status2: %02Xh "
        "\n",
        rfp, message_id, action, status1, status2);
  }
  if (Switches().location) {
    const auto at = [&](size_t k) { return k < location.size() ? location[k] : 0; };
    TracePrint(
        3, "p", instance.ppid,
        "RTLS info in SMSResponseInd  Current RPN 0x%02X, RSSI %d; 1st alt. RPN 0x%02X, RSSI %d; 2nd alt. "
        "RPN 0x%02X, RSSI %d; 3rd alt. RPN 0x%02X, RSSI %d \n",
        at(0), at(1), at(2), at(3), at(4), at(5), at(6), at(7));
  }
  SendToApplication(instance, 0, MSF_SMS_RESPONSE_ind, message);
  AddMsfEventToStatistics(instance.ppid, MsfEventType::kSmsResponse);
}

void MSFExtenHwInd(SsInstance& instance, ByteView entry) {
  wire::Reader in{entry};
  in.skip(1);
  const uint8_t contents = in.u8();
  in.skip(1);
  const uint8_t element = in.u8();
  const uint8_t reason = in.u8();
  const uint8_t length = in.u8();
  if (length >= kMaxExtenHwData) {
    if (IsMsfTraceEnabled())
      TracePrint(3, "p", instance.ppid, " MSFExtenHwInd: ExtenHwCfmSIE->DataLength is to high %d \n", length);
    return;
  }
  if (contents < 4) {
    if (IsMsfTraceEnabled())
      TracePrint(3, "p", instance.ppid, " MSFExtenHwInd: ExtenHwCfmSIE->LengthOfContents is to low %d \n",
                 contents);
    return;
  }
  if (length > contents - 4) {
    if (IsMsfTraceEnabled()) {
      TracePrint(3, "p", instance.ppid,
                 " MSFExtenHwInd: Difference between ExtenHwCfmSIE->LengthOfContents %d and "
                 "ExtenHwCfmSIE->DataLength %d is not 4 \n",
                 contents, length);
    }
    return;
  }
  // The element's contents from the hardware element on, as long as the handset says, zeros for what it
  // lacks.
  const ByteView contents_data = entry.subspan(std::min<size_t>(3, entry.size()));
  Bytes message = wire::Writer{}.text(instance.line_local_no).ToBytes();
  message.insert(message.end(), contents_data.begin(),
                 contents_data.begin() + std::min<size_t>(contents - 1u, contents_data.size()));
  message.resize(instance.line_local_no.size() + 1 + contents - 1, 0);
  const ByteView data = ByteView{message}.subspan(instance.line_local_no.size() + 1 + 3, length);
  SendToApplication(instance, 0, MSF_EXTEN_HW_cfm, message);
  if (reason == kAlarmReason) AddExtHwAlarmToStatistics(instance.ppid);
  if (IsMsfTraceEnabled()) {
    std::string octets;
    for (const uint8_t octet : data.first(std::min(data.size(), kTracedOctets)))
      octets += Format("%02X ", octet);
    TracePrint(5, "p", instance.ppid, "ExtenHwInd: Hardware Element: %02Xh, Reason: %02X data: %02X %s\n",
               element, reason, length, octets.c_str());
  }
  AddMsfEventToStatistics(instance.ppid, MsfEventType::kExtenHwCfm);
}

}  // namespace app_ss
