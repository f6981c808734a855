// The call-control primitives. Call control and the line applications exchange them as APP_CC_PRIMITIVE, and
// the SIP line application and the SIP process as PROTOCOL_HANDLER_PRIMITIVE, so a layout names only its
// subevent. Texts are in the handsets' character set.
//
// "Up" is from the handset towards the line, "down" the other way. Each way has a PPID field of its own and
// leaves the other 0. Going up, the line's PP address is in the header's `Address` too.
#pragma once

#include "proto/signal/identities.h"
#include "proto/signal/ids.h"

// clang-format off
inline constexpr SubEvent PBX_NG_SETUP_req          = 2;   // down: a call is waiting
inline constexpr SubEvent PBX_NG_HOLD_ind           = 3;   // up: PbxNgValue, 1 hold or 0 retrieve
inline constexpr SubEvent PBX_NG_HOLD_res           = 4;   // down: PbxNgValue, not 0 when accepted
inline constexpr SubEvent PBX_NG_RELEASE_req        = 5;   // down
inline constexpr SubEvent PBX_NG_RELEASE_cfm        = 6;   // up: PbxHead
inline constexpr SubEvent PBX_NG_NEW_ind            = 7;   // up: PbxNgNumber
inline constexpr SubEvent PBX_NG_TRANSFER_ind       = 9;   // up: PbxNgNumber
inline constexpr SubEvent PBX_NG_TRANSFER_res       = 10;  // down: PbxNgValue
inline constexpr SubEvent PBX_NG_ACCEPT_ind         = 11;  // up: PbxHead
inline constexpr SubEvent PBX_NG_END_ind            = 12;  // up: PbxNgValue, 0 the active call or 1 the other
inline constexpr SubEvent PBX_NG_STATUS_req         = 14;  // down
inline constexpr SubEvent PBX_NG_SWAP_ind           = 15;  // up: PbxHead
inline constexpr SubEvent PBX_NG_SWAP_res           = 16;  // down: PbxNgValue
inline constexpr SubEvent PBX_NG_JOIN_ind           = 24;  // up: PbxHead
inline constexpr SubEvent PBX_NG_JOIN_res           = 25;  // down: PbxNgValue

// What an application asks for over EMD, as CallControlRequest. The EMD subevents have the same numbers.
inline constexpr SubEvent CLICK_TO_DIAL_req         = 0x30;
inline constexpr SubEvent PP_RECONFIG_req           = 0x32;
inline constexpr SubEvent CALL_RELEASE_req          = 0x34;
inline constexpr SubEvent SEND_DIGITS_req           = 0x36;
inline constexpr SubEvent CALL_ALERTING_TONE_req    = 0x38;
inline constexpr SubEvent CALL_DISPLAY_req          = 0x3A;

inline constexpr SubEvent PBX_CC_SUOTA_INFO         = 0x50;  // up
inline constexpr SubEvent PBX_CC_SETUP_prim         = 0x80;
inline constexpr SubEvent PBX_CC_SETUP_ACK_prim     = 0x81;  // down
inline constexpr SubEvent PBX_CC_INFO_prim          = 0x82;
inline constexpr SubEvent PBX_CC_CALL_PROC_prim     = 0x83;  // down
inline constexpr SubEvent PBX_CC_ALERTING_prim      = 0x84;
inline constexpr SubEvent PBX_CC_CONNECT_prim       = 0x85;
inline constexpr SubEvent PBX_CC_CONNECT_ACK_prim   = 0x86;  // down
inline constexpr SubEvent PBX_CC_RELEASE_prim       = 0x87;
inline constexpr SubEvent PBX_CC_RELEASE_COM_prim   = 0x88;
inline constexpr SubEvent OBSOLETE_CC_FACILITY_prim = 0x89;  // the firmware download to itself: the job is over
inline constexpr SubEvent CC_INTERNAL_CALL          = 0x99;  // call control to itself: PbxHead
inline constexpr SubEvent DUMMY_SIGNAL              = 0xFF;  // never sent
// clang-format on

inline constexpr size_t kMaxCallText = 64;
using CallText = FixedText<kMaxCallText + 1>;

// The bits of an NG capability: what a handset, or the server, can do beyond a basic call.
inline constexpr uint8_t kNgCallControl = 0x20;  // it speaks the PBX_NG_* set
inline constexpr uint8_t kNgRelease = 0x40;      // a second call ends with PBX_NG_RELEASE_req
inline constexpr uint8_t kNgCallWaiting = 0x80;  // a waiting call is offered with PBX_NG_SETUP_req

// How every primitive begins.
struct PbxHead {
  SignalHeader header;
  be16 up_ppid;
  be16 down_ppid;
};
static_assert(sizeof(PbxHead) == 40);

struct PbxCcSetup {
  static constexpr SubEvent kSubEvent = PBX_CC_SETUP_prim;
  static constexpr uint8_t kAlertKindDistinctive = 2;

  SignalHeader header;
  be16 up_ppid;
  be16 down_ppid;
  uint8_t alert_kind;
  Octets<2> alert_param;  // the kind of automatic answer and its parameter
  uint8_t ng_capability;
  CallText called_number;  // down, from SIP: who diverted the call
  CallText called_name;
  CallText calling_number;
  CallText calling_name;
};
static_assert(sizeof(PbxCcSetup) == 304);

struct PbxCcSetupAck {
  static constexpr SubEvent kSubEvent = PBX_CC_SETUP_ACK_prim;

