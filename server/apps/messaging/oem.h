// The special messages of the partner handsets, carried in a dialogue of their own kind.
#pragma once

#include "server/apps/messaging/instance.h"

namespace app_ss {

struct EmdRequest;

// The application's requests, in every state of the dialogue.
void MesSetupReqHandler(EmdRequest& request);
void MesFacilityReqHandler(EmdRequest& request);
void MesReleaseReqHandler(EmdRequest& request);

// False when the handset is not one of the partners'.
bool SendMesSetupInd(SsInstance& instance);
// False when the dialogue is not one of these messages: the ordinary release indication is due then. Without
// an instance the request names the handset and whom to tell.
bool SendMesReleaseInd(SsInstance* instance, const Signal* request, uint8_t reason);
// `entry` is the handset's element from its 0x7F on.
void SendDrellMesFacilityInd(SsInstance& instance, ByteView entry);

const char* CssMsgName(uint8_t code);

}  // namespace app_ss
