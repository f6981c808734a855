// Received notifications: NOTIFY, and Lync's BENOTIFY, which wants no response.
#include "lib/qsf/text.h"
#include "server/sip/config.h"
#include "server/sip/transaction/handlers.h"
#include "server/sip/transaction/headers.h"
#include "server/sip/transaction/responses.h"
#include "server/sipcall/call/events.h"
#include "server/sipcall/lync/lync.h"

namespace sip {
namespace {

constexpr char kConferenceInfoType[] = "application/conference-info+xml";

bool HasBody(const osip_message_t& message, std::string_view type) {
  // Compares just the beginning, so that parameters after the type, such as a charset, do no harm.
  return !BodyOf(message).empty() && StartsWithIgnoreCase(ContentTypeOf(message), type);
}

// Only the last notification of a subscription may come without its body.
int CodeWithoutBody(const osip_message_t& request) {
  // Expires 0 marks the end of the subscription and gets 200; otherwise the missing body is an
  // error and gets 400.
  return ExpiresOf(request) == 0 ? SIP_OK : SIP_BAD_REQUEST;
}

bool HasRoamingDialog(const SipEndpoint& endpoint) {
  return endpoint.lync_presence && endpoint.lync_presence->roaming.dialog;
}

// Lines may come in any order, and those missing leave the defaults. "Voice-Message: 2/8 (0/2)"
// gives 2 new and 8 old, as the number after the slash ends at the blank.
MessageSummary ParseMessageSummary(std::string_view body) {
  MessageSummary summary;
  for (const std::string_view line : Split(body, '\n')) {
    const std::string_view value = Trim(TextAfter(line, ":").value_or(""));
    if (StartsWithIgnoreCase(line, "messages-waiting:")) summary.waiting = StartsWithIgnoreCase(value, "yes");
    if (!StartsWithIgnoreCase(line, "voice-message:")) continue;
    summary.new_count = static_cast<unsigned>(LeadingNumber(value));
    summary.old_count = static_cast<unsigned>(LeadingNumber(TextAfter(value, "/").value_or("")));
  }
  return summary;
}

void OnMessageSummary(SipEndpoint& endpoint, Transaction& transaction, const osip_message_t& request) {
  // A reference to the holder's own pointer, so the reset below ends the subscription there.
  // SipRecvNotify has checked that there is a holder.
  Dialog& dialog = endpoint.mwi_holder->subscription.dialog;
  // The dialog must match if we subscribed and have one; otherwise a notification that comes
  // unasked is accepted.
  if (Config().mwi_subscribe && dialog && !MatchesAsUas(dialog.get(), request))
    return SipRespond(transaction, SIP_CALL_TRANSACTION_DOES_NOT_EXIST);
  if (!HasBody(request, "application/simple-message-summary")) {
    // The response needs the dialog, so it goes out before the reset.
    SendResponse(transaction.id, &dialog, CodeWithoutBody(request));
    return dialog.reset();
  }
  SipEndpointRecvMwi(endpoint, ParseMessageSummary(BodyOf(request)));
  SendResponse(transaction.id, &dialog, SIP_OK);
}

// The response goes first: what the call does about the news may be to hang up. A call that has sent no
// REFER has no such subscription, whoever in its dialog says otherwise.
void OnReferProgress(SipEndpoint& endpoint, Transaction& transaction, const osip_message_t& request) {
  SipCall* call = SipFindCallByDialog(endpoint, request);
  // A NOTIFY for no known call passes this test: it gets its 200 and is then dropped.
  if (call && !SipCallTakesReferNotify(*call))
    return SipRespond(transaction, SIP_CALL_TRANSACTION_DOES_NOT_EXIST);
  SipRespond(transaction, SIP_OK);
  if (!call || !HasBody(request, "message/sipfrag")) return;
  const std::string_view status_line = Trim(BodyOf(request));
  // The number after the first blank: "SIP/2.0 180 Ringing" gives 180.
  SipEndpointRecvReferNotify(endpoint, *call,
                             static_cast<int>(LeadingNumber(TextAfter(status_line, " ").value_or(""))));
}

// Returns the code of the response.
int OnLyncEvent(SipEndpoint& endpoint, std::string_view event, const osip_message_t& request) {
  // Without a roaming dialog the event falls through to the tests below.
  if (event == kRoamingSelfEvent && HasRoamingDialog(endpoint)) {
    if (BodyOf(request).empty()) return CodeWithoutBody(request);
    LyncPresenceRecvRoamingSelf(endpoint, BodyOf(request));
    return SIP_OK;
  }
  if (event.starts_with(kProvisioningEvent))
    return SipDeliverProvisioning(endpoint, request) ? SIP_OK : CodeWithoutBody(request);
  if (event != "conference") return SIP_BAD_EVENT;
  // Tested here as well as in SipDeliverConferenceInfo, so that a false from there can mean one
  // thing: the endpoint is in no Lync conference.
  if (!HasBody(request, kConferenceInfoType)) return CodeWithoutBody(request);
  return SipDeliverConferenceInfo(endpoint, request) ? SIP_OK : SIP_CALL_TRANSACTION_DOES_NOT_EXIST;
}

void OnRegistrationNotify(SipEndpoint& endpoint, Transaction& transaction, const osip_message_t& request) {
  // The notification comes under the Call-ID that our REGISTERs use, so another one belongs to a
  // registration that is not ours.
  if (CallIdOf(request) != endpoint.register_call_id)
    return SipRespond(transaction, SIP_CALL_TRANSACTION_DOES_NOT_EXIST);
  SipRespond(transaction, SIP_OK);
  SipEndpointRecvRegistrationNotify(endpoint, BodyOf(request));
}

}  // namespace

bool SipDeliverProvisioning(SipEndpoint& endpoint, const osip_message_t& message) {
  // False means that nothing was delivered; the NOTIFY path then lets CodeWithoutBody choose the
  // response.
  if (!HasBody(message, kProvisioningType)) return false;
  SipEndpointRecvMsProvisioningNotify(endpoint, BodyOf(message));
  return true;
}

bool SipDeliverConferenceInfo(SipEndpoint& endpoint, const osip_message_t& message) {
  // `conference` is a variant that may hold another kind, and the notification is handed on just
  // for LyncConf.
  if (!HasBody(message, kConferenceInfoType) || !std::holds_alternative<LyncConf>(endpoint.conference))
    return false;
  LyncConfRecvConferenceNotify(endpoint, BodyOf(message));
  return true;
}

void SipRecvNotify(SipEndpoint& endpoint, Transaction& transaction, osip_message_t& request) {
  // In lower case, since the comparisons below and in OnLyncEvent are exact.
  const std::string event = ToLower(EventOf(request));
  // By prefix, because the event of a REFER may carry an id, as in "refer;id=7".
  if (event.starts_with("refer")) return OnReferProgress(endpoint, transaction, request);
  if (event == kMwiEvent && endpoint.mwi_holder) return OnMessageSummary(endpoint, transaction, request);
  if (event == "check-sync") {
    SipEndpointRecvCheckSync();
    return SipRespond(transaction, SIP_OK);
  }
  // The events below are Lync's own; without Lync mode they get 489 like any unknown event.
  if (!Config().lync_mode) return SipRespond(transaction, SIP_BAD_EVENT);
  if (event == "registration-notify") return OnRegistrationNotify(endpoint, transaction, request);
  SipRespond(transaction, OnLyncEvent(endpoint, event, request));
}

void SipRecvBeNotify(const osip_message_t& request) {
  // The code that OnLyncEvent returns is dropped, as there is no transaction to respond to. A
  // request for an unknown endpoint is ignored.
  if (SipEndpoint* endpoint = SipFindEndpointOfRequest(request))
    OnLyncEvent(*endpoint, ToLower(EventOf(request)), request);
}

}  // namespace sip
