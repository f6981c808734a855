// The handset's NV data and the editing of its non-volatile memory.
#pragma once

#include "server/apps/messaging/instance.h"

namespace app_ss {

// `entry` is the handset's element from its 0x7F on.
void SendPpNvDataCfm(SsInstance& instance, ByteView entry);
void SendPpNvmEditReadCfm(SsInstance& instance, ByteView entry);
void SendPpNvmEditSetupCfm(SsInstance& instance, uint8_t status);
void SendNVMEditReleaseInd(SsInstance& instance, uint8_t reason);

}  // namespace app_ss
