// The conference that CUCM makes of an endpoint's two calls: we select one and join the other to it, and
// CUCM ends the call that is then left over.
#pragma once

#include "server/sipcall/call/call.h"

namespace sip {

void CUCMConfCreate(SipEndpoint& endpoint);
void CUCMConfReferAccepted(SipEndpoint& endpoint);
void CUCMConfRecvBye(SipEndpoint& endpoint, SipCall& call);
void CUCMConfFailed(SipEndpoint& endpoint);

}  // namespace sip
