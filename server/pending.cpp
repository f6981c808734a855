// Temporary bodies of functions whose folder is not built yet. Whoever builds one takes it out of here.
// Each stands in its folder's section with a blank line on both sides, which keeps merges apart.

// --- admin

// --- apps

#include "server/apps/apps.h"

void SendMsfSetupReq(Ppid, const Octets<8>&, std::string_view, std::optional<std::string_view>,
                     std::optional<Octets<7>>) {}
void SendMsfConnectRes(Ppid) {}
void SendMsfDispReq(Ppid, uint8_t, std::string_view, std::string_view) {}
void SendMsfAsciiStrReq(Ppid, const Octets<3>&, std::string_view) {}
void SendMsfStandbyTxtReq(Ppid, std::string_view) {}
void SendMsfReleaseReq(Ppid, uint8_t) {}

bool hs_sharing_pp_event(Ppid, HsEvent) { return false; }
void hs_sharing_deassign_pp(Ppid, HsDeassignReason) {}
void hs_sharing_call_ended(Ppid) {}
uint8_t hs_sharing_max_simul_users() { return 1; }

#include "server/apps/call/instance.h"

void app_cc::ClearAnalogInternalCall(Ppid) {}

// --- dect

// --- rfp

#include "server/rfp/rfp.h"

bool IsRfpUpdateInProgress() { return false; }

void NoteRfpCallActive(RfpNo, const Pmid&) {}
void NoteRfpIdle(RfpNo) {}

void ClearRfpL2Statistics() {}

#include "server/rfp/wired.h"

RfpNo MapRfpChannelToRfpNo(RfpNo rfp, uint8_t) { return rfp; }
uint8_t MapRfpChannelToLocalChannel(RfpNo, uint8_t channel) { return channel; }

void HandleRfpLineEvents(const Signal&) {}
void HandleLineRfpStateChange(uint8_t, RfpNo, LineRfpState, uint16_t) {}
void RfpManagementStart() {}
void ResetRfpPairTable() {}
bool IsRfpPaired(RfpNo) { return false; }
RfpNo GetRfpNoForChannel(RfpNo rfp, uint8_t) { return rfp; }

// --- sip: calls

#include "server/sipcall/call/call.h"

namespace sip {

const char* SipCallStateName(SipCallState) { return ""; }
void SipCallSetState(SipCall&, SipCallState, TracePoint) {}
void SipCallShutdown() {}
void SipCallSendList(const Signal&) {}
void SipEndpointForceRelease(SipEndpoint&) {}
void SipEndpointDeleteCalls(SipEndpoint&) {}
bool SipEndpointForwardCall(SipEndpoint&, TransactionId) { return false; }
bool SipIsPhoneNumber(std::string_view) { return false; }

}  // namespace sip

#include "server/sipcall/call/events.h"

namespace sip {

void SipEndpointRecvLinkReserveCfm(SipEndpoint&, const Signal&) {}
void SipEndpointRecvLinkReleaseInd(SipEndpoint&, const Signal&) {}
void SipEndpointRecvPPFound(SipEndpoint&, const Signal&) {}
void SipEndpointRecvCCSetup(SipEndpoint&, const Signal&) {}
void SipEndpointRecvCCInfo(SipEndpoint&, const Signal&) {}
void SipEndpointRecvCCAlerting(SipEndpoint&, const Signal&) {}
void SipEndpointRecvCCConnect(SipEndpoint&, const Signal&) {}
void SipEndpointRecvCCRelease(SipEndpoint&, const Signal&) {}
void SipEndpointRecvCCReleaseComplete(SipEndpoint&, const Signal&) {}
void SipEndpointRecvNGHoldInd(SipEndpoint&, const Signal&) {}
void SipEndpointRecvNGReleaseCfm(SipEndpoint&, const Signal&) {}
void SipEndpointRecvNGNewInd(SipEndpoint&, const Signal&) {}
void SipEndpointRecvNGTransferInd(SipEndpoint&, const Signal&) {}
void SipEndpointRecvNGAcceptInd(SipEndpoint&, const Signal&) {}
void SipEndpointRecvNGEndInd(SipEndpoint&, const Signal&) {}
void SipEndpointRecvNGSwapInd(SipEndpoint&, const Signal&) {}
void SipEndpointRecvNGJoinInd(SipEndpoint&, const Signal&) {}
void SipEndpointCallTimer(uint32_t) {}
void SipSendCcSetupAck(Ppid) {}
void SipSendCcInfo(Ppid, uint8_t, bool, std::string_view) {}
void SipSendCcReleaseCom(Ppid) {}
void SipEndpointRecvResourceAllocateConfirm(SipEndpoint&, const Signal&) {}
void SipEndpointRecvResourceSessionNewConfirm(SipEndpoint&, const Signal&) {}
void SipEndpointRecvResourceCompleteConfirm(SipEndpoint&, const Signal&) {}
void SipEndpointRecvRtpStatusInd(SipEndpoint&, const Signal&) {}
void SipEndpointRecvResourceSessionFreeConfirm(const Signal&) {}
void SendResourceReleaseReq(const SipEndpoint*, int32_t) {}
void SipEndpointRecvInviteNew(SipEndpoint&, IncomingInvite&) {}
void SipEndpointRecvInviteReplaces(SipEndpoint&, SipCall&, IncomingInvite&) {}
void SipEndpointRecvAppInvite(SipEndpoint&, TransactionId, const osip_from_t&, std::string_view, bool) {}
void SipEndpointRecvInviteUpdate(SipEndpoint&, SipCall&, TransactionId, std::string_view) {}
void SipEndpointRecvInviteAck(SipEndpoint&, SipCall&, std::string_view) {}
void SipEndpointRecvUpdate(SipEndpoint&, TransactionId, SipCall&, osip_dialog_t&, std::string_view) {}
void SipEndpointRecvBye(SipEndpoint&, TransactionId, SipCall&) {}
void SipEndpointRecvCancel(SipEndpoint&, TransactionId, SipCall&, bool) {}
void SipEndpointRecvRefer(SipEndpoint&, TransactionId, SipCall&, const osip_from_t&, SipHeaders) {}
void SipEndpointRecvReferNotify(SipEndpoint&, SipCall&, int) {}
void SipEndpointRecvInviteStatus(SipEndpoint&, SipCall&, SipEarlyDialog*, int, std::string_view) {}
void SipEndpointRecvInviteOk(SipEndpoint&, SipCall&, std::string_view) {}
void SipEndpointRecvInviteFailed(SipEndpoint&, SipCall&, int, std::string_view) {}
void SipEndpointResponseFailed(SipEndpoint&, SipCall&) {}
void SipEndpointReferAccepted(SipEndpoint&) {}
void SipEndpointReferFailed(SipEndpoint&, int) {}
void CUCMRemoteCCRequest(SipEndpoint&, TransactionId, std::string_view) {}
void SipEndpointSendFacPrompt(SipEndpoint&, SipCall&) {}
void CUCMFACNotifyDigits(SipEndpoint&, SipCall&, int) {}
void SipEndpointRecvFacCode(SipEndpoint&, const Signal&) {}

}  // namespace sip

