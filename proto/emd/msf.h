// MsfEvent: messaging between applications and handsets. Texts in a payload end with a NUL, and "no" is the
// handset's local number. The codes that also travel between the server's own processes are in
// proto/signal/app_ss.h and msf_requests.h; their payloads as EMD messages are:
//
//   MSF_SETUP_req              8 set-up octets, no, text, call-back number, [count, alert options]
//   MSF_DISP_req               display option, no, text, call-back number
//   MSF_CONNECT_res            no
//   MSF_RELEASE_req            no, reason, [1 for a fast release]; the requester gets no MSF_RELEASE_ind
//   MSF_SETUP_ind              no, the function octets as a text
//   MSF_KEYPAD_ind             no, key
//   MSF_RELEASE_ind            no, MsfReleaseReason
//   MSF_ASCII_STR_req          no, 3 options, prompt
//   MSF_ASCII_STR_cfm          no, status, text
//   MSF_MENU_SELECT_SETUP_req  no, lines, width, lines x width characters
//   MSF_MENU_SELECT_SETUP_cfm  no, 2 octets
//   MSF_PARTIAL_CLEAR_req      no, up to 8 octets
#pragma once

#include <string>

#include "proto/emd/emd.h"
#include "proto/signal/msf_requests.h"

// clang-format off
inline constexpr EmdSubEvent MSFSetupReq_old1100      = 0x1F;  // function octet, no, text, call-back number
inline constexpr EmdSubEvent MSF_CONNECT_cfm          = 0x27;  // no
inline constexpr EmdSubEvent PPNVMEditSetupReq        = 0x28;  // no, [text]
inline constexpr EmdSubEvent PPNVMEditSetupCfm        = 0x29;  // no, status
inline constexpr EmdSubEvent PPNVMEditDataReq         = 0x2A;  // no, data
inline constexpr EmdSubEvent PPNVMEditReadCfm         = 0x2B;  // no, data
inline constexpr EmdSubEvent PPNVMEditRelReq          = 0x2C;  // no
inline constexpr EmdSubEvent PPNVMEditRelInd          = 0x2D;  // no, MsfReleaseReason
inline constexpr EmdSubEvent MSF_OUTG_MESSAGE_ind     = 0x2F;  // 6 octets, no, destination, text, call-back number
inline constexpr EmdSubEvent MSF_CLMSFIXED_req        = 0x31;  // receiver, repeat count, discriminator, data
inline constexpr EmdSubEvent MSF_CLMSFIXED_cfm        = 0x32;  // ClmsResult, receiver id
inline constexpr EmdSubEvent PP_STATUS_ind            = 0x38;  // no, status type, data
inline constexpr EmdSubEvent PP_STATUS_req            = 0x39;  // no, status type, data
inline constexpr EmdSubEvent TEMP_STAND_BY_TXT_REQ    = 0x44;  // no, text
inline constexpr EmdSubEvent TEMP_STAND_BY_TXT_CFM    = 0x45;  // no, status
inline constexpr EmdSubEvent MSF_CHG_PAUSE_DIGIT_REQ  = 0x46;  // [on]
inline constexpr EmdSubEvent MSF_CHG_PAUSE_DIGIT_CFM  = 0x47;  // on
inline constexpr EmdSubEvent MSF_SMS_SETUP_req        = 0x50;  // receiver, repeat count, SmsHead, text, call-back number, [time stamp]
inline constexpr EmdSubEvent MSF_SMS_RESPONSE_ind     = 0x51;  // no, RFP, message id, action, 2 status, 8 location, 2 octets, text flag, [length, text]
inline constexpr EmdSubEvent MSF_EXTEN_HW_req         = 0x52;  // receiver, repeat count, element, action, data
inline constexpr EmdSubEvent MSF_EXTEN_HW_cfm         = 0x53;  // no, element, reason, length, data
inline constexpr EmdSubEvent MSF_NV_DATA_req          = 0x56;  // no, data
inline constexpr EmdSubEvent MSF_NV_DATA_cfm          = 0x57;  // no, data
inline constexpr EmdSubEvent PP_RETRY_CONFIG_req      = 0x5A;  // no, 8 octets, [text]
inline constexpr EmdSubEvent PP_RETRY_CONFIG_cfm      = 0x5B;  // likewise
inline constexpr EmdSubEvent PP_HEARTBEAT_CONFIG_req  = 0x5C;  // no, data
inline constexpr EmdSubEvent PP_HEARTBEAT_CONFIG_cfm  = 0x5D;  // no, data
inline constexpr EmdSubEvent PP_HEARTBEAT_ind         = 0x5E;  // no, RFP, data
inline constexpr EmdSubEvent PP_HEARTBEAT_res         = 0x5F;  // no, data
inline constexpr EmdSubEvent PPAlarmTestReq           = 0x60;  // no, data
inline constexpr EmdSubEvent PPAlarmTestCfm           = 0x61;  // no, status, 18 octets
inline constexpr EmdSubEvent MesSetupReq              = 0x80;  // no
inline constexpr EmdSubEvent MesSetupInd              = 0x81;  // no
inline constexpr EmdSubEvent MesFacilityReq           = 0x82;  // no, CSS message
inline constexpr EmdSubEvent MesFacilityInd           = 0x83;  // no, CSS message
inline constexpr EmdSubEvent MesReleaseReq            = 0x84;  // no, [1 for a fast release]
inline constexpr EmdSubEvent MesReleaseInd            = 0x85;  // no, MsfReleaseReason
inline constexpr EmdSubEvent INTERN_NV_PP_DATA_req    = 0xA0;  // no, {8, 6, 0, 0}
inline constexpr EmdSubEvent INTERN_NV_PP_DATA_cfm    = 0xA1;  // no, {9, 6, 0xFF, 0xFF}, group numbers

