// What the SIP process and the transaction layer tell the calls. An empty `sdp` means that there was none.
// A handler may free the call, and also an endpoint that is being deleted.
#pragma once

#include "server/sipcall/call/call.h"

namespace sip {

// From the handset.

void SipEndpointRecvLinkReserveCfm(SipEndpoint& endpoint, const Signal& signal);
void SipEndpointRecvLinkReleaseInd(SipEndpoint& endpoint, const Signal& signal);
void SipEndpointRecvPPFound(SipEndpoint& endpoint, const Signal& signal);
void SipEndpointRecvCCSetup(SipEndpoint& endpoint, const Signal& signal);
void SipEndpointRecvCCInfo(SipEndpoint& endpoint, const Signal& signal);
void SipEndpointRecvCCAlerting(SipEndpoint& endpoint, const Signal& signal);
void SipEndpointRecvCCConnect(SipEndpoint& endpoint, const Signal& signal);
void SipEndpointRecvCCRelease(SipEndpoint& endpoint, const Signal& signal);
void SipEndpointRecvCCReleaseComplete(SipEndpoint& endpoint, const Signal& signal);
void SipEndpointRecvNGHoldInd(SipEndpoint& endpoint, const Signal& signal);
void SipEndpointRecvNGReleaseCfm(SipEndpoint& endpoint, const Signal& signal);
void SipEndpointRecvNGNewInd(SipEndpoint& endpoint, const Signal& signal);
void SipEndpointRecvNGTransferInd(SipEndpoint& endpoint, const Signal& signal);
void SipEndpointRecvNGAcceptInd(SipEndpoint& endpoint, const Signal& signal);
void SipEndpointRecvNGEndInd(SipEndpoint& endpoint, const Signal& signal);
void SipEndpointRecvNGSwapInd(SipEndpoint& endpoint, const Signal& signal);
void SipEndpointRecvNGJoinInd(SipEndpoint& endpoint, const Signal& signal);
void SipEndpointCallTimer(uint32_t sequence_no);

// To the handset, also when it has no endpoint.

inline constexpr uint8_t kBusyTone = 4;
void SipSendCcSetupAck(Ppid ppid);
void SipSendCcInfo(Ppid ppid, uint8_t signal, bool apply_signal, std::string_view text);
void SipSendCcReleaseCom(Ppid ppid);

// From the media resource.

void SipEndpointRecvResourceAllocateConfirm(SipEndpoint& endpoint, const Signal& signal);
void SipEndpointRecvResourceSessionNewConfirm(SipEndpoint& endpoint, const Signal& signal);
void SipEndpointRecvResourceCompleteConfirm(SipEndpoint& endpoint, const Signal& signal);
void SipEndpointRecvRtpStatusInd(SipEndpoint& endpoint, const Signal& signal);
void SipEndpointRecvResourceSessionFreeConfirm(const Signal& signal);

// And to it.
void SendResourceReleaseReq(const SipEndpoint* endpoint, int32_t lid);

// Requests from the peer.

// What an INVITE says about the call that it offers.
struct IncomingInvite {
  TransactionId transaction = kNoTransaction;
  Address from;
  std::string sdp;
  Address asserted_identity;
  Address diverted_from;
  AlertKind alert_kind = kAlertExternal;
  uint8_t auto_answer_kind = 0;
  bool private_line = false;
  bool peer_100rel = false;
  MediaLocation location = MediaLocation::kUnknown;
  Federation federation = Federation::kNone;
};

void SipEndpointRecvInviteNew(SipEndpoint& endpoint, IncomingInvite& invite);
void SipEndpointRecvInviteReplaces(SipEndpoint& endpoint, SipCall& replaced, IncomingInvite& invite);
void SipEndpointRecvAppInvite(SipEndpoint& endpoint, TransactionId transaction, const osip_from_t& from,
                              std::string_view invitation, bool same_focus);
void SipEndpointRecvInviteUpdate(SipEndpoint& endpoint, SipCall& call, TransactionId transaction,
                                 std::string_view sdp);
void SipEndpointRecvInviteAck(SipEndpoint& endpoint, SipCall& call, std::string_view sdp);
void SipEndpointRecvUpdate(SipEndpoint& endpoint, TransactionId transaction, SipCall& call,
                           osip_dialog_t& dialog, std::string_view sdp);
void SipEndpointRecvBye(SipEndpoint& endpoint, TransactionId transaction, SipCall& call);
// `answer_held`: the call was answered, but the 2xx waited for a PRACK and was dropped for this CANCEL.
void SipEndpointRecvCancel(SipEndpoint& endpoint, TransactionId transaction, SipCall& call,
                           bool completed_elsewhere, bool answer_held = false);
void SipEndpointRecvRefer(SipEndpoint& endpoint, TransactionId transaction, SipCall& call,
                          const osip_from_t& refer_to, SipHeaders headers);
void SipEndpointRecvReferNotify(SipEndpoint& endpoint, SipCall& call, int code);
// The caller's INVITE has waited as long as a transaction may. Whether the call has answered it for that.
bool SipEndpointIncomingInviteOutlived(SipEndpoint& endpoint, SipCall& call);
// The caller never acknowledged our reliable provisional response: its INVITE is refused, answered or not.
void SipEndpointPrackTimedOut(SipEndpoint& endpoint, SipCall& call);
// Whether the call has sent a REFER whose progress a NOTIFY may report.
bool SipCallTakesReferNotify(const SipCall& call);

// What became of our own. A 2xx for a call that is gone or Terminated never comes here: it gets ACK and BYE.

void SipEndpointRecvInviteStatus(SipEndpoint& endpoint, SipCall& call, SipEarlyDialog* early, int code,
                                 std::string_view sdp);
void SipEndpointRecvInviteOk(SipEndpoint& endpoint, SipCall& call, std::string_view sdp);
void SipEndpointRecvInviteFailed(SipEndpoint& endpoint, SipCall& call, int code, std::string_view text);
void SipEndpointResponseFailed(SipEndpoint& endpoint, SipCall& call);
void SipEndpointReferAccepted(SipEndpoint& endpoint);
void SipEndpointReferFailed(SipEndpoint& endpoint, int code);

// The answer to LyncRequestEmergencyLocation. The call may be gone.
void SipEndpointGetLocationsCallback(uint32_t sequence_no, int status, std::string_view error,
                                     std::string_view location);

// CUCM.

// A remote-control request, each value as its text. It is there when its line number or Call-ID is.
struct RemoteCCRequest {
  using Value = std::optional<std::string>;

  Value line_number, forward_address, to_voicemail;
  Value retrieve_call;
  Value tone_call, tone;
  Value status_call, status_action, status_text;
  Value code_call, hide_code;
};

// Nothing when the body is not well-formed.
std::optional<RemoteCCRequest> ParseRemoteCCRequest(std::string_view body);
// From the call manager itself, or in the dialog of `in_dialog_of`, which is all that it may then control.
void CUCMRemoteCCRequest(SipEndpoint& endpoint, TransactionId transaction, std::string_view body,
                         bool from_registrar, const SipCall* in_dialog_of);
void SipEndpointSendFacPrompt(SipEndpoint& endpoint, SipCall& call);
void CUCMFACNotifyDigits(SipEndpoint& endpoint, SipCall& call, int status);

// MSF_ASCII_STR_cfm: the code that the user has entered at the prompt.
void SipEndpointRecvFacCode(SipEndpoint& endpoint, const Signal& signal);

}  // namespace sip
