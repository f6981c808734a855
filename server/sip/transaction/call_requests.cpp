// The requests of a call.
#include "lib/qsf/log.h"
#include "lib/qsf/text.h"
#include "server/sip/config.h"
#include "server/sip/transaction/headers.h"
#include "server/sip/transaction/requests.h"
#include "server/sip/transaction/responses.h"
#include "server/sip/transport/send.h"
#include "server/sipcall/call/call.h"

namespace sip {
namespace {

constexpr char kSource[] = "transaction.c";

// Fills in the endpoint's domain for an address that names only a user. A URI that oSIP keeps
// whole in its string field has no host either, and must stay as it is. The caller's own address
// is changed, not a copy.
void CompleteHost(osip_from_t& address, const SipEndpoint& endpoint) {
  osip_uri_t* uri = address.url;
  if (uri && !uri->host && !uri->string) SetText(uri->host, SipEndpointGetDomain(endpoint));
}

// To the other party, inside the call's dialog once it has one.
Message RequestToOtherParty(SipCall& call, const char* method) {
  // The null result means that nothing was built, so each caller has to test it before it touches
  // the request.
  if (!call.other_party) {
    LogTriggerDump("Failed to send %s - no other party supplied", method);
    return nullptr;
  }
  CompleteHost(*call.other_party, *call.endpoint);
  return SipBuildRequest(*call.endpoint, method, call.other_party.get(), call.dialog.get(), Contact::kWith);
}

// For requests that make sense only inside a dialog: unlike RequestToOtherParty, it has no address
// to fall back on and gives null without one.
Message RequestInDialog(SipEndpoint& endpoint, osip_dialog_t* dialog, const char* method, Contact contact) {
  if (dialog) return SipBuildRequest(endpoint, method, nullptr, dialog, contact);
  LogTriggerDump("Failed to send %s - No dialog defined", method);
  return nullptr;
}

void SetBodyParts(osip_message_t& request, const std::vector<SipBody>& parts) {
  if (parts.empty()) return;
  // A single part becomes the body itself, and only its type and content are used: the part's own
  // headers go out only in a multipart body.
  if (parts.size() == 1) return SetBody(request, parts[0].content_type, parts[0].content);
  // The new Call-ID serves as a boundary because it is a fresh string for each request.
  osip_message_set_content_type(&request, ("multipart/mixed;boundary=" + SipNewCallId()).c_str());
  for (const SipBody& part : parts) {
    osip_body_t* body = nullptr;
    osip_body_init(&body);
    osip_body_parse(body, part.content.data(), part.content.size());
    osip_body_set_contenttype(body, part.content_type.c_str());
    for (const SipHeader& header : part.headers)
      osip_body_set_header(body, header.name.c_str(), header.value.c_str());
    // The message owns the body from here on. Position -1 appends, so the parts keep their order
    // and the SDP stays first.
    osip_list_add(&request.bodies, body, -1);
  }
}

// Only appends to both lists; SendInviteOffer relies on this, as it fills in the first part
// afterwards.
void AddLyncOfferParts(const SipCall& call, SipHeaders& headers, std::vector<SipBody>& parts) {
  const MediaLocation location = call.local_media.location;
  headers.push_back(
      {"ms-endpoint-location-data",
       Format("NetworkScope;ms-media-location-type=%s", location == MediaLocation::kInternet   ? "Internet"
                                                        : location == MediaLocation::kIntranet ? "Intranet"
                                                                                               : "Unknown")});
  if (!Config().lync_culture.empty()) headers.push_back({"Accept-Language", Config().lync_culture});
  if (!call.emergency) return;
  headers.push_back({"Priority", "Emergency"});
  // An emergency call without a known location still has its Priority header, but no Geolocation
  // that would point to a part that is not there.
  if (call.endpoint->emergency_location.empty()) return;

  const std::string aor = SipEndpointGetAor(*call.endpoint);
  // The cid must equal the Content-ID of the part added below, as that is how the receiver finds
  // the location in the body.
  headers.push_back({"Geolocation", Format("<cid:%s>;inserted-by=\"%s\"", aor.c_str(), aor.c_str())});
  parts.push_back({"application/pidf+xml",
                   "<?xml version=\"1.0\" encoding=\"utf-8\"?>" + call.endpoint->emergency_location,
                   {{"Content-Disposition", "render; handling=optional"},
                    {"Content-Transfer-Encoding", "quoted-printable"},
                    {"Content-ID", aor}}});
}

// A server matches a CANCEL to its INVITE by the copied fields, so they come from the INVITE as it
// was sent and not from the call. Only the method in CSeq differs: "2 INVITE" is cancelled by "2
// CANCEL". The release() calls hand the clones over to the new message, which frees them.
Message BuildCancel(const osip_message_t& invite) {
  Message cancel = SipNewMessage();
  SetText(cancel->sip_method, "CANCEL");
  cancel->req_uri = Clone(invite.req_uri).release();
  cancel->from = Clone(invite.from).release();
  cancel->to = Clone(invite.to).release();
  osip_call_id_clone(invite.call_id, &cancel->call_id);
  SipSetCSeq(*cancel, invite.cseq->number, "CANCEL");
  CopyVias(invite, *cancel);
  // The same routes lead the CANCEL through the same proxies as the INVITE.
  AppendAddresses(cancel->routes, invite.routes);
  return cancel;
}

std::string ReferredBy(const SipCall& call) {
  const SipEndpoint& endpoint = *call.endpoint;
  std::string value =
      Quoted(SipEndpointGetDisplayName(endpoint)) + " <" + UriOf(SipEndpointNewFrom(endpoint).get()) + '>';
  if (!Config().lync_mode) return value;
  const osip_from_t* asserted = call.asserted_identity.get();
  // The asserted identity counts only when it is a SIP URI; otherwise the remote address of the
  // dialog stands in. The dialog must exist here, which SendRefer has made sure of by building its
  // request first.
  const osip_from_t* referee = asserted && IsSipUri(asserted->url) ? asserted : call.dialog->remote_uri;
  return value + ";ms-referee-uri=" + Quoted(UriOf(referee));
}

}  // namespace

// Without another party it returns kNoTransaction and leaves call.transaction as it was.
TransactionId SendInvite(SipCall& call, const SipHeaders& headers, const std::vector<SipBody>& parts) {
  Message request = RequestToOtherParty(call, "INVITE");
  if (!request) return kNoTransaction;
  for (const SipHeader& header : headers) {
    AddHeader(*request, header.name, header.value);
    if (header.name == "Geolocation") AddHeader(*request, "Supported", "Geolocation");
  }
  SipAddIdentity(*call.endpoint, *request);
  SetBodyParts(*request, parts);
  // SendAck, SendBye and CancelInvite find the INVITE again through this id.
  return call.transaction = SipCreateTransaction(*call.endpoint, std::move(request));
}

void SendInviteOffer(SipCall& call, bool hold, bool music, SipHeaders headers) {
  const SipConfig& config = Config();
  const bool send_only = !config.lync_mode && config.media.sdp_hold_attribute_sendonly;
  // A hold is offered as inactive unless the configuration asks for sendonly, which Lync mode
  // overrules.
  const MediaDirection direction = !hold       ? MediaDirection::kSendRecv
                                   : send_only ? MediaDirection::kSendOnly
                                               : MediaDirection::kInactive;
  SipMediaDescription& local = call.local_media;
  // The first part is reserved for the SDP. Its content is filled in below, once the direction is
  // settled.
  std::vector<SipBody> parts{{kSdpType}};
  // This compares with the direction of the previous offer, so it has to come before
  // local.direction is overwritten.
  if (config.cucm_interworking && direction != local.direction)
    headers.push_back({"Call-Info", hold ? "<urn:x-cisco-remotecc:hold>" : "<urn:x-cisco-remotecc:resume>"});
  if (config.lync_mode) AddLyncOfferParts(call, headers, parts);

  // Keeps the direction and the music setting from before this offer; after the next two
  // assignments they would be lost.
  call.agreed = {local.direction, local.music_on_hold};
  local.music_on_hold = hold && music && config.music_on_hold;
  // Music has to reach the held party, so it turns even an inactive hold into sendonly. With hold,
  // music and the music setting on but the sendonly setting off, direction is kInactive and
  // local.direction becomes kSendOnly.
  local.direction = local.music_on_hold ? MediaDirection::kSendOnly : direction;
  parts.front().content = CreateSdpOffer(local, call.remote_media, *call.endpoint);
  call.sdp_state = SdpState::kOfferSent;
  SendInvite(call, headers, parts);
  SipEndpointNotifyDialogState(*call.endpoint);
}

void SendAck(SipCall& call) {
  if (const Transaction* invite = FindTransaction(call.transaction)) {
    // The ACK takes its number from the INVITE's transaction, so it can be sent only while that is
    // still in the table.
    SipSendAckForDialog(*call.endpoint, call.dialog.get(), *invite->osip->cseq);
  } else {
    LogMessage(kLogWarning, "%s unknown Transaction", __func__);
  }
  SipEndpointNotifyDialogState(*call.endpoint);
}

void SipSendAckForDialog(SipEndpoint& endpoint, osip_dialog_t* dialog, const osip_cseq_t& cseq) {
  const Message ack = RequestInDialog(endpoint, dialog, "ACK", Contact::kWithout);
  if (!ack) return;
  // An ACK repeats the number of the INVITE that it confirms, whatever number the builder gave it:
  // an INVITE with CSeq 3 gets "3 ACK".
  SetText(ack->cseq->number, Text(cseq.number));
  // No response ever comes to an ACK, so it gets no transaction.
  SipSendStateless(*ack, endpoint.user_id);
}

void SendBye(SipCall& call) {
  // An answer that still waits for its PRACK has not reached the caller, whose INVITE is refused instead.
  if (Transaction* invite = FindTransaction(call.transaction); invite && SipDropHeldAnswer(*invite)) {
    // The final response ends the INVITE, so no BYE follows.
    SendResponse(invite->id, &call.dialog, SIP_BUSY_HERE);
    SipCallSetState(call, SipCallState::Terminated, kSource);
    return SipEndpointNotifyDialogState(*call.endpoint);
  }
  Message request = RequestInDialog(*call.endpoint, call.dialog.get(), "BYE", Contact::kWithout);
  if (!request) return;
  // What comes back is to be sent now. A null result means that the BYE was kept back for the ACK;
  // the call counts as terminated in both cases.
  if (request = SipHoldByeUntilAck(call.dialog.get(), std::move(request)); request)
    SipCreateTransaction(*call.endpoint, std::move(request));
  SipCallSetState(call, SipCallState::Terminated, kSource);
  SipEndpointNotifyDialogState(*call.endpoint);
}

void SipSendCancel(const SipEndpoint& endpoint, const Transaction& invite) {
  // With the targets of the INVITE, the CANCEL goes to where the INVITE went.
  SipCreateTransaction(endpoint, BuildCancel(*invite.request()), invite.targets);
}

void CancelInvite(SipCall& call) {
  const Transaction* invite = FindTransaction(call.transaction);
  // Only a client INVITE transaction (ICT) that has not ended can be cancelled; call.transaction
  // may also hold the id of another kind, such as an UPDATE.
  if (!invite || invite->type != ICT || invite->state() == ICT_TERMINATED)
    return LogMessage(kLogDebug, "%s Transaction deleted or completed", __func__);
  // SIP allows a CANCEL only after a first response to the INVITE. Before that the INVITE is
  // abandoned instead, and the call ends here at once either way.
  if (invite->last_response()) {
    SipSendCancel(*call.endpoint, *invite);
  } else {
    SipAbandonInvite(invite->id);
  }
  SipCallSetState(call, SipCallState::Terminated, kSource);
  SipEndpointNotifyDialogState(*call.endpoint);
}

void SendUpdate(SipCall& call) {
  Message request = RequestToOtherParty(call, "UPDATE");
  if (!request) return;
  SipAddIdentity(*call.endpoint, *request);
  // Takes the place of the INVITE's id in the call, while REFER, BYE and INFO leave that id alone.
  call.transaction = SipCreateTransaction(*call.endpoint, std::move(request));
}

void SendRefer(SipCall& call, osip_from_t& target, const SipCall* replaced) {
  Message request = RequestInDialog(*call.endpoint, call.dialog.get(), "REFER", Contact::kWith);
  if (!request) return;
  CompleteHost(target, *call.endpoint);
  // A copy, so that the Replaces header added below does not end up in the caller's target.
  const Uri refer_to = Clone(target.url);
  if (const osip_dialog_t* dialog = replaced ? replaced->dialog.get() : nullptr; dialog && refer_to) {
    // The tags are named as the remote party's peer will use them: our remote tag is the to-tag
    // and our local tag the from-tag. Call-ID "abc", remote tag "r" and local tag "l" give
    // "abc;to-tag=r;from-tag=l".
    AddParameter(refer_to->url_headers, "Replaces",
                 Format("%s;to-tag=%s;from-tag=%s", Text(dialog->call_id), Text(dialog->remote_tag),
                        Text(dialog->local_tag)));
  }
  // The angle brackets keep the headers and parameters inside the URI from being read as those of
  // Refer-To.
  AddHeader(*request, "Refer-To", '<' + ToString(refer_to.get()) + '>');
  AddHeader(*request, "Referred-By", ReferredBy(call));
  SipAddIdentity(*call.endpoint, *request);
  SipCreateTransaction(*call.endpoint, std::move(request));
}

void SendReferNotify(SipCall& call, int code) {
  if (!call.dialog) return LogTriggerDump("Failed to send NOTIFY - No dialog defined");
  // The code is the progress of the referred call. A provisional one such as 180 keeps the
  // subscription active; any from 200 on, success or failure, ends it.
  SendNotify(*call.endpoint, *call.dialog, "refer",
             code < SIP_OK ? "active;expires=60" : "terminated;reason=noresource",
             {"message/sipfrag", Format("SIP/2.0 %d %s\r\n", code, std::string{ReasonPhrase(code)}.c_str())});
}

void SendInfoDtmf(SipCall& call, char digit, std::chrono::milliseconds duration) {
  osip_dialog_t* dialog = call.dialog.get();
  // Before the call is answered, the digit goes into the first of its early dialogs.
  if (!dialog && !call.early_dialogs.empty()) dialog = call.early_dialogs.front().dialog.get();
  if (!dialog) {
    return LogMessage(kLogDebug, "%s could not send DTMF via SIP INFO - no dialog",
                      SipEndpointGetUserName(*call.endpoint).c_str());
  }
  Message request = SipBuildRequest(*call.endpoint, "INFO", nullptr, dialog, Contact::kWithout);
  // The digit 5 held for 160 ms gives the lines "Signal=5" and "Duration=160".
  SetBody(*request, "application/dtmf-relay",
          Format("Signal=%c\r\nDuration=%u\r\n", digit, static_cast<unsigned>(duration.count())));
  SipCreateTransaction(*call.endpoint, std::move(request));
}

}  // namespace sip