// The lone-worker messages {no, data} are numbered like the sub-codes 1 to 9 of the handset's element.
inline constexpr EmdSubEvent LONE_WORKER_1_req        = 0x62;
inline constexpr EmdSubEvent LONE_WORKER_2_cfm        = 0x63;
inline constexpr EmdSubEvent LONE_WORKER_3_req        = 0x64;
inline constexpr EmdSubEvent LONE_WORKER_4_cfm        = 0x65;
inline constexpr EmdSubEvent LONE_WORKER_5_req        = 0x66;
inline constexpr EmdSubEvent LONE_WORKER_6_cfm        = 0x67;
inline constexpr EmdSubEvent LONE_WORKER_7_ind        = 0x68;
inline constexpr EmdSubEvent LONE_WORKER_8_req        = 0x69;
inline constexpr EmdSubEvent LONE_WORKER_9_ind        = 0x6A;
// clang-format on

enum MsfReleaseReason : uint8_t {
  kMsfOk = 0,
  kMsfInVoiceCall = 1,
  kMsfNoAnswer = 2,
  kMsfOutOfRange = 3,
  kMsfBusy = 4,
  kMsfPpUnknown = 5,
  kMsfPpUnknownReason = 6,
  kMsfNotConnected = 7,
  kMsfDetached = 16,
  kMsfNoPpOnLine = 17,
  kMsfNoAnswerFromRfp = 32,
  kMsfException1 = 33,
  kMsfException2 = 34,
  kMsfException3 = 35,
  kMsfUnknownReason = 84,
  kMsfNoReason = 85,
  kMsfForcedRelease = 128,  // in MSF_RELEASE_req: it also ends another application's dialogue
  kMsfInCharger = 239,
};

// The reason as reports and the paging log name it; a code without a name as its number, three wide.
std::string MsfReleaseReasonText(uint8_t reason);

// A "receiver" is one of these, the receiver id (empty, a local number or a group number in decimal), and a
// second text that nobody reads.
enum MsfReceiverType : uint8_t { kMsfToAll = 0, kMsfToHandset = 1, kMsfToGroup = 2 };

enum ClmsResult : uint8_t {
  kClmsSent = 0,
  kClmsBusy = 1,
  kClmsInvalid = 2,
  kClmsUnknownUser = 3,
  kClmsGroupOutOfRange = 4,
};

// Bits of the set-up octets: the first of octet 0, the others of octet 3.
inline constexpr uint8_t kMsfTextCall = 0x80;  // an answer is expected
inline constexpr uint8_t kMsfNotInVoiceCall = 0x01;
inline constexpr uint8_t kMsfReleaseVoiceCall = 0x02;

// The fixed fields of an SMS. Some actions end early: see SmsHeadLength.
struct SmsHead {
  le16 message_id;
  uint8_t action;
  uint8_t response_enabler;
  uint8_t led_control;
  uint8_t icon;
  uint8_t priority_colour;  // four bits each
  uint8_t setup_spec;       // bit 4: ignore it during a voice call
  uint8_t alert_tone;
  uint8_t alert_pattern;
  uint8_t alert_volume;
  uint8_t alert_timeout;    // half seconds
  uint8_t display_timeout;  // half seconds
};
static_assert(sizeof(SmsHead) == 13);

// Only the whole head has texts behind it.
constexpr size_t SmsHeadLength(uint8_t action) {
  if (action == 4 || action == 5 || (action >= 16 && action <= 18)) return offsetof(SmsHead, led_control);
  if (action == 19) return offsetof(SmsHead, icon);
  return action == 20 ? offsetof(SmsHead, setup_spec) : sizeof(SmsHead);
}
