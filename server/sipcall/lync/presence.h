// Lync presence: the roaming subscription and what the endpoint publishes.
#pragma once

#include "lib/qsf/signal.h"
#include "server/sipcall/endpoint/subscriptions.h"

namespace sip {

inline constexpr char kRoamingSelfEvent[] = "vnd-microsoft-roaming-self";

struct LyncPresence {
  SipSubscription roaming;
  bool automatic = true;  // no state chosen on the handset is in force
  int user = 0;           // availabilities
  int user_timed = 0;
  std::string line;  // the user's "tel:" URI
};

void LyncPresenceSetOnThePhone(SipEndpoint& endpoint, bool on);

// Without a target, calls are forwarded to voice mail. The endpoint may have no presence record yet.
void LyncPresencePublishRouting(SipEndpoint& endpoint, bool enable, const osip_from_t* target);

void LyncPresenceSubscribeTimer(SipEndpoint& endpoint);
void LyncPresenceIdleTimer(SipEndpoint& endpoint);
void LyncPresenceStartRefreshTimer(SipEndpoint& endpoint, std::chrono::seconds granted);
void LyncPresenceStartRetryTimer(SipEndpoint& endpoint, int code);
void LyncPresenceRecvHandsetState(SipEndpoint& endpoint, const Signal& signal);
void LyncPresenceRecvRoamingSelf(SipEndpoint& endpoint, std::string_view body);
void LyncPresenceParseRoamingSelf(SipEndpoint& endpoint, std::string_view body);
void LyncPresencePublishConflict(SipEndpoint& endpoint, int code, std::string_view body);

}  // namespace sip
