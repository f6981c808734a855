// How an endpoint gets a media channel from HL_ME, and how its calls drive their sessions on it.
#pragma once

#include "server/sipcall/call/call.h"

namespace sip {

inline constexpr int32_t kNoLid = -1;

// Asks for a channel for the active call, as soon as the address of the TURN server is known.
void ResolveTurnServer(SipEndpoint& endpoint);

void SendResourceSessionNewReq(SipCall& call);
void SendResourceConfigReq(const SipCall& call, bool early_media = false);
void SendResourceCompleteReq(SipCall& call);  // only the first time
void SendResourceDtmfReq(const SipCall& call, char key, std::chrono::milliseconds duration);

// Whether it was sent, and so will be confirmed.
bool SendResourceSessionFreeReq(const SipCall& call);

// Gives the endpoint's channel back, if it has one. Its sessions go with it.
void ReleaseMediaChannel(SipEndpoint& endpoint);

}  // namespace sip
