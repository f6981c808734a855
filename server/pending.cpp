// Temporary bodies of functions whose folder is not built yet. Whoever builds one takes it out of here.
// Each stands in its folder's section with a blank line on both sides, which keeps merges apart.

// --- admin

// --- apps

// --- dect

// --- rfp

// --- sip: Lync

#include "server/sipcall/lync/lync.h"

namespace sip {

void SipEndpointRequestLocationProfile(SipEndpoint&) {}
void SipEndpointSubscribeProvisioning(SipEndpoint&) {}
void SipEndpointRecvMsProvisioningNotify(SipEndpoint&, std::string_view) {}
void SipEndpointRecvRegistrationNotify(SipEndpoint&, std::string_view) {}
void LyncRecvLocationProfile(SipEndpoint&, std::string_view) {}
void LyncRecvMediaRelayCredentials(SipEndpoint&, std::string_view) {}
void LyncSendVqReport(SipEndpoint&, const SipCall&, const MrRtcpStatistics&) {}
bool LyncConfRecvInvite(SipEndpoint&, TransactionId, std::string_view) { return false; }
void LyncConfSendCCCPInvite(SipCall&) {}
void LyncConfRecvInviteCCCPOk(SipCall&) {}
void LyncConfRecvConferenceNotify(SipEndpoint&, std::string_view) {}

}  // namespace sip
