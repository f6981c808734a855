// What becomes of dialled digits: a feature code, an emergency call or a call to a SIP address.
#pragma once

#include "server/sip/config.h"
#include "server/sipcall/call/call.h"

namespace sip {

inline constexpr size_t kMaxDigits = 128;

bool SipFeatureCodeMatch(FeatureCode code, std::string_view dialled);

// For a code whose pattern has a "$": what was dialled in its place.
std::optional<std::string> SipFeatureCodeArgument(FeatureCode code, std::string_view dialled);

// Cleans the text and tells whether it can be dialled.
bool SipCheckDialledNumber(std::string& text);

// Null for an address that does not parse.
Address SipMakeTargetAddress(const SipEndpoint& endpoint, std::string_view text);

// The digits of the active call are complete: those of a first call, and those dialled while it is held.
void SipEndpointDialComplete(SipEndpoint& endpoint);
void SipEndpointHoldDialComplete(SipEndpoint& endpoint);

}  // namespace sip
