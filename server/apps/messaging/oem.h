// The special messages of the partner handsets.
#pragma once

#include "server/apps/messaging/instance.h"

namespace app_ss {

void SendMesSetupInd(SsInstance& instance);
// False when the dialogue is not one of these messages: the ordinary release indication is due then.
bool SendMesReleaseInd(SsInstance* instance, const Signal* request, uint8_t reason);
// `entry` is the handset's element from its 0x7F on.
void SendDrellMesFacilityInd(SsInstance& instance, ByteView entry);

}  // namespace app_ss
