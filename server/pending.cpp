// Temporary bodies of functions whose folder is not built yet. Whoever builds one takes it out of here.
// Each stands in its folder's section with a blank line on both sides, which keeps merges apart.

// --- admin

#include "server/admin/admin.h"

void RequestSystemRestart(std::string_view) {}

int GetActualNumberOfShelfs() { return 1; }

uint8_t GetLineRfpState(RfpNo) { return 0; }

// --- apps

#include "server/apps/apps.h"

void rfp_led_auto(RfpNo, uint8_t, RfpConnectionChange) {}

// --- db

#include "server/core/handsets.h"

core::HandsetUser core::UserOfHandset(Ppid) { return {}; }
Ppid core::HandsetOfUser(uint16_t) { return kNoPpid; }
Ppid core::HandsetOfNumber(std::string_view) { return kNoPpid; }
Ppid core::HighestPpid() { return 0; }

// --- dect

// --- rfp

#include "server/rfp/rfp.h"

bool IsIpRfpConnected(RfpNo) { return false; }

bool IsRfpUpdateInProgress() { return false; }

void NoteRfpIdle(RfpNo) {}

void ClearRfpL2Statistics() {}

// --- sip

// --- sipcall