  SignalHeader header;
  be16 up_ppid;
  be16 down_ppid;
  uint8_t ng_capability;
  Spare<3> spare;
};
static_assert(sizeof(PbxCcSetupAck) == 44);

struct PbxCcInfo {
  static constexpr SubEvent kSubEvent = PBX_CC_INFO_prim;

  SignalHeader header;
  be16 up_ppid;
  be16 down_ppid;
  uint8_t signal;  // a SIGNAL value of dect_elements.h
  uint8_t has_signal;
  CallText text;  // up: the keys; down: the display
  CallText calling_number;
};
static_assert(sizeof(PbxCcInfo) == 172);

struct PbxCcCallProc {
  static constexpr SubEvent kSubEvent = PBX_CC_CALL_PROC_prim;

  SignalHeader header;
  be16 up_ppid;
  be16 down_ppid;
  CallText display;
  Spare<3> spare;
};
static_assert(sizeof(PbxCcCallProc) == 108);

struct PbxCcAlerting {
  static constexpr SubEvent kSubEvent = PBX_CC_ALERTING_prim;

  SignalHeader header;
  be16 up_ppid;
  be16 down_ppid;
  CallText display;
  CallText number;
  CallText name;
  Spare<1> spare;
};
static_assert(sizeof(PbxCcAlerting) == 236);

struct PbxCcConnect {
  static constexpr SubEvent kSubEvent = PBX_CC_CONNECT_prim;

  SignalHeader header;
  be16 up_ppid;
  be16 down_ppid;
  be32 lid;               // down: the SIP side's media channel
  uint8_t ng_capability;  // up
  uint8_t ng_status;      // down
  CallText number;
  CallText name;
};
static_assert(sizeof(PbxCcConnect) == 176);

struct PbxCcConnectAck {
  static constexpr SubEvent kSubEvent = PBX_CC_CONNECT_ACK_prim;

  SignalHeader header;
  be16 up_ppid;
  be16 down_ppid;
  be32 lid;
  Spare<68> spare;
};
static_assert(sizeof(PbxCcConnectAck) == 112);

struct PbxCcRelease {
  static constexpr SubEvent kSubEvent = PBX_CC_RELEASE_prim;
  static constexpr uint8_t kAnsweredElsewhere = 1;

  SignalHeader header;
  be16 up_ppid;
  be16 down_ppid;
  uint8_t cause;  // down
  Spare<67> spare;
};
static_assert(sizeof(PbxCcRelease) == 108);

struct PbxCcReleaseCom {
  static constexpr SubEvent kSubEvent = PBX_CC_RELEASE_COM_prim;

  SignalHeader header;
  be16 up_ppid;
  be16 down_ppid;
  uint8_t reason;  // up: a RELEASE REASON value of dect_elements.h
  Spare<67> spare;
};
static_assert(sizeof(PbxCcReleaseCom) == 108);

struct PbxCcSuotaInfo {
  static constexpr SubEvent kSubEvent = PBX_CC_SUOTA_INFO;

  SignalHeader header;
  be16 up_ppid;
  be16 down_ppid;
  Octets<5> message;  // command, link quality, RSSI and two more
  Spare<3> spare;
};
static_assert(sizeof(PbxCcSuotaInfo) == 48);

struct PbxNgValue {
  SignalHeader header;
  be16 up_ppid;
  be16 down_ppid;
  uint8_t value;
  Spare<3> spare;
};
static_assert(sizeof(PbxNgValue) == 44);

struct PbxNgNumber {
  SignalHeader header;
  be16 up_ppid;
  be16 down_ppid;
  CallText number;
  Spare<3> spare;
};
static_assert(sizeof(PbxNgNumber) == 108);

struct PbxNgSetupReq {
  static constexpr SubEvent kSubEvent = PBX_NG_SETUP_req;

  SignalHeader header;
  be16 up_ppid;
  be16 down_ppid;
  uint8_t alert_kind;
  CallText number;
  CallText name;
  Spare<1> spare;
};
static_assert(sizeof(PbxNgSetupReq) == 172);

struct PbxNgReleaseReq {
  static constexpr SubEvent kSubEvent = PBX_NG_RELEASE_req;

  SignalHeader header;
  be16 up_ppid;
  be16 down_ppid;
  be32 other_call;  // 0: the active one
};
static_assert(sizeof(PbxNgReleaseReq) == 44);

struct PbxNgStatusReq {
  static constexpr SubEvent kSubEvent = PBX_NG_STATUS_req;
  static constexpr uint8_t kRinging = 0x40;

  SignalHeader header;
  be16 up_ppid;
  be16 down_ppid;
  be32 other_call;  // 0: the active one
  uint8_t status;
  CallText number;
  CallText name;
  CallText text;
};
static_assert(sizeof(PbxNgStatusReq) == 240);

// The fields that a request does not carry are 0.
struct CallControlFields {
  uint8_t call_type;
  uint8_t event_mask;
  uint8_t signal;
  Octets<2> alert_param;
  uint8_t mute;
  FixedText<33> digits;
  FixedText<33> display;
  FixedText<33> calling_number;
  Octets<6> origin;  // of the EMD request
};
static_assert(sizeof(CallControlFields) == 111);

struct CallControlRequest {
  SignalHeader header;
  be16 up_ppid;
  be16 down_ppid;
  CallControlFields fields;
};
static_assert(sizeof(CallControlRequest) == 151);
