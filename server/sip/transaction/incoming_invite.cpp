// A received INVITE: a new call, a change to one, its replacement, a conference invitation or an instant
// message.
#include "lib/qsf/text.h"
#include "server/sip/config.h"
#include "server/sip/transaction/handlers.h"
#include "server/sip/transaction/headers.h"
#include "server/sip/transaction/responses.h"
#include "server/sipcall/call/events.h"

namespace sip {
namespace {

// What follows the first 200 characters of a Replaces header is not looked at.
constexpr size_t kMaxReplacesLength = 200;

// The entries of an Alert-Info or Call-Info header, in lower case.
std::vector<std::string> InfoEntries(const osip_message_t& request, std::string_view name) {
  std::vector<std::string> entries;
  for (const std::string_view value : HeaderValues(request, name)) {
    // Repeated headers and comma lists end up in one flat list. As the entries are in lower case,
    // the texts they are compared with must be too.
    for (const std::string_view entry : Split(value, ',')) entries.push_back(ToLower(Trim(entry)));
  }
  return entries;
}

// Every kind of exchange has its own way to say these two things.
bool AsksForInternalRing(const osip_message_t& request) {
  for (const std::string& entry : InfoEntries(request, "alert-info")) {
    // The part before the parameters: "<internal>;x=1" gives "<internal>". Without a ';', find
    // returns npos and the whole entry is taken.
    const std::string_view uri = Trim(std::string_view{entry}.substr(0, entry.find(';')));
    if (uri == "<internal>" || uri == "internal" || uri == "<file://bellcore-dr1/>" ||
        Contains(entry, "alert-internal") ||
        Contains(TextAfter(entry, "urn:alert:").value_or(""), "internal"))
      return true;
  }
  return false;
}

bool AsksForAutoAnswer(const osip_message_t& request) {
  for (const std::string& entry : InfoEntries(request, "alert-info")) {
    // The bare words must be the whole entry, while the "info=" forms may stand anywhere in it.
    if (entry == "auto answer" || entry == "ring answer" || entry == "intercom" ||
        Contains(entry, "info=alert-autoanswer") || Contains(entry, "info=ringanswer") ||
        Contains(entry, "info=intercom"))
      return true;
  }
  for (const std::string& entry : InfoEntries(request, "call-info")) {
    // The whole entry is compared, so a delay such as "answer-after=5" does not ask for auto
    // answer.
    if (entry == "=\\;answer-after=0" || entry == ";answer-after=0") return true;
  }
  return EqualsIgnoreCase(Header(request, "Answer-Mode").value_or(""), "Auto");
}

void ReadLyncOrigin(const osip_message_t& request, IncomingInvite& invite) {
  const std::string_view location = Header(request, "ms-endpoint-location-data").value_or("");
  // These tests just ask whether the text occurs. A missing header leaves the defaults, and if
  // both values occurred the later test would win.
  if (TextAfter(location, "ms-media-location-type=Internet")) invite.location = MediaLocation::kInternet;
  if (TextAfter(location, "ms-media-location-type=Intranet")) invite.location = MediaLocation::kIntranet;
  const std::string_view trust = Header(request, "ms-edge-proxy-message-trust").value_or("");
  if (TextAfter(trust, "ms-source-network=federation")) invite.federation = Federation::kFederation;
  if (TextAfter(trust, "ms-source-network=publiccloud")) invite.federation = Federation::kPublicCloud;
}

void ReadDiversion(const SipEndpoint& endpoint, const osip_message_t& request, IncomingInvite& invite) {
  invite.private_line = Contains(Header(request, "History-Info").value_or(""), "ms-line-type=private");
  // Overrides the internal ring that ReadInvite may have set, which is why ReadDiversion runs
  // after that.
  if (invite.private_line) invite.alert_kind = kAlertPrivateLine;

  const auto header = Header(request, "History-Info", "Diversion");
  Address party = header ? ParseAddress(*header) : nullptr;
  if (!party) return;
  // A diversion from the endpoint's own address tells the user nothing, so it is dropped.
  if (EqualsIgnoreCase(UserOf(party.get()), SipEndpointGetUserName(endpoint)) &&
      EqualsIgnoreCase(HostOf(party.get()), SipEndpointGetDomain(endpoint)))
    return;
  // Leaves the bare address. `party` was parsed from the header text, so the request itself stays
  // as it was.
  ClearParameters(party->url->url_params);
  ClearParameters(party->url->url_headers);
  ClearParameters(party->gen_params);
  invite.diverted_from = std::move(party);
}

IncomingInvite ReadInvite(const SipEndpoint& endpoint, const Transaction& transaction, std::string sdp) {
  const osip_message_t& request = *transaction.request();
  IncomingInvite invite;
  invite.transaction = transaction.id;
  invite.from = Clone(request.from);
  invite.sdp = std::move(sdp);
  invite.asserted_identity = SipGetAssertedIdentity(request);
  invite.peer_100rel = SipSupportedHas(request, "100rel");
  if (AsksForInternalRing(request)) invite.alert_kind = kAlertInternal;
  if (AsksForAutoAnswer(request)) invite.auto_answer_kind = kAutoAnswer;
  ReadLyncOrigin(request, invite);
  ReadDiversion(endpoint, request, invite);
  return invite;
}

// The same INVITE, come a second way.
bool IsMerged(const SipEndpoint& endpoint, const osip_message_t& request) {
  for (const SipCall* call : endpoint.calls()) {
    const Transaction* pending = FindTransaction(call->transaction);
    const osip_message_t* other = pending ? pending->request() : nullptr;
    // RFC 3261 calls a request merged when From tag, Call-ID and CSeq equal those of one still in
    // progress, as when a proxy forks it and both branches end here. osip_cseq_match returns 0 for
    // equal.
    if (other && TagOf(other->from) == TagOf(request.from) && CallIdOf(*other) == CallIdOf(request) &&
        osip_cseq_match(other->cseq, request.cseq) == 0)
      return true;
  }
  return false;
}

bool IsFromActivePeer(const SipEndpoint& endpoint, const osip_message_t& request) {
  // No active call, or one without a dialog, means no active peer.
  const osip_dialog_t* dialog = endpoint.active_call ? endpoint.active_call->dialog.get() : nullptr;
  return dialog &&
         EqualsIgnoreCase(UriOf(dialog->remote_contact_uri), UriOf(First<osip_contact_t>(request.contacts)));
}

// The views point into the text of the header, so this must not outlive the request.
struct Replaces {
  std::string_view call_id;
  std::string_view to_tag;
  std::string_view from_tag;
  bool early_only = false;
};

Replaces ParseReplaces(std::string_view value) {
  // The Call-ID is what stands before the first ';'. "abc@h;to-tag=1;from-tag=2" gives "abc@h",
  // "1" and "2".
  Replaces replaces{.call_id = Trim(value.substr(0, value.find(';')))};
  for (const std::string_view untrimmed : Split(value, ';')) {
    const std::string_view field = Trim(untrimmed);
    // TextAfter surely finds the "=", as the prefix just matched contains it. A tag that is
    // missing stays empty, and OnInitialInvite refuses that.
    if (StartsWithIgnoreCase(field, "to-tag=")) replaces.to_tag = *TextAfter(field, "=");
    if (StartsWithIgnoreCase(field, "from-tag=")) replaces.from_tag = *TextAfter(field, "=");
    if (StartsWithIgnoreCase(field, "early-only")) replaces.early_only = true;
  }
  return replaces;
}

// RFC 3891 names the tags from the side of whoever receives the header: to-tag is our local one
// and from-tag the peer's, whichever side began the call.
bool SipDialogMatchesReplaces(const osip_dialog_t* dialog, const Replaces& replaces) {
  return dialog && EqualsIgnoreCase(Text(dialog->call_id), replaces.call_id) &&
         EqualsIgnoreCase(Text(dialog->local_tag), replaces.to_tag) &&
         EqualsIgnoreCase(Text(dialog->remote_tag), replaces.from_tag);
}

CallAndDialog FindReplaced(const SipEndpoint& endpoint, const Replaces& replaces) {
  for (SipCall* call : endpoint.calls()) {
    if (SipDialogMatchesReplaces(call->dialog.get(), replaces)) return {call, call->dialog.get()};
    for (const SipEarlyDialog& early : call->early_dialogs) {
      if (SipDialogMatchesReplaces(early.dialog.get(), replaces)) return {call, early.dialog.get()};
    }
  }
  return {};
}

// Without `sdp` it is a conference invitation.
void OnInitialInvite(SipEndpoint& endpoint, Transaction& transaction, const std::optional<std::string>& sdp) {
  const osip_message_t& request = *transaction.request();
  SipCall* replaced = nullptr;
  if (const auto header = Header(request, "Replaces")) {
    const Replaces replaces = ParseReplaces(header->substr(0, kMaxReplacesLength));
    // All three parts are needed to name a dialog; with an empty one, a dialog that lacks that tag
    // could match.
    if (replaces.call_id.empty() || replaces.to_tag.empty() || replaces.from_tag.empty())
      return SipRespond(transaction, SIP_BAD_REQUEST);
    const auto [call, dialog] = FindReplaced(endpoint, replaces);
    if (!call) return SipRespond(transaction, SIP_CALL_TRANSACTION_DOES_NOT_EXIST);
    // With "early-only" the sender wants to pick up a call that still rings; one already answered
    // must not be taken away, hence 486.
    if (replaces.early_only && dialog->state != DIALOG_EARLY) return SipRespond(transaction, SIP_BUSY_HERE);
    replaced = call;
  }
  // A replaced call has been looked up by now, so a bad Replaces is refused for conference
  // invitations too.
  if (!sdp) {
    // The last argument tells that the invitation belongs to a present call: it replaces one, or
    // its Contact is that of the active call's peer.
    return SipEndpointRecvAppInvite(endpoint, transaction.id, *request.from, BodyOf(request),
                                    replaced || IsFromActivePeer(endpoint, request));
  }
  IncomingInvite invite = ReadInvite(endpoint, transaction, *sdp);
  if (replaced) return SipEndpointRecvInviteReplaces(endpoint, *replaced, invite);
  SipEndpointRecvInviteNew(endpoint, invite);
}

}  // namespace

void SipRecvInvite(SipEndpoint& endpoint, Transaction& transaction, osip_message_t& request) {
  // The Contact and tags are needed for the dialog that this INVITE sets up or belongs to, so they
  // are checked before anything else.
  if (!SipHasDialogParameters(request)) return SipRespond(transaction, SIP_BAD_REQUEST);
  const auto text_format = Header(request, "ms-text-format");
  // The header makes the INVITE an instant message if both settings are on; otherwise it is
  // ignored and the INVITE is handled as a call.
  if (text_format && Config().messaging_in_dialog && Config().messaging_use_invite_header) {
    if (text_format->empty()) return SipRespond(transaction, SIP_BAD_REQUEST);
    return SipEndpointRecvInviteMessage(endpoint, transaction.id, *request.from, *text_format);
  }

  // An INVITE without a body gives an empty string, not nullopt, and goes on as a call without an
  // offer.
  const auto sdp = SipGetSdpBody(request, endpoint.bypass_id);
  if (!sdp && !IsContentType(request.content_type, "application/ms-conf-invite+xml"))
    return SipRespond(transaction, SIP_UNSUPPORTED_MEDIA_TYPE);
  // From here on, a missing `sdp` means a conference invitation that has a body.
  if (!sdp && BodyOf(request).empty()) return SipRespond(transaction, SIP_BAD_REQUEST);

  // Looked up before the To tag and the merge test, both of which concern an INVITE that fits no
  // dialog of ours.
  if (const auto [call, dialog] = SipFindCallByAnyDialog(endpoint, request); call) {
    osip_dialog_update_route_set_as_uas(dialog, &request);
    SipUpdateOtherParty(*call, request);
    call->peer_100rel = SipSupportedHas(request, "100rel");
    // A conference invitation has no meaning inside a call that already exists.
    if (!sdp) return SipRespond(transaction, SIP_INTERNAL_SERVER_ERROR);
    return SipEndpointRecvInviteUpdate(endpoint, *call, transaction.id, *sdp);
  }
  // A To tag claims a dialog that we do not have, such as one of a call that has ended. What gets
  // past this line is a first INVITE.
  if (!TagOf(request.to).empty()) return SipRespond(transaction, SIP_CALL_TRANSACTION_DOES_NOT_EXIST);
  if (IsMerged(endpoint, request)) return SipRespond(transaction, SIP_LOOP_DETECTED);
  // `sdp` is passed on as an optional, since its absence is what marks the conference invitation.
  OnInitialInvite(endpoint, transaction, sdp);
}

}  // namespace sip
