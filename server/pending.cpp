// Temporary bodies of functions whose folder is not built yet. Whoever builds one takes it out of here.
// Each stands in its folder's section with a blank line on both sides, which keeps merges apart.

// --- admin

// --- apps

#include "server/apps/apps.h"

void rfp_led_auto(RfpNo, uint8_t, RfpConnectionChange) {}

#include "server/apps/call_settings.h"

void set_ringing_mode(std::string_view) {}
void set_min_ringing_time(uint8_t) {}
void init_outgoing_line_prefix() {}

bool is_phone_in_active_call(Ppid) { return false; }

bool is_phone_in_suota_mode(Ppid) { return false; }

void SendMsfConnectRes(Ppid) {}
void SendMsfDispReq(Ppid, uint8_t, std::string_view, std::string_view) {}
void SendMsfAsciiStrReq(Ppid, const Octets<3>&, std::string_view) {}
void SendMsfStandbyTxtReq(Ppid, std::string_view) {}
void SendMsfReleaseReq(Ppid, uint8_t) {}

bool hs_sharing_pp_event(Ppid, HsEvent) { return false; }
void hs_sharing_deassign_pp(Ppid, HsDeassignReason) {}
uint8_t hs_sharing_max_simul_users() { return 1; }

// --- dect

#include "server/dect/dect.h"

Ari GetSystemAri() { return {}; }

// --- rfp

#include "server/rfp/rfp.h"

bool IsIpRfpConnected(RfpNo) { return false; }

bool IsRfpUpdateInProgress() { return false; }

void NoteRfpIdle(RfpNo) {}

void ClearRfpL2Statistics() {}

#include "server/rfp/wired.h"

void HandleRfpLineEvents(const Signal&) {}
void HandleLineRfpStateChange(uint8_t, uint8_t, LineRfpState, uint16_t) {}
void RfpManagementStart() {}
void ResetRfpPairTable() {}
bool IsRfpPaired(RfpNo) { return false; }

// --- sip

// --- sipcall

#include "server/sipcall/sipcall.h"

bool SipUserRegistered(UserId) { return false; }

int SipUserRegisterResponseCode(UserId) { return 0; }
