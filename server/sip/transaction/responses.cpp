#include "server/sip/transaction/responses.h"

#include "lib/qsf/log.h"
#include "server/sip/config.h"
#include "server/sip/transaction/headers.h"
#include "server/sip/transport/send.h"
#include "server/sipcall/call/call.h"

namespace sip {
namespace {

constexpr int kMaxRepeats = 10;  // they span about 32 s

// A 200 that waits for its ACK. The dialog owns it, through its `your_instance`.
struct Retransmission {
  Message response;
  UserId user = 0;
  TransportId transport = kNoTransport;
  std::chrono::milliseconds interval{DEFAULT_T1};
  int count = 0;
  Timer timer;
};

void Repeat(Retransmission& repeated) {
  SipSendStateless(*repeated.response, repeated.user, repeated.transport);
  repeated.interval = std::min(2 * repeated.interval, std::chrono::milliseconds{DEFAULT_T2});
  if (++repeated.count < kMaxRepeats) StartTimer(repeated.timer, repeated.interval);
  SipTransactionRun();
}

void StartRetransmissions(osip_dialog_t& dialog, const osip_message_t& response,
                          const Transaction& transaction) {
  SipStopRetransmissions(&dialog);
  auto repeated = std::make_unique<Retransmission>(
      Retransmission{Clone(response), transaction.user, transaction.transport});
  if (!repeated->response) return;
  repeated->timer = NewTimeout([&due = *repeated] { Repeat(due); }, repeated->interval);
  dialog.your_instance = repeated.release();
}

Message NewResponse(Transaction& transaction, const osip_dialog_t* dialog, int code) {
  const osip_message_t& request = *transaction.request();
  Message response = SipNewMessage();
  response->status_code = code;
  SetText(response->reason_phrase, ReasonPhrase(code).empty() ? "Unknown" : ReasonPhrase(code));
  response->from = Clone(request.from).release();
  if (dialog) {
    response->to = Clone(dialog->local_uri).release();
    osip_message_set_call_id(response.get(), dialog->call_id);
  } else {
    // The transaction's To keeps the tag, so that all its responses have the same.
    osip_to_t& to = *transaction.osip->to;
    if (code > SIP_TRYING && TagOf(&to).empty()) {
      RemoveParameter(to.gen_params, "tag");
      AddParameter(to.gen_params, "tag", SipNewTag());
    }
    response->to = Clone(&to).release();
    osip_call_id_clone(request.call_id, &response->call_id);
  }
  osip_cseq_clone(request.cseq, &response->cseq);
  CopyVias(request, *response);
  return response;
}

void FormDialog(const SipEndpoint& endpoint, const Transaction& transaction, Dialog& slot,
                osip_message_t& response) {
  osip_message_t& request = *transaction.request();
  const std::string_view method = MethodOf(request);
  if (method == "PRACK" && Config().lync_mode) return SipAddIdentity(endpoint, response);
  if (method != "INVITE" && method != "REFER" && method != "SUBSCRIBE" && method != "UPDATE") return;

  AppendAddresses(response.record_routes, request.record_routes);
  if (!slot) {
    slot = NewDialogAsUas(request, response);
  } else {
    if (response.status_code >= SIP_OK && method != "UPDATE")
      osip_dialog_set_state(slot.get(), DIALOG_CONFIRMED);
    osip_dialog_update_route_set_as_uas(slot.get(), &request);
  }
  SipAddIdentity(endpoint, response);
  const std::string name = SipEndpointGetDisplayName(endpoint);
  SetText(response.to->displayname, name.empty() ? "" : Quoted(name));
  if (slot && method == "INVITE" && response.status_code == SIP_OK && !Config().lync_mode)
    StartRetransmissions(*slot, response, transaction);
}

void SipBuildAndSendResponse(Transaction& transaction, Dialog* slot, int code, const SipHeaders& headers,
                             const SipBody& body) {
  if (transaction.is_client() || !transaction.request()) return;
  Message response = NewResponse(transaction, slot ? slot->get() : nullptr, code);
  for (const SipHeader& header : headers) AddHeader(*response, header.name, header.value);
  SetBody(*response, body.content_type, body.content);

  SipEndpoint* endpoint = SipFindEndpointOfTransaction(transaction);
  if (endpoint && code > SIP_TRYING && code < SIP_MULTIPLE_CHOICES) {
    SipAddContact(*endpoint, *response);
    SipAddSupported(*endpoint, *response);
    if (slot) FormDialog(*endpoint, transaction, *slot, *response);
  }
  SipQueueResponse(transaction, std::move(response));
}

bool Respond(TransactionId id, Dialog* slot, int code, const SipHeaders& headers, const SipBody& body = {}) {
  Transaction* transaction = FindTransaction(id);
  if (transaction) SipBuildAndSendResponse(*transaction, slot, code, headers, body);
  return transaction != nullptr;
}

}  // namespace

void OsipDeleter::operator()(osip_dialog_t* dialog) const {
  SipStopRetransmissions(dialog);
  osip_dialog_free(dialog);
}

void SendResponse(TransactionId id, Dialog* slot, int code) {
  SendResponseWithBody(id, slot, code, false, {});
}

// We send at most one reliable provisional response to an INVITE.
void SendResponseWithBody(TransactionId id, Dialog* slot, int code, bool reliable, const SipBody& body) {
  if (Respond(id, slot, code, reliable ? SipHeaders{{"Require", "100rel"}, {"RSeq", "1"}} : SipHeaders{},
              body))
    return;
  LogMessage(kLogWarning, "%s unknown Transaction, Status=%d ContentType=%s", __func__, code,
             body.content_type.c_str());
}

void SendResponseWithHeader(TransactionId id, Dialog* slot, int code, const SipHeader& header) {
  if (Respond(id, slot, code, {header})) return;
  LogMessage(kLogWarning, "%s unknown Transaction, Status=%d HeaderName=%s", __func__, code,
             header.name.c_str());
}

void SendReponseWithRedirect(TransactionId id, Dialog* slot, int code, const osip_to_t& target) {
  if (Respond(id, slot, code, {{"Contact", ToString(&target)}})) return;
  LogMessage(kLogWarning, "%s unknown Transaction, Status=%d", __func__, code);
}

void SendReponseWithExpires(TransactionId id, Dialog* slot, int code, std::chrono::seconds expiry) {
  if (Respond(id, slot, code, {{"Expires", std::to_string(expiry.count())}})) return;
  LogMessage(kLogWarning, "%s unknown Transaction, Status=%d Expires=%d", __func__, code,
             static_cast<int>(expiry.count()));
}

void SendOkWithSdp(SipCall& call, TransactionId id, bool offer) {
  const std::string sdp = offer ? CreateSdpOffer(call.local_media, call.remote_media, *call.endpoint)
                                : CreateSdpAnswer(call.local_media, call.remote_media);
  SendResponseWithBody(id, &call.dialog, SIP_OK, false, {kSdpType, sdp});
  SipEndpointNotifyDialogState(*call.endpoint);
}

void SendResponseWithSdp(SipCall& call, int code) {
  std::string sdp;
  if (call.sdp_state == SdpState::kNone) {
    sdp = CreateSdpOffer(call.local_media, call.remote_media, *call.endpoint);
  } else if (call.sdp_state == SdpState::kAnswerDue) {
    NegotiateMedia(call.local_media, call.remote_media);
    sdp = CreateSdpAnswer(call.local_media, call.remote_media);
  } else {
    return SendResponse(call.transaction, &call.dialog, code);
  }
  // RFC 3262: reliably only to a caller that has said it supports that.
  SendResponseWithBody(call.transaction, &call.dialog, code, call.peer_100rel, {kSdpType, sdp});
}

void SipRespond(Transaction& transaction, int code) {
  SipBuildAndSendResponse(transaction, nullptr, code, {}, {});
}

void SipStopRetransmissions(osip_dialog_t* dialog) {
  if (dialog) delete static_cast<Retransmission*>(std::exchange(dialog->your_instance, nullptr));
}

void SipStopRetransmissions(osip_dialog_t& dialog, const osip_message_t& ack) {
  const auto* repeated = static_cast<Retransmission*>(dialog.your_instance);
  if (repeated && osip_atoi(repeated->response->cseq->number) == osip_atoi(ack.cseq->number))
    SipStopRetransmissions(&dialog);
}

}  // namespace sip
