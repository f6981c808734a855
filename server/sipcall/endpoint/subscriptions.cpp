// The subscriptions that an endpoint serves.
#include "server/sipcall/endpoint/subscriptions.h"

#include "lib/qsf/log.h"
#include "lib/qsf/text.h"
#include "server/core/text.h"
#include "server/sip/config.h"
#include "server/sip/transaction/requests.h"
#include "server/sip/transaction/responses.h"
#include "server/sip/transaction/transaction.h"
#include "server/sipcall/call/events.h"
#include "server/sipcall/xml_path.h"

namespace sip {
namespace {

using std::chrono::seconds;

constexpr seconds kDefaultExpiry = 60s;
constexpr seconds kMaxExpiry = 3600s;
constexpr size_t kMaxBodySize = 4095;

uint32_t last_subscription_id = 0;

template <typename Predicate>
SipUasSubscription* FindServed(const SipEndpoint& endpoint, Predicate matches) {
  for (const auto& subscription : endpoint.uas_subscriptions) {
    if (matches(*subscription)) return subscription.get();
  }
  return nullptr;
}

SipUasSubscription* FindByNotify(const SipEndpoint& endpoint, const osip_message_t& message) {
  return FindServed(endpoint, [&](const auto& served) { return MatchesAsUac(served.dialog.get(), message); });
}

void Remove(SipEndpoint& endpoint, const SipUasSubscription* subscription) {
  std::erase_if(endpoint.uas_subscriptions,
                [subscription](const auto& served) { return served.get() == subscription; });
}

DialogIds IdsOf(const SipCall& call) {
  if (!call.dialog) return GetTransactionDialogIds(call.transaction);
  return {Text(call.dialog->call_id), Text(call.dialog->local_tag), Text(call.dialog->remote_tag)};
}

const char* DialogState(SipCallState state) {
  switch (state) {
    case SipCallState::ActiveCall:
    case SipCallState::OutgoingTransfer_WaitAccept:
    case SipCallState::OutgoingTransfer_WaitStatus: return "confirmed";
    case SipCallState::Terminated: return "terminated";
    default: return "early";
  }
}

std::string SipDialogInfoAddDialog(const SipEndpoint& endpoint, const SipCall& call) {
  const DialogIds ids = IdsOf(call);
  std::string xml = Format("<dialog id=\"0x%x\" call-id=\"%s\" local-tag=\"%s\"", call.sequence_no,
                           XmlEscape(ids.call_id).c_str(), XmlEscape(ids.local_tag).c_str());
  if (!ids.remote_tag.empty()) xml += Format(" remote-tag=\"%s\"", XmlEscape(ids.remote_tag).c_str());
  xml += Format(" direction=\"%s\">\n<state>%s</state>\n<duration>%llu</duration>\n",
                call.outgoing ? "initiator" : "recipient", DialogState(call.state),
                static_cast<unsigned long long>(std::max(GetTime() - call.created_ms, 0ms) / 1s));
  xml += Format("<local><identity>%s</identity><target uri=\"sip:%s@%s:%u\"/></local>\n<remote>",
                XmlEscape(SipEndpointGetAor(endpoint)).c_str(),
                XmlEscape(SipEndpointGetUserName(endpoint)).c_str(),
                q_sockaddr_to_str_no_port(SipEndpointGetLocalAddress(endpoint)).c_str(), Config().localport);
  if (call.dialog) {
    xml += Format("<identity>%s</identity><target uri=\"%s\"/>",
                  XmlEscape(UriOf(call.dialog->remote_uri)).c_str(),
                  XmlEscape(UriOf(call.dialog->remote_contact_uri)).c_str());
  }
  return xml + "</remote>\n</dialog>\n";
}

std::string DialogInfo(const SipEndpoint& endpoint, SipUasSubscription& subscription) {
  std::string xml = Format(
      "<?xml version=\"1.0\"?>\n<dialog-info xmlns=\"urn:ietf:params:xml:ns:dialog-info\" version=\"%u\" "
      "notify-state=\"full\" entity=\"%s\">\n",
      subscription.version++, XmlEscape(SipEndpointGetAor(endpoint)).c_str());
  for (const SipCall* call : endpoint.calls()) xml += SipDialogInfoAddDialog(endpoint, *call);
  return xml + "</dialog-info>\n";
}

// How a NOTIFY leaves the subscription.
enum class Ending {
  kNone,
  kExpired,   // its time ran out, or the subscriber ended it
  kReported,  // a one-shot report has been made, and there is nothing more to say
};

std::string KpmlResponse(KpmlRequest& kpml, Ending ending, std::string_view digits) {
  if (std::exchange(kpml.first_notify, false)) return {};
  const bool expired = ending == Ending::kExpired;
  std::string xml = Format(
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<kpml-response "
      "xmlns=\"urn:ietf:params:xml:ns:kpml-response\" "
      "version=\"1.0\" code=\"%u\" text=\"%s\" suppressed=\"%s\" forced_flush=\"%s\" digits=\"%s\"",
      expired ? 487U : 200U, expired ? "Subscription Exp" : "OK", kpml.suppressed ? "true" : "false",
      kpml.forced_flush ? "true" : "false", XmlEscape(digits).c_str());
  if (kpml.tag) xml += Format(" tag=\"%s\"", XmlEscape(*kpml.tag).c_str());
  return xml + "/>";
}

std::string SubscriptionState(Ending ending, const SipUasSubscription& subscription) {
  switch (ending) {
    case Ending::kExpired: return "terminated;reason=timeout";
    case Ending::kReported: return "terminated;reason=noresource";
    case Ending::kNone: break;
  }
  return Format("active;expires=%u",
                static_cast<unsigned>(GetTimerRemaining(subscription.expiry_timer) / 1s));
}

void Notify(SipEndpoint& endpoint, SipUasSubscription& subscription, Ending ending,
            std::string_view digits = {}) {
  const bool kpml = subscription.kind == SipUasSubscription::kKpml;
  const SipBody body =
      kpml ? SipBody{"application/kpml-response+xml", KpmlResponse(subscription.kpml, ending, digits)}
           : SipBody{"application/dialog-info+xml", DialogInfo(endpoint, subscription)};
  if (body.content.size() > kMaxBodySize) {
    return LogMessage(kLogError, "%s state event NOTIFY buffer overflow UserName:%s",
                      kpml ? "Kpml" : "Dialog", SipEndpointGetUserName(endpoint).c_str());
  }
  SendNotify(endpoint, *subscription.dialog, kpml ? "kpml" : "dialog",
             SubscriptionState(ending, subscription), body);
}

void End(SipEndpoint& endpoint, SipUasSubscription& subscription, Ending ending = Ending::kExpired,
         std::string_view digits = {}) {
  if (subscription.dialog) Notify(endpoint, subscription, ending, digits);
  Remove(endpoint, &subscription);
}

SipCall* SipEndpointFindKpmlCall(const SipEndpoint& endpoint, std::string_view event) {
  for (const std::string_view parameter : Split(event, ';')) {
    if (StartsWithIgnoreCase(Trim(parameter), "call-id="))
      return SipFindCallByCallId(endpoint, Unquoted(Trim(*TextAfter(parameter, "="))));
  }
  return nullptr;
}

void KpmlRequestParse(const osip_message_t& request, KpmlRequest& kpml) {
  const auto* body = First<osip_body_t>(request.bodies);
  if (!body || !IsContentType(body->content_type ? body->content_type : request.content_type,
                              "application/kpml-request+xml"))
    return;
  KpmlPatternParse(BodyOf(request), kpml);
}

// Null when it names a dialog or a call that does not exist.
SipUasSubscription* NewSubscription(SipEndpoint& endpoint, const osip_message_t& request,
                                    std::string_view event) {
  if (!TagOf(request.to).empty()) return nullptr;
  auto subscription = std::make_unique<SipUasSubscription>();
  if (!EqualsIgnoreCase(event, "dialog")) {
    const SipCall* call = SipEndpointFindKpmlCall(endpoint, event);
    if (!call) return nullptr;
    subscription->kind = SipUasSubscription::kKpml;
    subscription->call = call->sequence_no;
    KpmlRequestParse(request, subscription->kpml);
  }
  subscription->id = ++last_subscription_id;
  subscription->expiry_timer = NewSipTimer(kSubscriptionTimer, endpoint.user_id);
  subscription->expiry_timer.set_address(subscription->id);
  return endpoint.uas_subscriptions.emplace_back(std::move(subscription)).get();
}

}  // namespace

void KpmlPatternParse(std::string_view body, KpmlRequest& kpml) {
  // The path reader does not look again for a value that is already set.
  for (std::optional<std::string>* text : {&kpml.critical_digit_timer, &kpml.extra_digit_timer,
                                           &kpml.inter_digit_timer, &kpml.persist, &kpml.tag, &kpml.regex})
    text->reset();
  XmlPathParse(body, {{"kpml-request.pattern.@criticaldigittimer", kpml.critical_digit_timer},
                      {"kpml-request.pattern.@extradigittimer", kpml.extra_digit_timer},
                      {"kpml-request.pattern.@interdigittimer", kpml.inter_digit_timer},
                      {"kpml-request.pattern.@persist", kpml.persist},
                      {"kpml-request.pattern.regex.@tag", kpml.tag},
                      {"kpml-request.pattern.regex", kpml.regex}});
}

void SipEndpointRecvSubscribe(SipEndpoint& endpoint, TransactionId transaction, const osip_message_t& request,
                              std::string_view event) {
  SipUasSubscription* subscription =
      FindServed(endpoint, [&](const auto& served) { return MatchesAsUas(served.dialog.get(), request); });
  if (!subscription) subscription = NewSubscription(endpoint, request, event);
  if (!subscription) return SendResponse(transaction, nullptr, SIP_CALL_TRANSACTION_DOES_NOT_EXIST);

  const auto asked = ExpiresOf(request);
  const seconds expiry = asked ? std::min(seconds{*asked}, kMaxExpiry) : kDefaultExpiry;
  SendReponseWithExpires(transaction, &subscription->dialog, SIP_OK, expiry);
  if (expiry == 0s || !subscription->dialog) return End(endpoint, *subscription);

  StartTimer(subscription->expiry_timer, expiry);
  Notify(endpoint, *subscription, Ending::kNone);
  for (SipCall* call : endpoint.calls()) {
    if (call->sequence_no == subscription->call && call->fac_state == FacState::kRequested)
      return SipEndpointSendFacPrompt(endpoint, *call);
  }
}

void SipEndpointSubscriptionTimeout(SipEndpoint& endpoint, uint32_t subscription_id) {
  if (auto* subscription =
          FindServed(endpoint, [&](const auto& served) { return served.id == subscription_id; }))
    End(endpoint, *subscription);
}

void SipEndpointRecvNotifyOk(SipEndpoint& endpoint, const osip_message_t& response) {
  const SipUasSubscription* subscription = FindByNotify(endpoint, response);
  SipCall* call = endpoint.active_call;
  if (subscription && subscription->kind == SipUasSubscription::kKpml && call &&
      call->fac_state == FacState::kNotifying)
    CUCMFACNotifyDigits(endpoint, *call, response.status_code);
}

void SipEndpointRemoveSubscription(SipEndpoint& endpoint, int code, const osip_message_t& notify) {
  if (code != kTimeoutCode && code != kTransportErrorCode) Remove(endpoint, FindByNotify(endpoint, notify));
}

void SipEndpointNotifyDialogState(SipEndpoint& endpoint) {
  for (const auto& subscription : endpoint.uas_subscriptions) {
    if (subscription->kind == SipUasSubscription::kDialog) Notify(endpoint, *subscription, Ending::kNone);
  }
}

SipUasSubscription* SipEndpointFindSubscription(const SipEndpoint& endpoint, const SipCall& call,
                                                SipUasSubscription::Kind kind) {
  return FindServed(
      endpoint, [&](const auto& served) { return served.kind == kind && served.call == call.sequence_no; });
}

void SipEndpointSendNotifyKpmlDigits(SipEndpoint& endpoint, SipUasSubscription* subscription, bool final,
                                     std::string_view digits) {
  if (!subscription) return LogMessage(kLogError, "%s - Missing mandatory parameters.", __func__);
  if (final) return End(endpoint, *subscription, Ending::kReported, digits);
  Notify(endpoint, *subscription, Ending::kNone, digits);
}

SipCall* SipFindCallByCallId(const SipEndpoint& endpoint, std::string_view call_id) {
  for (SipCall* call : endpoint.calls()) {
    if (!call_id.empty() && EqualsIgnoreCase(IdsOf(*call).call_id, call_id)) return call;
  }
  return nullptr;
}

}  // namespace sip
