// APP_SS_PRIMITIVE, continued: the requests that the SendMsf* functions build, and the answers that only
// their callers get. The handset's PP address is in the header's `Address`.
#pragma once

#include "proto/signal/app_ss.h"

// clang-format off
inline constexpr SubEvent MSF_SETUP_req             = 0x20;
inline constexpr SubEvent MSF_DISP_req              = 0x21;
inline constexpr SubEvent MSF_CONNECT_res           = 0x22;
inline constexpr SubEvent MSF_RELEASE_req           = 0x23;
inline constexpr SubEvent MSF_STANDBY_TXT_req       = 0x33;
inline constexpr SubEvent MSF_ASCII_STR_req         = 0x40;
inline constexpr SubEvent MSF_MENU_SELECT_SETUP_req = 0x42;
inline constexpr SubEvent MSF_MENU_SELECT_SETUP_cfm = 0x43;
inline constexpr SubEvent MSF_PARTIAL_CLEAR_req     = 0x58;
inline constexpr SubEvent MSF_DETACH_ind            = 0x61;
inline constexpr SubEvent MSF_ATTACH_ind            = 0x62;
inline constexpr SubEvent MSF_TX_POWER_RESTART_req  = 0x90;  // a bare header: tell all handsets their power anew
// clang-format on

// What stands between the header and the fields of each of these primitives.
struct MsfParty {
  uint8_t process;
  Spare<3> spare;
  FixedText<64> name;
};
static_assert(sizeof(MsfParty) == 68);

template <SubEvent kPrimitive>
struct MsfPrimitive {
  static constexpr Event kEvent = APP_SS_PRIMITIVE;
  static constexpr SubEvent kSubEvent = kPrimitive;

  SignalHeader header;
  MsfParty party;
};
using MsfConnectRes = MsfPrimitive<MSF_CONNECT_res>;
using MsfStandbyTxtReq = MsfPrimitive<MSF_STANDBY_TXT_req>;  // the text follows, with its NUL
using MsfDetachInd = MsfPrimitive<MSF_DETACH_ind>;
using MsfAttachInd = MsfPrimitive<MSF_ATTACH_ind>;
static_assert(sizeof(MsfConnectRes) == 104);

struct MsfSetupReq : MsfPrimitive<MSF_SETUP_req> {
  Octets<8> setup;
  FixedText<65> sender;
  FixedText<181> text;
  Octets<7> alert_options;  // a count and up to 6 options
  Spare<3> spare;
};
static_assert(sizeof(MsfSetupReq) == 368);

struct MsfDispReq : MsfPrimitive<MSF_DISP_req> {
  uint8_t option;
  Spare<3> spare1;
  FixedText<65> second_text;
  FixedText<181> text;
  Spare<2> spare2;
};
static_assert(sizeof(MsfDispReq) == 356);

struct MsfReleaseReq : MsfPrimitive<MSF_RELEASE_req> {
  uint8_t reason;
  Spare<3> spare;
};
static_assert(sizeof(MsfReleaseReq) == 108);

struct MsfAsciiStrReq : MsfPrimitive<MSF_ASCII_STR_req> {
  Octets<3> options;
  Spare<1> spare1;
  FixedText<181> prompt;
  Spare<3> spare2;
};
static_assert(sizeof(MsfAsciiStrReq) == 292);

struct MsfMenuSelectSetupReq : MsfPrimitive<MSF_MENU_SELECT_SETUP_req> {
  uint8_t lines;
  uint8_t width;
  Spare<2> spare1;
  FixedText<181> menu;
  Spare<3> spare2;
};
static_assert(sizeof(MsfMenuSelectSetupReq) == 292);

struct MsfPartialClearReq : MsfPrimitive<MSF_PARTIAL_CLEAR_req> {
  be16 mask;
  Spare<2> spare;
};
static_assert(sizeof(MsfPartialClearReq) == 108);

struct MsfSetupInd : MsfPrimitive<MSF_SETUP_ind> {
  Octets<4> function;
  Spare<4> spare;
};
static_assert(sizeof(MsfSetupInd) == 112);

struct MsfKeypadInd : MsfPrimitive<MSF_KEYPAD_ind> {
  uint8_t key;
  Spare<3> spare;
};
static_assert(sizeof(MsfKeypadInd) == 108);

struct MsfMenuSelectCfm : MsfPrimitive<MSF_MENU_SELECT_SETUP_cfm> {
  Octets<2> choice;
  Spare<2> spare;
};
static_assert(sizeof(MsfMenuSelectCfm) == 108);

struct MsfNgPresenceInd : MsfPrimitive<MSF_NG_PRESENCE_ind> {
  be32 mode;
  be32 presence;
};
static_assert(sizeof(MsfNgPresenceInd) == 112);
