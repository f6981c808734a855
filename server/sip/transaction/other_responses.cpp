// The responses to our requests other than INVITE.
#include "lib/qsf/log.h"
#include "lib/qsf/text.h"
#include "server/sip/config.h"
#include "server/sip/transaction/handlers.h"
#include "server/sip/transaction/headers.h"
#include "server/sip/transaction/requests.h"
#include "server/sipcall/call/events.h"
#include "server/sipcall/endpoint/registration.h"
#include "server/sipcall/lync/lync.h"

namespace sip {
namespace {

using std::chrono::seconds;

// A grant of 10 s counts as a failure and leads to a retry; 11 s is refreshed normally.
constexpr seconds kShortestMwiGrant = 11s;

// Holds a peer's number between 0 and INT32_MAX, so that "-5" becomes 0 and a huge value still
// leaves room for the doubling in KeepTransport.
seconds SecondsOf(std::string_view text) {
  return seconds{std::clamp<long long>(LeadingNumber(text), 0, INT32_MAX)};
}

// The 200 to a REGISTER lists all contacts bound to the address, other devices included, so ours
// has to be picked out. The user must match, and then the instance or, failing that, the host we
// registered with. Null if none fits.
const osip_contact_t* FindOwnContact(SipEndpoint& endpoint, const osip_message_t& request,
                                     const osip_message_t& response) {
  const std::string user = SipEndpointGetUserName(endpoint);
  std::optional<std::string> own_instance;  // made for the first contact that has one
  for (const auto* contact : Elements<osip_contact_t>(response.contacts)) {
    if (!EqualsIgnoreCase(UserOf(contact), user)) continue;
    const auto instance = Parameter(contact->gen_params, "+sip.instance");
    if (instance && !own_instance) own_instance = SipInstanceParameter(endpoint);
    // A contact that names an instance is judged by it alone: an equal host does not make another
    // device's contact ours.
    if (instance ? EqualsIgnoreCase(*instance, *own_instance)
                 : EqualsIgnoreCase(HostOf(contact), HostOf(First<osip_contact_t>(request.contacts))))
      return contact;
  }
  return nullptr;
}

// Takes the first name in the list that the contact has, so a public GRUU is preferred to a
// temporary one. If there is none, the endpoint keeps the GRUU it had.
void TakeGruu(SipEndpoint& endpoint, const osip_contact_t& contact) {
  for (const char* name : {"pub-gruu", "gruu", "temp-gruu"}) {
    const auto gruu = Parameter(contact.gen_params, name);
    if (!gruu) continue;
    endpoint.gruu = ParseUri(Unquoted(*gruu));
    return;
  }
}

// Whether the endpoint's requests now go to another server than before.
bool FixTarget(SipEndpoint& endpoint, const SipTarget& registrar) {
  // The old URI is moved out, so when neither setting is on the endpoint is left without a
  // registrar URI and the answer is false.
  const Uri previous = std::move(endpoint.registrar_uri);
  if (!Config().send_to_current_registrar && !Config().lync_mode) return false;
  endpoint.registrar_uri = NewUri(SipScheme(), {}, registrar.host);
  endpoint.registrar_name = registrar.name;  // a certificate names it, not its address
  SetText(endpoint.registrar_uri->port, std::to_string(registrar.port));
  // The first registration counts as a change. Later only the host is compared, so a new port
  // alone does not count.
  return !previous || registrar.host != Text(previous->host);
}

// Ties the endpoint to the transport that carried the REGISTER. IsFromRegistrar later compares
// requests with the id stored here.
void KeepTransport(SipEndpoint& endpoint, SipTransport& transport, const osip_message_t& response,
                   seconds expiry) {
  endpoint.register_connection = transport.id;
  transport.carries_registration = true;
  // The transport may stay idle at least as long as the registration lasts. A longer limit that it
  // already has is not shortened.
  transport.idle = std::max(transport.idle, expiry);
  const seconds timeout =
      SecondsOf(TextAfter(Header(response, "ms-keep-alive").value_or(""), "timeout=").value_or(""));
  // Sends well before the server's limit: timeout=300 gives a period of 200 s. Without the header
  // the timeout is 0 and the period stays as it was.
  if (timeout > 0s) transport.keep_alive.period = 2 * timeout / 3;
}

// Without the header the action counts as not fixed and the user services as available, since only
// an explicit "unavailable" turns them off.
void ReadPresenceState(const osip_message_t& response, RegisterGrant& grant) {
  const std::string_view state = Header(response, "presence-state").value_or("");
  grant.register_action_fixed =
      TextAfter(state, "register-action=\"fixed\"") || TextAfter(state, "register-action=\"added\"");
  grant.user_services_available = !TextAfter(state, "user-services-state=\"unavailable\"");
}

// Collects in one grant what the registrar has allowed, updates the endpoint's target and
// transport, and reports last, when all of it is in place. A 2xx other than 200 is treated as a
// failed registration.
void OnRegisterOk(SipEndpoint& endpoint, const Transaction& transaction, osip_message_t& response) {
  endpoint.register_status = response.status_code;
  if (response.status_code != SIP_OK) {
    SipLogMessage(&response, kLogNotice, "Unexpected response");
    return SipEndpointRegisterFailed(endpoint, response.status_code);
  }
  RegisterGrant grant;
  const auto expires = ExpiresOf(response);
  grant.expiry = expires ? seconds{*expires} : Config().registration_expire;
  if (const auto* contact = FindOwnContact(endpoint, *transaction.request(), response)) {
    // The contact's own expiry goes before the Expires header, and that before the configured
    // value: with Expires 3600 and expires=600 on our contact, the grant is 600 s.
    if (const auto own = Parameter(contact->gen_params, "expires")) grant.expiry = SecondsOf(*own);
    TakeGruu(endpoint, *contact);
  }
  // The front entry is taken as the server that has answered; the list must not be empty here.
  const SipTarget& registrar = transaction.targets.entries.front();
  grant.registrar_host = registrar.host;
  grant.registrar_port = registrar.port;
  grant.registrar_changed = FixTarget(endpoint, registrar);
  grant.registrar_agent = Header(response, "server", "user-agent").value_or("");
  grant.remote_user = EqualsIgnoreCase(Header(response, "ms-user-logon-data").value_or(""), "RemoteUser");
  grant.display_name = Unquoted(Text(response.from->displayname));
  ReadPresenceState(response, grant);
  if (SipTransport* transport = SipTransportFind(transaction.transport))
    KeepTransport(endpoint, *transport, response, grant.expiry);
  SipEndpointRegistered(endpoint, grant);
}

// Makes the subscription's dialog or brings it up to date. False when there is none.
bool KeepDialog(SipSubscription& subscription, osip_message_t& response) {
  // An existing dialog is kept even if the response could not have made one.
  if (subscription.dialog) {
    osip_dialog_update_route_set_as_uac(subscription.dialog.get(), &response);
  } else if (SipHasDialogParameters(response)) {
    subscription.dialog = NewDialogAsUac(response);
  }
  return subscription.dialog != nullptr;
}

// Without its dialog, the next attempt starts a new subscription and does not try to refresh one
// that the server may have dropped.
void OnMwiFailed(SipEndpoint& endpoint) {
  if (!endpoint.mwi_holder) return;
  endpoint.mwi_holder->subscription.dialog.reset();
  SipEndpointMwiStartRetryTimer(endpoint);
}

// The event is read from our request, as the response need not repeat it. Each event has its own
// holder for the dialog and its own timers; roaming data without a Lync presence ends up in the
// last branch as unexpected.
void OnSubscribeOk(SipEndpoint& endpoint, const Transaction& transaction, osip_message_t& response) {
  if (response.status_code != SIP_OK && response.status_code != SIP_ACCEPTED)
    return SipLogMessage(&response, kLogNotice, "Unexpected SUBSCRIBE response");
  const std::string event = ToLower(EventOf(*transaction.request()));
  // A missing Expires reads as 0, which for message waiting is below the shortest grant and so a
  // failure.
  const seconds granted{ExpiresOf(response).value_or(0)};
  // Lync can put the first notification into the response itself. Both the announced extension and
  // a body are needed, or there is nothing to deliver.
  const bool carries_notify =
      SipSupportedHas(response, "ms-piggyback-first-notify") && !BodyOf(response).empty();

  if (event.empty()) {
    SipLogMessage(&response, kLogNotice, "SUBSCRIBE failed - missing or wrong Event header");
  } else if (event == kMwiEvent) {
    // The dialog comes last in this condition, so a grant that is too short does not create one
    // first.
    if (!endpoint.mwi_holder || granted < kShortestMwiGrant ||
        !KeepDialog(endpoint.mwi_holder->subscription, response))
      return OnMwiFailed(endpoint);
    SipEndpointMwiStartRefreshTimer(endpoint, granted);
  } else if (event == kRoamingSelfEvent && endpoint.lync_presence) {
    if (!KeepDialog(endpoint.lync_presence->roaming, response))
      return LyncPresenceStartRetryTimer(endpoint, 0);
    LyncPresenceStartRefreshTimer(endpoint, granted);
    if (carries_notify) LyncPresenceRecvRoamingSelf(endpoint, BodyOf(response));
  } else if (event == kProvisioningEvent) {
    if (carries_notify) SipDeliverProvisioning(endpoint, response);
  } else if (event == "conference") {
    if (carries_notify) SipDeliverConferenceInfo(endpoint, response);
  } else {
    SipLogMessage(&response, kLogNotice, "SUBSCRIBE failed - unexpected event:%s", event.c_str());
  }
}

// Both 200 and 202 accept the transfer. Another 2xx, such as 204, is reported as a failure with
// its code.
void OnReferOk(SipEndpoint& endpoint, const osip_message_t& response) {
  if (response.status_code == SIP_OK || response.status_code == SIP_ACCEPTED)
    return SipEndpointReferAccepted(endpoint);
  SipLogMessage(&response, kLogNotice, "Unexpected response");
  SipEndpointReferFailed(endpoint, response.status_code);
}

// Brings the call's routes up to date and then finishes what RecoverFlow began, if an INVITE is
// waiting for them.
void OnUpdateOk(SipEndpoint& endpoint, const Transaction& transaction, const osip_message_t& response) {
  if (response.status_code != SIP_OK) return SipLogMessage(&response, kLogNotice, "Unexpected response");
  SipCall* call = SipFindCallOfTransaction(endpoint, transaction);
  if (!call || !call->dialog) return;
  osip_list_t& route_set = call->dialog->route_set;
  if (osip_list_size(&response.record_routes) > 0) ClearAddresses(route_set);
  // Each route goes in at the front, which turns the order round: Record-Route A, B, C becomes C,
  // B, A. The side that sent the request needs it so, as the header lists the hops from the far
  // end.
  for (const auto* route : Elements<osip_route_t>(response.record_routes))
    osip_list_add(&route_set, Clone(route).release(), 0);

  // Moved out of the call, so that a later UPDATE does not send the same INVITE once more.
  const Message kept = std::move(call->kept_request);
  if (!kept) return;
  // The copy still carries the broken route; without this step it would fail again in the same
  // way.
  ClearAddresses(kept->routes);
  AppendAddresses(kept->routes, route_set);
  SipResendRequestCopy(endpoint, call, *kept, {}, call->dialog.get());
}

// The response does not say which question it answers, so the content type chooses the reader. An
// empty body or an unlisted type is passed over silently.
void OnServiceOk(SipEndpoint& endpoint, const osip_message_t& response) {
  constexpr std::pair<const char*, void (*)(SipEndpoint&, std::string_view)> kReaders[] = {
      {"application/ms-location-profile-definition+xml", LyncRecvLocationProfile},
      {"application/msrtc-media-relay-auth+xml", LyncRecvMediaRelayCredentials},
      {"application/vnd-microsoft-roaming-self+xml", LyncPresenceParseRoamingSelf},
  };
  if (response.status_code == SIP_ACCEPTED) return;
  if (response.status_code != SIP_OK)
    return SipLogMessage(&response, kLogNotice, "Unexpected SERVICE response");
  for (const auto& [type, read] : kReaders) {
    if (IsContentType(response.content_type, type) && !BodyOf(response).empty())
      return read(endpoint, BodyOf(response));
  }
}

// The response is null when none came. Apart from the repeat with a longer expiry, each failure
// here ends the attempt and lets the next registration start.
void OnRegisterFailed(SipEndpoint& endpoint, const osip_message_t& request, const osip_message_t* response,
                      int code) {
  const seconds minimum = response ? SecondsOf(Header(*response, "Min-Expires").value_or("")) : 0s;
  // A request with Expires 0 removes the registration; repeating it with the minimum would
  // register the phone again. Otherwise, asking for 60 s and being told Min-Expires 300 leads to a
  // new REGISTER with 300, which the endpoint remembers.
  if (code == SIP_INTERVAL_TOO_BRIEF && minimum > 0s && ExpiresOf(request) != 0) {
    endpoint.min_expires = minimum;
    // The next registration is not started here, because this one is still under way.
    return SendRegister(endpoint, minimum);
  }
  SipEndpointRegisterFailed(endpoint, code);
  SipEndpointRegisterNext();
}

void OnSubscribeFailed(SipEndpoint& endpoint, const osip_message_t& request, int code) {
  const std::string event = ToLower(EventOf(request));
  if (event.empty())
    return SipLogMessage(&request, kLogNotice, "SUBSCRIBE failed and missing or wrong Event header");
  // Message waiting and roaming data drop their dialog and start a retry timer. A failed
  // provisioning request is neither retried here nor logged.
  if (event == kMwiEvent) return OnMwiFailed(endpoint);
  if (event == kRoamingSelfEvent && endpoint.lync_presence) {
    endpoint.lync_presence->roaming.dialog.reset();
    return LyncPresenceStartRetryTimer(endpoint, code);
  }
  if (event != kProvisioningEvent)
    SipLogMessage(&request, kLogNotice, "SUBSCRIBE failed and unexpected event:%s", event.c_str());
}

void OnNotifyFailed(SipEndpoint& endpoint, const osip_message_t& request, int code) {
  const std::string event = ToLower(EventOf(request));
  // The peer no longer takes our notifications, so its subscription is removed. Other events have
  // none to remove and are only logged.
  if (event == "dialog" || event == "kpml") return SipEndpointRemoveSubscription(endpoint, code, request);
  if (event.empty())
    return SipLogMessage(&request, kLogNotice, "NOTIFY failed and missing or wrong Event header");
  SipLogMessage(&request, kLogNotice, "NOTIFY failed with event:%s", event.c_str());
}

// Null means that the response is finished with. If it was for a REGISTER, the next registration
// is started even so, or the deletion of one user would hold up those that wait.
SipEndpoint* OwnerOf(const Transaction& transaction, const osip_message_t& response) {
  SipEndpoint* endpoint = SipFindEndpointOfTransaction(transaction);
  if (endpoint) return endpoint;
  SipLogMessage(&response, kLogNotice, "NICT response for unknown endpoint");
  if (MethodOf(response) == "REGISTER") SipEndpointRegisterNext();
  return nullptr;
}

}  // namespace

// The method is read from the response. Those not named here, such as BYE or MESSAGE, need no
// further step after a success.
void SipRecvNonInvite2xx(Transaction& transaction, osip_message_t& response) {
  SipEndpoint* endpoint = OwnerOf(transaction, response);
  if (!endpoint) return;
  const std::string_view method = MethodOf(response);
  if (method == "SUBSCRIBE") return OnSubscribeOk(*endpoint, transaction, response);
  if (method == "REFER") return OnReferOk(*endpoint, response);
  if (method == "UPDATE") return OnUpdateOk(*endpoint, transaction, response);
  if (method == "SERVICE") return OnServiceOk(*endpoint, response);
  if (method == "NOTIFY") return SipEndpointRecvNotifyOk(*endpoint, response);
  if (method != "REGISTER") return;
  OnRegisterOk(*endpoint, transaction, response);
  // Runs also after a 2xx that OnRegisterOk has treated as a failure, because that path does not
  // start the next registration itself.
  SipEndpointRegisterNext();
}

// First tries what can save the request: a redirect, credentials or another server. Where one of
// these returns true, a new request is under way and nothing is reported; otherwise the failure
// goes to the handler of its method.
void SipRecvNonInviteFailure(Transaction& transaction, osip_message_t& response) {
  SipEndpoint* endpoint = OwnerOf(transaction, response);
  if (!endpoint) return;
  const int code = response.status_code;
  SipCall* call = SipFindCallOfTransaction(*endpoint, transaction);  // of an UPDATE
  if (IsRedirect(code)) {
    osip_dialog_t* dialog = SipFindDialogAsUac(*endpoint, response);
    if (SipFollowRedirect(*endpoint, call, transaction, response, dialog)) return;
  } else {
    const bool challenged = code == SIP_UNAUTHORIZED || code == SIP_PROXY_AUTHENTICATION_REQUIRED;
    if (challenged && SipAnswerChallenge(*endpoint, call, transaction, response)) return;
    // The peer does not know the call any more, which is all that the BYE was to achieve.
    if (code == SIP_CALL_TRANSACTION_DOES_NOT_EXIST && MethodOf(response) == "BYE") return;
    if (code == SIP_SERVICE_UNAVAILABLE && SipTryNextSrvTarget(*endpoint, transaction)) return;
    SipLogErrorResponse(transaction, response);
  }
  SipNonInviteRequestFailed(*endpoint, *transaction.request(), &response, code);
}

// Also serves when no response came, so the method is taken from the request and the response may
// be null. A failed UPDATE, BYE or other method without a branch here has no consequence in this
// function.
void SipNonInviteRequestFailed(SipEndpoint& endpoint, const osip_message_t& request,
                               const osip_message_t* response, int code) {
  const std::string_view method = MethodOf(request);
  if (method == "REFER") return SipEndpointReferFailed(endpoint, code);
  if (method == "REGISTER") return OnRegisterFailed(endpoint, request, response, code);
  if (method == "SUBSCRIBE") return OnSubscribeFailed(endpoint, request, code);
  if (method == "NOTIFY") return OnNotifyFailed(endpoint, request, code);
  if (method == "SERVICE" && IsContentType(request.content_type, "application/msrtc-category-publish+xml"))
    LyncPresencePublishConflict(endpoint, code, response ? BodyOf(*response) : "");
}

}  // namespace sip
