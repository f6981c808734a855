#include "server/sip/transaction/responses.h"

#include <algorithm>
#include <list>

#include "lib/qsf/immortal.h"
#include "lib/qsf/log.h"
#include "lib/qsf/text.h"
#include "server/sip/config.h"
#include "server/sip/transaction/headers.h"
#include "server/sip/transport/send.h"
#include "server/sipcall/call/call.h"
#include "server/sipcall/call/events.h"
#include "server/sipcall/endpoint/endpoint.h"

namespace sip {
namespace {

constexpr int kMaxRepeats = 10;  // they span about 32 s
constexpr std::chrono::milliseconds kT1{DEFAULT_T1};
constexpr std::chrono::milliseconds kPrackPatience = 64 * kT1;

// A 200 that waits for its ACK. The dialog owns it, through its `your_instance`, until the call hangs up
// before that ACK: it then holds the BYE, which may not overtake it, and waits among `HeldByes`.
struct Retransmission {
  Message response;
  UserId user = 0;
  TransportId transport = kNoTransport;
  std::chrono::milliseconds interval{DEFAULT_T1};
  int count = 0;
  Timer timer;
  Message bye;
};

std::list<std::unique_ptr<Retransmission>>& HeldByes() {
  return qsf::Immortal<std::list<std::unique_ptr<Retransmission>>>();
}

// The 200 has been acknowledged, or its ACK is given up: the BYE leaves, also for a user deleted meanwhile.
void ReleaseBye(const Retransmission& repeated) {
  auto& held = HeldByes();
  const auto entry = std::ranges::find_if(held, [&](const auto& each) { return each.get() == &repeated; });
  if (entry == held.end()) return;
  const std::unique_ptr<Retransmission> released = std::move(*entry);
  held.erase(entry);
  if (const SipEndpoint* endpoint = SipEndpointFind(released->user))
    SipCreateTransaction(*endpoint, std::move(released->bye));
  else
    SipCreateOwnerlessTransaction(std::move(released->bye));
}

void Repeat(Retransmission& repeated) {
  if (repeated.count == kMaxRepeats) {  // only a held BYE waits past the last repeat
    ReleaseBye(repeated);
    return SipTransactionRun();
  }
  const UserId user = SipEndpointFind(repeated.user) ? repeated.user : 0;
  SipSendStateless(*repeated.response, user, repeated.transport);
  repeated.interval = std::min(2 * repeated.interval, std::chrono::milliseconds{DEFAULT_T2});
  if (++repeated.count < kMaxRepeats || repeated.bye) StartTimer(repeated.timer, repeated.interval);
  SipTransactionRun();
}

void StartRetransmissions(osip_dialog_t& dialog, const osip_message_t& response,
                          const Transaction& transaction) {
  if (Config().lync_mode) return;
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
  if (slot && method == "INVITE" && response.status_code == SIP_OK && !transaction.reliable)
    StartRetransmissions(*slot, response, transaction);
}

}  // namespace

// One at a time: a second provisional response goes unreliably while the first waits for its PRACK.
struct ReliableProvisional {
  Message response;
  bool has_sdp = false;
  std::chrono::milliseconds interval{kT1};
  std::chrono::milliseconds waited{};
  Timer timer;
  Message held_ok;  // a 2xx that may not overtake it
};

void ReliableProvisionalDeleter::operator()(ReliableProvisional* reliable) const { delete reliable; }

namespace {

void RepeatReliable(TransactionId id);

void KeepReliable(Transaction& invite, const osip_message_t& response, bool has_sdp) {
  Message copy = Clone(response);
  if (!copy) return;
  invite.reliable.reset(new ReliableProvisional{std::move(copy), has_sdp});
  invite.reliable->timer = NewTimeout([id = invite.id] { RepeatReliable(id); }, kT1);
}

// RFC 3262: the request is refused, and the call, which may have been answered meanwhile, is told.
void GiveUpReliable(Transaction& invite) {
  invite.reliable.reset();
  SipLogMessage(invite.request(), kLogNotice, "No PRACK for the reliable provisional response");
  SipEndpoint* endpoint = SipFindEndpointOfTransaction(invite);
  SipCall* call = endpoint ? SipFindCallOfTransaction(*endpoint, invite) : nullptr;
  if (call) return SipEndpointPrackTimedOut(*endpoint, *call);
  SipRespond(invite, SIP_INTERNAL_SERVER_ERROR);
}

void RepeatReliable(TransactionId id) {
  Transaction* invite = FindTransaction(id);
  if (!invite || !invite->reliable) return;
  ReliableProvisional& pending = *invite->reliable;
  pending.waited += pending.interval;
  if (pending.waited >= kPrackPatience) {
    GiveUpReliable(*invite);
  } else {
    SipSendStateless(*pending.response, invite->user, invite->transport);
    pending.interval = std::min(2 * pending.interval, kPrackPatience - pending.waited);
    StartTimer(pending.timer, pending.interval);
  }
  SipTransactionRun();
}

void SipBuildAndSendResponse(Transaction& transaction, Dialog* slot, int code, const SipHeaders& headers,
                             const SipBody& body, bool reliable = false) {
  if (transaction.is_client() || !transaction.request()) return;
  Message response = NewResponse(transaction, slot ? slot->get() : nullptr, code);
  for (const SipHeader& header : headers) AddHeader(*response, header.name, header.value);
  reliable = reliable && code > SIP_TRYING && code < SIP_OK && !transaction.reliable;
  if (reliable) {
    AddHeader(*response, "Require", "100rel");
    AddHeader(*response, "RSeq", std::to_string(++transaction.last_rseq));
  }
  SetBody(*response, body.content_type, body.content);

  const bool success = code >= SIP_OK && code < SIP_MULTIPLE_CHOICES;
  const bool held = success && transaction.reliable && transaction.reliable->has_sdp;
  if (code >= SIP_OK && !held) transaction.reliable.reset();
  SipEndpoint* endpoint = SipFindEndpointOfTransaction(transaction);
  if (endpoint && code > SIP_TRYING && code < SIP_MULTIPLE_CHOICES) {
    SipAddContact(*endpoint, *response);
    SipAddSupported(*endpoint, *response);
    if (slot) FormDialog(*endpoint, transaction, *slot, *response);
  }
  if (reliable) KeepReliable(transaction, *response, body.content_type == kSdpType);
  if (held) {
    transaction.reliable->held_ok = std::move(response);
    return;
  }
  SipQueueResponse(transaction, std::move(response));
}

bool Respond(TransactionId id, Dialog* slot, int code, const SipHeaders& headers, const SipBody& body = {},
             bool reliable = false) {
  Transaction* transaction = FindTransaction(id);
  if (transaction) SipBuildAndSendResponse(*transaction, slot, code, headers, body, reliable);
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

void SendResponseWithBody(TransactionId id, Dialog* slot, int code, bool reliable, const SipBody& body) {
  if (Respond(id, slot, code, {}, body, reliable)) return;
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

bool SipPrackMatches(const Transaction& invite, std::string_view rack) {
  if (!invite.reliable || !invite.request()) return false;
  const osip_cseq_t& cseq = *invite.request()->cseq;
  std::vector<std::string_view> fields;  // response number, CSeq number, method
  for (const std::string_view field : Split(Trim(rack), ' '))
    if (!field.empty()) fields.push_back(field);
  return fields.size() == 3 && ParseNumber<uint32_t>(fields[0]) == invite.last_rseq &&
         ParseNumber<uint32_t>(fields[1]) == ParseNumber<uint32_t>(Text(cseq.number)) &&
         fields[2] == Text(cseq.method);
}

void SipReliableAcknowledged(Transaction& invite, Dialog& slot) {
  if (!invite.reliable) return;
  Message held = std::move(invite.reliable->held_ok);
  invite.reliable.reset();
  if (!held) return;
  if (slot && held->status_code == SIP_OK) StartRetransmissions(*slot, *held, invite);
  SipQueueResponse(invite, std::move(held));
}

bool SipDropHeldAnswer(Transaction& invite) {
  if (!invite.reliable || !invite.reliable->held_ok) return false;
  invite.reliable.reset();
  return true;
}

Message SipHoldByeUntilAck(osip_dialog_t* dialog, Message bye) {
  auto* repeated = dialog ? static_cast<Retransmission*>(dialog->your_instance) : nullptr;
  if (!repeated || !bye) return bye;
  dialog->your_instance = nullptr;
  repeated->bye = std::move(bye);
  if (repeated->count == kMaxRepeats) StartTimer(repeated->timer, repeated->interval);
  HeldByes().emplace_back(repeated);
  return nullptr;
}

bool SipAckReleasesBye(const osip_message_t& ack) {
  const std::string call_id = CallIdOf(ack);
  for (const auto& held : HeldByes()) {
    const osip_message_t& response = *held->response;
    if (CallIdOf(response) == call_id && TagOf(response.to) == TagOf(ack.to) &&
        TagOf(response.from) == TagOf(ack.from) &&
        osip_atoi(response.cseq->number) == osip_atoi(ack.cseq->number)) {
      ReleaseBye(*held);
      return true;
    }
  }
  return false;
}

void SipForgetHeldByes() { HeldByes().clear(); }

void SipStopRetransmissions(osip_dialog_t* dialog) {
  if (dialog) delete static_cast<Retransmission*>(std::exchange(dialog->your_instance, nullptr));
}

void SipStopRetransmissions(osip_dialog_t& dialog, const osip_message_t& ack) {
  const auto* repeated = static_cast<Retransmission*>(dialog.your_instance);
  if (repeated && osip_atoi(repeated->response->cseq->number) == osip_atoi(ack.cseq->number))
    SipStopRetransmissions(&dialog);
}

}  // namespace sip
