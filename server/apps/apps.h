// What the rest of the server calls in call control and messaging.
#pragma once

#include "lib/qsf/signal.h"
#include "proto/signal/identities.h"

enum class RfpConnectionChange : uint8_t { kStarted = 1, kEnded = 2 };

// Makes the LED of a wired RFP flash while it carries connections.
void rfp_led_auto(RfpNo rfp, uint8_t channel, RfpConnectionChange change);
uint8_t rfp_led_auto_count(RfpNo rfp);

// Call control.

void AppCCSignalHandler(Signal signal);
void AppCCManagerSignalHandler(Signal signal);
void AppCCDect2DectSignalHandler(Signal signal);
void AppCCSipSignalHandler(Signal signal);
void AppCCSuotaSignalHandler(Signal signal);
void AppCCAnalogSignalHandler(Signal signal);

// For the console: makes the analog line listen for dial tone (1) or busy tone (2), or stop.
void send_analog_test_mode(uint8_t shelf, uint8_t card, uint16_t channel, uint8_t value);
void CcFromEmdSignalHandler(Signal signal);

// A call is kept under the address of its line: for a shared handset that is not the handset's own.
bool is_phone_in_call(const Pmid& address);
bool is_line_in_call(Ppid ppid);
bool is_phone_in_active_call(Ppid ppid);  // it is this handset that has its line's call
bool is_phone_in_internal_call(Ppid ppid);
char get_internal_call_kind(Ppid ppid);   // 0 unless the call was routed internally
RfpNo GetCallRfpNo(const Pmid& address);  // 0xFFFF when not known
bool is_phone_in_suota_mode(Ppid ppid);   // it goes by the database's "raw" accessors only
bool is_sip_phone(Ppid ppid);

// Dialogues with a handset. The calling process becomes the dialogue's owner.

constexpr size_t MsfMaxTextLen() { return 180; }
constexpr size_t MsfMaxSenderLen() { return 64; }

void SendMsfSetupReq(Ppid ppid, const Octets<8>& setup, std::string_view text,
                     std::optional<std::string_view> sender = std::nullopt,
                     std::optional<Octets<7>> alert_options = std::nullopt);
void SendMsfConnectRes(Ppid ppid);
void SendMsfDispReq(Ppid ppid, uint8_t option, std::string_view text, std::string_view second_text = {});
void SendMsfAsciiStrReq(Ppid ppid, const Octets<3>& options, std::string_view prompt);
void SendMsfStandbyTxtReq(Ppid ppid, std::string_view text);
void SendMsfMenuSelectSetupReq(Ppid ppid, const Octets<2>& options, std::string_view menu);  // lines, width
void SendMsfReleaseReq(Ppid ppid, uint8_t reason);
void SendMsfPartialClearReq(Ppid ppid, uint16_t mask);
bool is_phone_in_ss_call(const Pmid& address);
// To the SIP process: the handset came back or went away. `value` travels at octet 36.
void SendMsfAttachInd(const Pmid& address, std::string_view local_no, uint8_t value);
void SendMsfDetachInd(const Pmid& address, std::string_view local_no, uint8_t value);

void AppSsSignalHandler(Signal signal);

// Handset sharing.

enum HsEvent : uint8_t {
  kHsLocationRegistration = 8,
  kHsInCharger = 17,  // the codes of the handset's activity
  kHsOutOfCharger = 18,
  kHsInChargerRack = 19,
  kHsOutOfChargerRack = 20,
  kHsLongPress = 22,
  kHsDetach = 23,
};
enum HsDeassignReason : uint8_t { kHsDeassignByOtherUser = 1, kHsDeassignByCoexistTimer = 2 };

bool hs_sharing_pp_event(Ppid ppid, HsEvent event);
void hs_sharing_deassign_pp(Ppid ppid, HsDeassignReason reason);
void hs_sharing_call_ended(Ppid ppid);
uint8_t hs_sharing_max_simul_users();
