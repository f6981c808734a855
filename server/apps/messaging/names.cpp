// The names that the messaging traces give codes.
#include "server/apps/messaging/names.h"

#include <algorithm>
#include <cstdio>
#include <string>

namespace app_ss {
namespace {

// Turns numeric codes into text for the traces. Two constant tables pair codes with names, and one
// template searches whichever table it is given. The lookup for messaging codes answers with a
// string literal, or with a fixed phrase for a code that has no row. The lookup for status reports
// assembles its text in a static string that the next call overwrites, so its result has to be
// used or copied before then.
struct Name {
  uint8_t code;
  const char* name;
};

// clang-format off
constexpr Name kMsfNames[] = {
    {0x10, "PHONEBOOK_REQ"},             {0x11, "PHONEBOOK_CFM"},
    {0x20, "MSF_SETUP_req"},             {0x21, "MSF_DISP_req"},
    {0x22, "MSF_CONNECT_res"},           {0x23, "MSF_RELEASE_req"},
    {0x24, "MSF_SETUP_ind"},             {0x25, "MSF_KEYPAD_ind"},
    {0x26, "MSF_RELEASE_ind"},           {0x27, "MSF_CONNECT_cfm"},
    {0x28, "SS_DESTROY_VOICE_CALL"},     {0x2F, "MSF_OUTG_MESSAGE_ind"},
    {0x31, "MSF_CLMSFIXED_req"},         {0x32, "MSF_CLMSFIXED_cfm"},
    {0x33, "MSF_STANDBY_TXT_req"},       {0x38, "PP_STATUS_ind"},
    {0x39, "PP_STATUS_req"},             {0x40, "MSF_ASCII_STR_req"},
    {0x41, "MSF_ASCII_STR_cfm"},         {0x42, "MSF_MENU_SELECT_SETUP_req"},
    {0x43, "MSF_MENU_SELECT_SETUP_cfm"}, {0x44, "TEMP_STAND_BY_TXT_REQ"},
    {0x45, "TEMP_STAND_BY_TXT_CFM"},     {0x50, "MSF_SMS_SETUP_req"},
    {0x51, "MSF_SMS_RESPONSE_ind"},      {0x52, "MSF_EXTEN_HW_req"},
    {0x53, "MSF_EXTEN_HW_cfm"},          {0x56, "MSF_NV_DATA_req"},
    {0x57, "MSF_NV_DATA_cfm"},           {0x58, "MSF_PARTIAL_CLEAR_req"},
    {0x5A, "PP_RETRY_CONFIG_req"},       {0x5B, "PP_RETRY_CONFIG_cfm"},
    {0x5C, "PP_HEARTBEAT_CONFIG_req"},   {0x5D, "PP_HEARTBEAT_CONFIG_cfm"},
    {0x5E, "PP_HEARTBEAT_ind"},          {0x5F, "PP_HEARTBEAT_res"},
    {0x60, "MSF_MWI_req"},               {0x61, "MSF_DETACH_ind"},
    {0x62, "MSF_ATTACH_ind"},            {0x63, "MSF_NG_PRESENCE_ind"},
    {0x64, "MSF_NG_PRESENCE_res"},       {0x65, "MSF_NG_PRESENCE_req"},
    {0x66, "MSF_NG_PRESENCE_cfm"},       {0x67, "MSF_NG_EMERGENCY_DIAL_MASK_req"},
    {0x68, "MSF_NG_EMERGENCY_DIAL_MASK_cfm"},
};

// The keys are decimal and form a number space of their own: 33 is a status confirmation here,
// while the same value, 0x21, is a display request in the table above. The two tables cannot be
// merged.
constexpr Name kPpStatusNames[] = {
    {1,  "PPStatus [PPStatusInd]"},          {2,  "PPStatus [PPStatusReadReq]"},
    {3,  "PPStatus [PPStatusReadCfm]"},      {4,  "PPStatus [PPStatusRes]"},
    {5,  "PPStatus [PPStatusRfpiReq]"},      {6,  "PPStatus [PPStatusRfpiCfm]"},
    {9,  "PPStatus [PPChargerStatusReq]"},   {10, "PPStatus [PPChargerStatusCfm]"},
    {11, "PPStatus [PPChargerStatusInd]"},   {12, "PPStatus [PPAlarm key]"},
    {21, "PPStatus [PPVersionReq]"},         {22, "PPStatus [PPVersionCfm]"},
    {23, "PPStatus [PPStationsReq]"},        {24, "PPStatus [PPStationsCfm]"},
    {25, "PPStatus [PPEnhancedStatusReq]"},  {26, "PPStatus [PPEnhancedStatusInd]"},
    {27, "PPStatus [PPShutdownReq]"},        {28, "PPStatus [PPShutdownCfm]"},
    {29, "PPStatus [PPSetAlertVolReq]"},     {30, "PPStatus [PPSetAlertVolCfm]"},
    {32, "PPStatus [PPSetAbsentModeReq]"},   {33, "PPStatus [PPSetAbsentModeCfm]"},
    {37, "PPStatus [PPRfpsReq - base stations]"}, {38, "PPStatus [PPRfpsCfm - base stations]"},
    {39, "PPStatus [PPSetCradleRelReq]"},    {40, "PPStatus [PPSetCradleRelCfm]"},
    {41, "PPRetryConfigReq"},                {42, "PPRetryConfigCfm"},
    {43, "PPHeartBeatConfigReq"},            {44, "PPHeartBeatConfigCfm"},
    {45, "PPHeartBeatInd"},                  {46, "PPHeartBeatRes"},
    {50, "PPStatus [PPCissAckCfm]"},         {51, "PPStatus [PPCissAckRes]"},
    {52, "PPStatus [AlertingStatusResponseInd]"}, {53, "PPStatus [PPStatusPresentInd]"},
    {54, "PPStatus [PPAlarmTestReq]"},       {55, "PPStatus [PPAlarmTestCfm]"},
};
// clang-format on

template <size_t N>
const char* Find(const Name (&names)[N], uint8_t code) {
  // A linear search, so the rows need no order and the codes may have gaps. If a code were listed
  // twice, the first row would win.
  const auto* found =
      std::find_if(std::begin(names), std::end(names), [&](const Name& n) { return n.code == code; });
  // Null means that the code has no row, and both callers put a text of their own in its place.
  return found == std::end(names) ? nullptr : found->name;
}

}  // namespace

const char* MsfName(uint8_t code) {
  const char* name = Find(kMsfNames, code);
  return name ? name : "Unknown MSF subevent.";
}

// Sub code 7 has no row, so with an element length of 4 and the data 01 A0 the result is "PPStatus
// [07h] 01 A0".
const char* PpStatusName(uint8_t sub_code, uint8_t element_length, ByteView data) {
  constexpr size_t kMaxShownOctets = 10;
  static std::string text;  // the service runs in the one event loop
  const char* name = Find(kPpStatusNames, sub_code);
  char unknown[24];
  snprintf(unknown, sizeof unknown, "PPStatus [%02Xh]", sub_code);
  text = name ? name : unknown;
  // The element's length only decides whether octets are shown. How many is bounded by the view
  // itself, so a length larger than the data cannot make the loop read past it.
  if (element_length >= 3) {
    for (size_t i = 0; i < std::min(data.size(), kMaxShownOctets); ++i) {
      // A space, two hexadecimal digits and the closing NUL fill the four bytes exactly.
      char octet[4];
      snprintf(octet, sizeof octet, " %02X", data[i]);
      text += octet;
    }
  }
  return text.c_str();
}

}  // namespace app_ss
