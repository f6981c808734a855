// Handset status reports, heartbeats, retry configuration and the alarm test.
#pragma once

#include <string_view>

#include "server/apps/messaging/instance.h"

namespace app_ss {

struct EmdRequest;

// A status request, kept to be sent again when the handset cannot take it at once.
void PpStatusReq(EmdRequest& request);
// Retry and heartbeat configuration, the answer to a heartbeat and the alarm test, in every state.
void PpConfigReq(EmdRequest& request);
// `data` is behind the status type.
void HandlePpStatusElement(SsInstance& instance, uint8_t type, ByteView data);
// To the applications: the alarm test of the handset with `local_no` and its result. `element` is the
// handset's answer from its 0x7F on, or empty.
void SendPpAlarmTestCfm(std::string_view local_no, ByteView element, uint8_t status);
// For a request that got no dialogue: true when an answer was made up from what is known of the handset.
bool SendFakePpStatusInd(std::string_view local_no, const Signal& request);
// True when the application's request is to go to the handset again.
bool RetryPendingEmdRequest(SsInstance& instance, uint8_t reason);

}  // namespace app_ss
