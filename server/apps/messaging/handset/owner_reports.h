// What the handset answered, told to the dialogue's owner.
#pragma once

#include <string_view>

#include "server/apps/messaging/instance.h"

namespace app_ss {

void SendMsfAsciiStrCfm(const SsInstance& instance, uint8_t status, std::string_view text);
void SendMsfMenuSelectCfm(const SsInstance& instance, uint8_t first, uint8_t second);
void SendMsfKeypadInd(const SsInstance& instance, uint8_t key);
void SendTempStandByTxtCfm(const SsInstance& instance, uint8_t status);
// The handset's long press, to the user binding whoever owns the dialogue.
void SendMsfSetupIndToBinding(const SsInstance& instance);
// `entry` is the handset's lone-worker element from its 0x7F on.
void SendLoneWorkerEmdInd(const SsInstance& instance, ByteView entry);
void SendNgPresenceInd(const SsInstance& instance, uint8_t first, uint8_t second, ProcessId port);

}  // namespace app_ss