#include "server/sipcall/call/sdp.h"

namespace sip {

std::string CreateSdpOffer(SipMediaDescription&, const SipMediaDescription&, const SipEndpoint&) {
  return {};
}
std::string CreateSdpAnswer(SipMediaDescription&, const SipMediaDescription&) { return {}; }
void NegotiateMedia(SipMediaDescription&, SipMediaDescription&) {}

}  // namespace sip

#include "server/sipcall/xml_path.h"

namespace sip {

int XmlPathParse(std::string_view, std::initializer_list<XmlPath>) { return 0; }

}  // namespace sip

// --- sip: Lync

#include "server/sip/auth/ntlm.h"

namespace sip {

std::string AuthNtlmCredentials(const osip_message_t&, SipEndpoint&, AuthDirection) { return {}; }

}  // namespace sip

#include "server/sip/auth/tls_dsk.h"

namespace sip {

void AuthInit() {}
void AuthRelease() {}
AuthResult AuthTlsDskSetup(SipEndpoint&, AuthDirection, const Transaction&, const osip_message_t&) {
  return {};
}
std::string AuthTlsDskCredentials(const osip_message_t&, SipEndpoint&, AuthDirection) { return {}; }

}  // namespace sip

#include "server/sipcall/lync/lync.h"

namespace sip {

void SipEndpointRequestLocationProfile(SipEndpoint&) {}
void SipEndpointSubscribeProvisioning(SipEndpoint&) {}
void SipEndpointRecvMsProvisioningNotify(SipEndpoint&, std::string_view) {}
void SipEndpointRecvRegistrationNotify(SipEndpoint&, std::string_view) {}
void LyncRecvLocationProfile(SipEndpoint&, std::string_view) {}
void LyncRecvMediaRelayCredentials(SipEndpoint&, std::string_view) {}
void LyncConfRecvInviteCCCPOk(SipCall&) {}
void LyncConfRecvConferenceNotify(SipEndpoint&, std::string_view) {}
bool SipEndpointStartPinSignIn(SipEndpoint&) { return false; }
void SipEndpointRecvUserUpdate(SipEndpoint&) {}
void SipEndpointDeleteCert(SipEndpoint&) {}
void cert_init() {}
void cert_shutdown() {}
void dhcp_init(std::function<void()>) {}
void dhcp_shutdown() {}
std::string dhcp_cert_prov_url() { return {}; }

}  // namespace sip

#include "server/sipcall/lync/presence.h"

namespace sip {

void LyncPresenceSubscribeTimer(SipEndpoint&) {}
void LyncPresenceIdleTimer(SipEndpoint&) {}
void LyncPresenceStartRefreshTimer(SipEndpoint&, std::chrono::seconds) {}
void LyncPresenceStartRetryTimer(SipEndpoint&, int) {}
void LyncPresenceRecvHandsetState(SipEndpoint&, const Signal&) {}
void LyncPresenceRecvRoamingSelf(SipEndpoint&, std::string_view) {}
void LyncPresenceParseRoamingSelf(SipEndpoint&, std::string_view) {}
void LyncPresencePublishConflict(SipEndpoint&, int, std::string_view) {}

}  // namespace sip
