// SMS-type messages and extended-hardware requests for one handset.
#pragma once

#include "server/apps/messaging/instance.h"

namespace app_ss {

struct EmdRequest;

// The application's requests for one handset, in every state of the dialogue.
void SmsSetupReq(EmdRequest& request);
void ExtenHwReq(EmdRequest& request);

// `entry` is the handset's element from its 0x7F on.
void SendSmsResponseInd(SsInstance& instance, ByteView entry);
void MSFExtenHwInd(SsInstance& instance, ByteView entry);

}  // namespace app_ss
