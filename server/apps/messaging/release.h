// How dialogues end: the release towards the handset and the indication to the dialogue's owners.
#pragma once

#include <string_view>

#include "server/apps/messaging/instance.h"

namespace app_ss {

// Internal reasons, which Dect2MsfReleaseReason maps to the owners' scale.
inline constexpr uint8_t kSsNormalReason = 0;
inline constexpr uint8_t kSsInVoiceCallReason = 1;
inline constexpr uint8_t kSsUnknownElementReason = 3;
inline constexpr uint8_t kSsPresenceReason = 4;
inline constexpr uint8_t kSsNoAnswerReason = 13;
inline constexpr uint8_t kSsGuardReason = 3;  // a lone worker's handset did not answer in time
inline constexpr uint8_t kSsForcedReason = 128;
inline constexpr uint8_t kSsNoReasonElement = 15;
inline constexpr uint8_t kSsDetachedReason = 16;
inline constexpr uint8_t kSsNoInstanceReason = 18;
inline constexpr uint8_t kSsBusyReason = 20;
inline constexpr uint8_t kSsWrongStateReason = 22;
inline constexpr uint8_t kSsNoHandsetOnLineReason = 23;
inline constexpr uint8_t kSsNotSharedLineReason = 8;
inline constexpr uint8_t kSsNotConnectedReason = 153;
inline constexpr uint8_t kSsShortReleaseReason = 85;

uint8_t Dect2MsfReleaseReason(uint8_t reason);
const char* MsfReleaseReasonName(uint8_t msf_reason);

// To the ports and to the owner. Without an instance the request names the handset.
void SendMsfReleaseInd(SsInstance* instance, const Signal* request, std::string_view local_no,
                       uint8_t reason);

// Routes an EMD message to the dialogue's owner, as `process`, and names the handset.
void CopySsRouting(Signal& signal, const SsInstance& instance, uint8_t process);

// Asks call control to drop the handset's voice call.
void SendSsDestroyVoiceCall(const Pmid& address);
// Ends the handset's dialogue, when it has one, without a report.
void ReleaseSsCallOfPpid(Ppid ppid, bool forced);

// `forced` is the caller's type flag: release type 0 on the air.
void SendSsReleasePrim(SsInstance& instance, uint8_t dect_reason, bool forced);

}  // namespace app_ss
