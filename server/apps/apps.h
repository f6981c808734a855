// What the rest of the server calls in call control and messaging.
#pragma once

#include "proto/signal/identities.h"

enum class RfpConnectionChange : uint8_t { kStarted = 1, kEnded = 2 };

// Makes the LED of a wired RFP flash while it carries connections.
void rfp_led_auto(RfpNo rfp, uint8_t channel, RfpConnectionChange change);

// Call control.

bool is_phone_in_active_call(Ppid ppid);
bool is_phone_in_suota_mode(Ppid ppid);  // it goes by the database's "raw" accessors only

// Dialogues with a handset. The calling process becomes the dialogue's owner.

void SendMsfConnectRes(Ppid ppid);
void SendMsfDispReq(Ppid ppid, uint8_t option, std::string_view text, std::string_view second_text = {});
void SendMsfAsciiStrReq(Ppid ppid, const Octets<3>& options, std::string_view prompt);
void SendMsfStandbyTxtReq(Ppid ppid, std::string_view text);
void SendMsfReleaseReq(Ppid ppid, uint8_t reason);

// Handset sharing.

enum HsEvent : uint8_t { kHsLocationRegistration = 8, kHsDetach = 23 };
enum HsDeassignReason : uint8_t { kHsDeassignByOtherUser = 1, kHsDeassignByCoexistTimer = 2 };

bool hs_sharing_pp_event(Ppid ppid, HsEvent event);
void hs_sharing_deassign_pp(Ppid ppid, HsDeassignReason reason);
uint8_t hs_sharing_max_simul_users();
