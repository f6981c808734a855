// New requests: checks what can be checked here, and answers them or hands them to the endpoint or its call.
#include "lib/qsf/log.h"
#include "lib/qsf/text.h"
#include "server/apps/apps.h"
#include "server/sip/config.h"
#include "server/sip/transaction/handlers.h"
#include "server/sip/transaction/headers.h"
#include "server/sip/transaction/requests.h"
#include "server/sip/transaction/responses.h"
#include "server/sip/transport/transport.h"
#include "server/sipcall/call/events.h"

namespace sip {
namespace {

// The 481 answer when no call or dialog fits the request. SipRecvCancel uses it when no pending
// INVITE matches, and SipRecvPrack when the RAck does not match the response that awaits it.
constexpr int kNoSuchDialog = SIP_CALL_TRANSACTION_DOES_NOT_EXIST;
// Measured on the user part of the Refer-To URI: 128 characters still pass, 129 get the 414.
constexpr size_t kMaxReferUser = 128;

// A false result means that the 420 has already gone out, so the caller must stop without a second
// response. The loop ends at the first option we do not know, and Unsupported then names that one
// alone, even if more would have been refused.
bool SipCheckRequire(const Transaction& transaction, const osip_message_t& request) {
  for (const std::string_view value : HeaderValues(request, "require")) {
    const std::string option = ToLower(value);
    if (option.empty() || option == "100rel" || option == "replaces" || option == "eventlist") continue;
    // norefersub is accepted for a REFER in CUCM interworking and nowhere else; with another
    // method or without that setting it falls through to the 420.
    if (option == "norefersub" && MethodOf(request) == "REFER" && Config().cucm_interworking) continue;
    // The option goes back as the peer spelled it, not in the lower-case form used for comparing.
    const SipHeader unsupported{"Unsupported", std::string{value}};
    SipLogMessage(&request, kLogError, "Unsupported extension: %s", unsupported.value.c_str());
    SendResponseWithHeader(transaction.id, nullptr, SIP_BAD_EXTENSION, unsupported);
    return false;
  }
  return true;
}

// Gives an iterator instead of a pointer so that SipRecvBye can erase the entry. Compare it with
// end() before using it.
auto FindMessagingDialog(SipEndpoint& endpoint, const osip_message_t& request) {
  return std::find_if(endpoint.messaging_dialogs.begin(), endpoint.messaging_dialogs.end(),
                      [&](const Dialog& dialog) { return MatchesAsUas(dialog.get(), request); });
}

// A BYE may end a call or a dialog that was kept for messaging. Calls are searched first and left
// to the endpoint, which gets the transaction id; a messaging dialog has no call behind it, so it
// is answered and removed right here.
void SipRecvBye(SipEndpoint& endpoint, Transaction& transaction, osip_message_t& request) {
  if (SipCall* call = SipFindCallByDialog(endpoint, request)) {
    // The peer is leaving, so whatever we still repeat in this dialog has lost its purpose. It is
    // stopped before the endpoint takes over the call.
    SipStopRetransmissions(call->dialog.get());
    return SipEndpointRecvBye(endpoint, transaction.id, *call);
  }
  const auto dialog = FindMessagingDialog(endpoint, request);
  if (dialog == endpoint.messaging_dialogs.end()) return SipRespond(transaction, kNoSuchDialog);
  // The response must go out before the erase, because it refers to the dialog that the erase
  // destroys.
  SendResponse(transaction.id, &*dialog, SIP_OK);
  endpoint.messaging_dialogs.erase(dialog);
}

// Tells a CANCEL sent because another phone took the call from one sent because the caller gave
// up. A Reason of SIP;cause=200;text="Call completed elsewhere" gives true; another cause, another
// text or no Reason at all gives false.
bool IsCompletedElsewhere(const osip_message_t& cancel) {
  const auto reason = TextAfter(Header(cancel, "Reason").value_or(""), "SIP");
  return reason && LeadingNumber(TextAfter(*reason, "cause=").value_or("")) == SIP_OK &&
         StartsWithIgnoreCase(TextAfter(*reason, "text=").value_or(""), "\"Call completed elsewhere\"");
}

// A CANCEL belongs to an INVITE when the top Via of both agrees in branch, host and port. The
// dialog cannot decide it, since the INVITE may not have been answered yet.
bool Cancels(const osip_message_t& cancel, const Transaction* pending) {
  // The prefix marks branches that are unique per transaction under RFC 3261. Without it, an equal
  // branch would not prove that the two requests belong together. The null test comes first
  // because the transaction of a call may be gone.
  if (!pending || pending->type != IST || !BranchOf(cancel).starts_with("z9hG4bK")) return false;
  const auto* via = First<osip_via_t>(cancel.vias);
  const osip_via_t* invite_via = pending->osip->topvia;
  return EqualsIgnoreCase(BranchOf(cancel), BranchOf(*pending->request())) &&
         EqualsIgnoreCase(Text(via->host), Text(invite_via->host)) &&
         std::string_view{Text(via->port)} == Text(invite_via->port);
}

// Goes through the endpoint's calls and compares the CANCEL with the INVITE transaction of each.
// The first match ends the search, and only when none matches is the CANCEL answered here.
void SipRecvCancel(SipEndpoint& endpoint, Transaction& transaction, osip_message_t& request) {
  for (SipCall* call : endpoint.calls()) {
    Transaction* invite = FindTransaction(call->transaction);
    if (!Cancels(request, invite)) continue;
    // A held answer to the INVITE is dropped before the endpoint hears of the CANCEL, and the
    // endpoint is told whether there was one.
    const bool answer_held = SipDropHeldAnswer(*invite);
    return SipEndpointRecvCancel(endpoint, transaction.id, *call, IsCompletedElsewhere(request), answer_held);
  }
  SipRespond(transaction, kNoSuchDialog);
}

// An INFO within a call is taken only when it is empty. Any body gets a 415, because this handler
// reads none. The search covers more than the confirmed dialog, so an INFO can arrive before the
// call is answered.
void SipRecvInfo(SipEndpoint& endpoint, Transaction& transaction, osip_message_t& request) {
  SipCall* call = SipFindCallByAnyDialog(endpoint, request).call;
  if (!call) return SipRespond(transaction, kNoSuchDialog);
  if (!BodyOf(request).empty()) return SipRespond(transaction, SIP_UNSUPPORTED_MEDIA_TYPE);
  SendResponse(transaction.id, &call->dialog, SIP_OK);
}

// Without an active call, 200 goes to whoever asks. With one, 200 goes only to a request inside
// one of the endpoint's calls, and everybody else hears 486, as a new call would find the line
// busy.
void SipRecvOptions(SipEndpoint& endpoint, Transaction& transaction, osip_message_t& request) {
  if (!endpoint.active_call) return SipRespond(transaction, SIP_OK);
  SipCall* call = SipFindCallByDialog(endpoint, request);
  if (!call) return SipRespond(transaction, SIP_BUSY_HERE);
  SendResponse(transaction.id, &call->dialog, SIP_OK);
}

// The Event header is judged before Require, which is why the method table leaves the Require
// check to this handler: a SUBSCRIBE without an Event gets 400 even if it also requires an
// extension that we lack.
void SipRecvSubscribe(SipEndpoint& endpoint, Transaction& transaction, osip_message_t& request) {
  const std::string_view event = EventOf(request);
  if (event.empty()) return SipRespond(transaction, SIP_BAD_REQUEST);
  if (!SipCheckRequire(transaction, request)) return;
  // "dialog" must be the whole event, while "kpml" may be a part of it. The rest gets 489.
  if (!EqualsIgnoreCase(event, "dialog") && !Contains(event, "kpml"))
    return SipRespond(transaction, SIP_BAD_EVENT);
  SipEndpointRecvSubscribe(endpoint, transaction.id, request, event);
}

// Whether a header from a peer's Refer-To may go into our INVITE. Only the call that the INVITE is to take
// over; any other would let the referrer speak for us (an identity, a priority, a route).
bool IsHarmless(const SipHeader& header) {
  // A line break in the value would end the Replaces line of the written INVITE and turn what
  // follows into headers of its own, so such a value is refused as a whole instead of being cut.
  return EqualsIgnoreCase(header.name, "Replaces") && header.value.find_first_of("\r\n") == std::string::npos;
}

SipHeaders TakeEmbeddedHeaders(osip_uri_t& uri) {
  SipHeaders headers;
  for (const auto* embedded : Elements<osip_uri_header_t>(uri.url_headers)) {
    SipHeader header{Text(embedded->gname), Text(embedded->gvalue)};
    if (IsHarmless(header)) headers.push_back(std::move(header));
  }
  // This drops the refused headers too, so that they cannot travel on inside the URI. It must
  // follow the loop, which reads from the same list.
  ClearParameters(uri.url_headers);
  return headers;
}

// Whether the request comes from the registrar that the endpoint is registered with: over the connection of
// the registration, or by datagram from its address.
bool IsFromRegistrar(const SipEndpoint& endpoint, const Transaction& transaction,
                     const osip_message_t& request) {
  // Without this test, a connection id left from an earlier registration could still match.
  if (!endpoint.registered) return false;
  const SipTransport* transport = SipTransportFind(transaction.transport);
  // On a connection, its identity decides. The same comparison serves when the transport is no
  // longer found, since the id alone is enough for it. Datagrams share no connection with the
  // registration, so they go on to the address test.
  if (!transport || transport->kind != TransportKind::kUdp)
    return transaction.transport == endpoint.register_connection;
  const auto* via = First<osip_via_t>(request.vias);
  if (!via) return false;
  // By the rules of SIP, the receiver adds "received" when the packet came from another address
  // than the Via names, so it takes precedence over what the sender wrote.
  const std::string_view source = Parameter(via->via_params, "received").value_or(Text(via->host));
  // An empty registrar host must not match, or an empty source would count as the registrar.
  return !endpoint.registrar_host.empty() && EqualsIgnoreCase(source, endpoint.registrar_host);
}

// Serves two uses of REFER. A CUCM remote-control body is recognised first, because it may arrive
// outside any call and the call handed on with it may be null. An ordinary transfer needs a call,
// then a Refer-To that parses, a SIP URI and a user part within the limit, checked in this order
// with a response of its own for each.
void SipRecvRefer(SipEndpoint& endpoint, Transaction& transaction, osip_message_t& request) {
  const auto* body = First<osip_body_t>(request.bodies);
  // A body part's own content type takes precedence; the type of the whole request is used only if
  // the part has none.
  if (Config().cucm_interworking && body &&
      IsContentType(body->content_type ? body->content_type : request.content_type, kRemoteCCRequestType))
    return CUCMRemoteCCRequest(endpoint, transaction.id, BodyOf(request),
                               IsFromRegistrar(endpoint, transaction, request),
                               SipFindCallByDialog(endpoint, request));

  SipCall* call = SipFindCallByDialog(endpoint, request);
  if (!call) return SipRespond(transaction, kNoSuchDialog);
  const Address refer_to = ParseAddress(Header(request, "Refer-To", "r").value_or(""));
  if (!refer_to) return SipRespond(transaction, SIP_BAD_REQUEST);
  if (!IsSipUri(refer_to->url)) return SipRespond(transaction, SIP_NOT_ACCEPTABLE_HERE);
  if (std::string_view{UserOf(refer_to.get())}.size() > kMaxReferUser)
    return SipRespond(transaction, SIP_REQUEST_URI_TOO_LARGE);

  // The embedded headers have to be taken before the target is handed on, as this also strips them
  // from the URI. Referred-By comes from the REFER itself, so it passes although the same name
  // embedded in the URI would be dropped.
  SipHeaders headers = TakeEmbeddedHeaders(*refer_to->url);
  if (const auto referrer = Header(request, "Referred-By", "b"))
    headers.push_back({"Referred-By", std::string{*referrer}});
  SipEndpointRecvRefer(endpoint, transaction.id, *call, *refer_to, std::move(headers));
}

// Takes only text/plain, not empty and no longer than MsfMaxTextLen() allows. Each other case gets
// the same 413. An accepted message is not answered here; the endpoint receives the transaction id
// along with the text.
void SipRecvMessage(SipEndpoint& endpoint, Transaction& transaction, osip_message_t& request) {
  const std::string_view text = BodyOf(request);
  const osip_content_type_t* type = request.content_type;
  if (text.empty() || text.size() > MsfMaxTextLen() || !type ||
      !StartsWithIgnoreCase(Text(type->type), "text") || !StartsWithIgnoreCase(Text(type->subtype), "plain"))
    return SipRespond(transaction, SIP_REQUEST_ENTITY_TOO_LARGE);
  SipEndpointRecvMessage(endpoint, transaction.id, *request.from, text);
}

// The dialog that matched may be an early one and differ from the call's own. All refusals come
// before the first change, so a rejected UPDATE leaves the identity and the routes of the call as
// they were.
void SipRecvUpdate(SipEndpoint& endpoint, Transaction& transaction, osip_message_t& request) {
  const auto [call, dialog] = SipFindCallByAnyDialog(endpoint, request);
  if (!call) return SipRespond(transaction, kNoSuchDialog);
  const auto sdp = SipGetSdpBody(request, endpoint.bypass_id);
  if (!sdp) return SipRespond(transaction, SIP_UNSUPPORTED_MEDIA_TYPE);
  // An UPDATE without an asserted identity keeps the one already known.
  if (Address identity = SipGetAssertedIdentity(request)) call->asserted_identity = std::move(identity);
  osip_dialog_update_route_set_as_uas(dialog, &request);
  // SIP normally fixes the route set when the dialog is made. A Lync peer that announces this
  // extension replaces it, but only if the request brings Record-Route headers; otherwise the
  // clearing would leave the dialog without its route.
  if (Config().lync_mode && SipSupportedHas(request, "ms-dialog-route-set-update") && call->dialog &&
      osip_list_size(&request.record_routes) > 0) {
    ClearAddresses(call->dialog->route_set);
    AppendAddresses(call->dialog->route_set, request.record_routes);
  }
  SipEndpointRecvUpdate(endpoint, transaction.id, *call, *dialog, *sdp);
}

// A PRACK is compared with the INVITE only while a reliable response awaits one. If none does, it
// still gets 200 and refreshes the dialog, but the INVITE is left alone.
void SipRecvPrack(SipEndpoint& endpoint, Transaction& transaction, osip_message_t& request) {
  const auto [call, dialog] = SipFindCallByAnyDialog(endpoint, request);
  if (!call) return SipRespond(transaction, kNoSuchDialog);
  Transaction* invite = FindTransaction(call->transaction);
  const bool awaited = invite && invite->reliable;
  if (awaited && !SipPrackMatches(*invite, Header(request, "RAck").value_or("")))
    return SipRespond(transaction, kNoSuchDialog);
  osip_dialog_update_route_set_as_uas(dialog, &request);
  SendResponse(transaction.id, &call->dialog, SIP_OK);
  // The peer's PRACK has its 200 before the INVITE transaction learns that its reliable response
  // has arrived.
  if (awaited) SipReliableAcknowledged(*invite, call->dialog);
}

// One row per method that can be answered. A new method needs a row, or SipRecvRequest refuses it
// with 501. False in the last field has two meanings: SUBSCRIBE checks Require itself, later,
// while BYE, CANCEL and INFO go ahead whatever it says. ACK has no row because it gets no response
// and comes in through SipRecvAck.
struct Method {
  std::string_view name;
  void (*handler)(SipEndpoint&, Transaction&, osip_message_t&);
  bool require_first;  // the Require header is checked before the handler runs
};

// clang-format off
constexpr Method kMethods[] = {
    {"INVITE",    SipRecvInvite,    true},
    {"BYE",       SipRecvBye,       false},
    {"CANCEL",    SipRecvCancel,    false},
    {"INFO",      SipRecvInfo,      false},
    {"OPTIONS",   SipRecvOptions,   true},
    {"SUBSCRIBE", SipRecvSubscribe, false},
    {"NOTIFY",    SipRecvNotify,    true},
    {"REFER",     SipRecvRefer,     true},
    {"MESSAGE",   SipRecvMessage,   true},
    {"UPDATE",    SipRecvUpdate,    true},
    {"PRACK",     SipRecvPrack,     true},
};
// clang-format on

}  // namespace

// Tests go from the general to the particular: an unknown method gets 501 even for an unknown
// user, then the endpoint is looked up, then Require is checked if the row says so. Names are
// compared exactly, as SIP methods are case-sensitive.
void SipRecvRequest(Transaction& transaction, osip_message_t& request) {
  const Method* method = std::find_if(std::begin(kMethods), std::end(kMethods),
                                      [&](const Method& row) { return row.name == MethodOf(request); });
  if (method == std::end(kMethods)) return SipRespond(transaction, SIP_NOT_IMPLEMENTED);
  SipEndpoint* endpoint = SipFindEndpointOfTransaction(transaction);
  if (!endpoint) {
    // An OPTIONS whose URI names no user asks about the server, not about a phone, so it succeeds
    // without an endpoint. With a user it gets 404 like the other methods.
    const bool pings_the_server = method->name == "OPTIONS" && !request.req_uri->username;
    return SipRespond(transaction, pings_the_server ? SIP_OK : SIP_NOT_FOUND);
  }
  // If the check fails, it has sent the 420 already, and nothing more may be sent here.
  if (!method->require_first || SipCheckRequire(transaction, request))
    method->handler(*endpoint, transaction, request);
}

// An ACK is never answered, so one that fits nothing is only logged. Calls are tried before
// messaging dialogs, as for BYE.
void SipRecvAck(const osip_message_t& request) {
  if (SipAckReleasesBye(request)) return;  // of a call that has hung up meanwhile
  SipEndpoint* endpoint = SipFindEndpointOfRequest(request);
  if (!endpoint) return SipLogMessage(&request, kLogNotice, "ACK received for unknown endpoint");
  if (SipCall* call = SipFindCallByDialog(*endpoint, request)) {
    // The 2xx is repeated until its ACK comes, so the repeats stop first, and then the endpoint
    // goes on with the call.
    SipStopRetransmissions(*call->dialog, request);
    // When our 2xx carried the offer, the answer arrives in the ACK. Without a body the endpoint
    // gets an empty text.
    return SipEndpointRecvInviteAck(*endpoint, *call,
                                    SipGetSdpBody(request, endpoint->bypass_id).value_or(""));
  }
  const auto dialog = FindMessagingDialog(*endpoint, request);
  if (dialog == endpoint->messaging_dialogs.end())
    return SipLogMessage(&request, kLogNotice, "ACK received for unknown call");
  SipStopRetransmissions(**dialog, request);
}

}  // namespace sip
