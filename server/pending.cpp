// Temporary bodies of functions whose folder is not built yet. Whoever builds one takes it out of here.
// Each stands in its folder's section with a blank line on both sides, which keeps merges apart.

// --- admin

#include "server/admin/admin.h"

void RequestSystemRestart(std::string_view) {}

int GetActualNumberOfShelfs() { return 1; }

uint8_t GetLineRfpState(RfpNo) { return 0; }

void SendAbChannelConfig(uint8_t, uint8_t, uint8_t) {}

// --- apps

#include "server/apps/apps.h"

void rfp_led_auto(RfpNo, uint8_t, RfpConnectionChange) {}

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

// --- rfp

#include "server/rfp/rfp.h"

bool IsIpRfpConnected(RfpNo) { return false; }

bool IsRfpUpdateInProgress() { return false; }

void NoteRfpIdle(RfpNo) {}

void ClearRfpL2Statistics() {}

// --- sip

// --- sipcall

#include "server/sipcall/sipcall.h"

bool SipUserRegistered(UserId) { return false; }

int SipUserRegisterResponseCode(UserId) { return 0; }
