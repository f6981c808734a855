// What the IWU asks of the higher-layer management entity, which makes the voice paths. None of these calls
// back.
#pragma once

#include "proto/signal/ccf.h"

namespace dect {

// HL_ME_PRIMITIVE, as a CcfMeRfConfigReq.
inline constexpr SubEvent HL_ME_RF_CONFIG_req = 12;

// Tells the SIP process where its user is.
void ReportPpFound(Ppid ppid, RfpNo rfp);

// Gives the handset's call a voice path, unless it has one, and switches that to the line as soon as both
// exist. The identifier may name an analog line.
void OpenVoice(Ppid ppid, MacAddress mac, uint32_t call_identifier);
void CloseVoice(Ppid ppid);

// For a shared line these concern the handset that holds its call.
void JoinHandsets(Ppid ppid, Ppid partner);
void ListenIn(Ppid listener, Ppid listened);
void MuteVoice(Ppid ppid, bool mute);

}  // namespace dect
