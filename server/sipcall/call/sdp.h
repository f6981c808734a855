// SDP offer and answer: what each side of a call has said about its media.
#pragma once

#include "server/sipcall/endpoint/endpoint.h"

namespace sip {

enum class MediaDirection : uint8_t { kSendRecv, kSendOnly, kRecvOnly, kInactive };

struct SipMediaDescription {
  MediaDirection direction = MediaDirection::kSendRecv;
  bool music_on_hold = false;
  MediaLocation location = MediaLocation::kUnknown;
  Federation federation = Federation::kNone;
};

// These return the text of the body.
std::string CreateSdpOffer(SipMediaDescription& local, const SipMediaDescription& remote,
                           const SipEndpoint& endpoint);
std::string CreateSdpAnswer(SipMediaDescription& local, const SipMediaDescription& remote);

void NegotiateMedia(SipMediaDescription& local, SipMediaDescription& remote);

}  // namespace sip
