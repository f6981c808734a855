// One sender for each kind of request. What becomes of it is told to the endpoint or its call.
#pragma once

#include "server/sip/basics.h"
#include "server/sip/message.h"

namespace sip {

struct SipTransport;
struct KeepAliveDestination;
struct Transaction;

inline constexpr char kRemoteCCRequestType[] = "application/x-cisco-remotecc-request+xml";

void SendRegister(SipEndpoint& endpoint, std::chrono::seconds expiry);

struct Subscribe {
  const osip_to_t* to = nullptr;  // null: the endpoint's own address
  osip_dialog_t* dialog = nullptr;
  std::string_view event;
  std::optional<std::chrono::seconds> expiry;
  SipHeaders headers;
  SipBody body;
};
void SendSubscribe(SipEndpoint& endpoint, const Subscribe& subscribe);

void SendNotify(SipEndpoint& endpoint, osip_dialog_t& dialog, std::string_view event, std::string_view state,
                const SipBody& body = {});
void SendService(SipEndpoint& endpoint, const osip_to_t& to, const SipBody& body,
                 std::string_view accept = {});
void SendRemoteCCRefer(SipEndpoint& endpoint, std::string_view soft_key, const osip_dialog_t* dialog,
                       const osip_dialog_t* join_dialog);

// The keep-alive. It has no transaction, and its answer is dropped.
void SendOptions(SipTransport& transport, const KeepAliveDestination& destination);

// The requests of a call.

// A re-INVITE when the call has a dialog. The transaction becomes the call's.
TransactionId SendInvite(SipCall& call, const SipHeaders& headers, const std::vector<SipBody>& parts);
void SendInviteOffer(SipCall& call, bool hold, bool music, SipHeaders headers = {});

// For the 2xx of the call's transaction.
void SendAck(SipCall& call);
void SipSendAckForDialog(SipEndpoint& endpoint, osip_dialog_t* dialog, const osip_cseq_t& cseq);

// Cancels an INVITE that has had a provisional response.
void SipSendCancel(const SipEndpoint& endpoint, const Transaction& invite);

// These two make the call Terminated.
void SendBye(SipCall& call);
void CancelInvite(SipCall& call);

void SendUpdate(SipCall& call);
void SendRefer(SipCall& call, osip_from_t& target, const SipCall* replaced);
void SendReferNotify(SipCall& call, int code);
void SendInfoDtmf(SipCall& call, char digit, std::chrono::milliseconds duration);

}  // namespace sip
