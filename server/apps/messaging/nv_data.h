// The handset's NV data and the editing of its non-volatile memory.
#pragma once

#include "server/apps/messaging/instance.h"

namespace app_ss {

struct EmdRequest;

// The application's requests, in every state of the dialogue.
void PpNvmEditSetupReq(EmdRequest& request);
void PpNvmEditDataReq(EmdRequest& request);
void PpNvmEditRelReq(EmdRequest& request);
void PpNvDataReq(EmdRequest& request);

// `entry` is the handset's element from its 0x7F on.
void SendPpNvDataCfm(SsInstance& instance, ByteView entry);
void SendPpNvmEditReadCfm(SsInstance& instance, ByteView entry);
void SendPpNvmEditSetupCfm(SsInstance& instance, uint8_t status);
// For a request that got no dialogue of its own: to whoever sent it.
void SendPpNvmEditSetupCfm(const EmdRequest& request, uint8_t status);
void SendNVMEditReleaseInd(SsInstance& instance, uint8_t reason);

}  // namespace app_ss
