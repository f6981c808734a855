// What a text dialogue tells the application that owns it: the handset opened it, sent a message, or took
// the application's dialogue.
#pragma once

#include "proto/emd/emd.h"
#include "server/apps/messaging/instance.h"

namespace app_ss {

// An EMD message about the handset, routed to the owner as `process`.
void SendToApplication(const SsInstance& instance, uint8_t process, EmdSubEvent code, ByteView payload);

void SendMsfSetupInd(SsInstance& instance);
// The handset's request goes to the applications, which have 13.5 s to take it up.
void PassOnSetup(SsInstance& instance);
// `element` from its 0x7F on.
void SendOutgMsfSetupInd(ByteView element, SsInstance& instance);
void SendMsfConnectCfm(SsInstance& instance);

}  // namespace app_ss
