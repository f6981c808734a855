// What calls send to the handset, by way of the SIP line application, and what they make it show. Texts are
// UTF-8 here.
#pragma once

#include "proto/dect_elements.h"
#include "proto/signal/app_cc.h"
#include "server/sipcall/call/call.h"

namespace sip {

// The codes of PBX_NG_STATUS_req.
enum NgStatus : uint8_t {
  kNgPlain = 0,
  kNgHoldTone = 2,
  kNgText = 16,
  kNgError = 24,
  kNgAnswered = 32,
  kNgRinging = PbxNgStatusReq::kRinging,
  kNgEarlyMedia = 68,
  kNgHeldByPeer = 128,
};

inline bool HasNg(const SipEndpoint& endpoint) { return endpoint.handset_caps & kNgCallControl; }
inline bool HasNgRelease(const SipEndpoint& endpoint) { return endpoint.handset_caps & kNgRelease; }

void SipSendLinkReserveReq(const SipEndpoint& endpoint);
void SipSendLinkReleaseReq(const SipEndpoint& endpoint);

void SipSendCcSetup(const SipCall& call);
void SipSendCcCallProc(const SipEndpoint& endpoint);
void SipSendCcAlerting(const SipCall& call);
void SipSendCcRelease(const SipEndpoint& endpoint, bool completed_elsewhere = false);

// These two connect the speech path.
void SipSendCcConnect(const SipCall& call);
void SipSendCcConnectAck(SipEndpoint& endpoint);

void SipSendNgSetupReq(const SipCall& call);
void SipSendNgReleaseReq(const SipCall& call);
void SipSendNgStatusReq(const SipCall& call, uint8_t status, std::string_view text = {});
void SipSendNgHoldRes(const SipEndpoint& endpoint, bool accepted);
void SipSendNgTransferRes(const SipEndpoint& endpoint, bool accepted);
void SipSendNgSwapRes(const SipEndpoint& endpoint, bool accepted);
void SipSendNgJoinRes(const SipEndpoint& endpoint, bool accepted);

// The text goes with the tone only with sip.showstatustext.
void PlayTone(const SipEndpoint& endpoint, uint8_t tone, std::string_view text = {});

// These are about the active call. An NG handset gets a status in place of the tone.
void ShowProgress(const SipEndpoint& endpoint, uint8_t tone, std::string_view text);
void SipEndpointShowError(const SipEndpoint& endpoint, std::string_view text);
void SipEndpointShowCallStatus(const SipEndpoint& endpoint);

// Who a header names, and who is at the other end of a call.
std::string SipGetDisplayName(const osip_from_t* party);
std::string SipGetNumber(const osip_from_t* party);
std::string SipCallGetOtherPartyName(const SipCall& call);
std::string SipCallGetOtherPartyNumber(const SipCall& call);
std::string SipCallGetStatusLine(const SipCall& call);

}  // namespace sip
