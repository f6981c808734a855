// The responses to our INVITEs: early dialogs and PRACK, the 2xx of each fork, and failures.
#include <algorithm>

#include "lib/qsf/log.h"
#include "lib/qsf/text.h"
#include "server/sip/config.h"
#include "server/sip/transaction/handlers.h"
#include "server/sip/transaction/headers.h"
#include "server/sip/transaction/requests.h"
#include "server/sip/transport/send.h"
#include "server/sipcall/call/events.h"
#include "server/sipcall/lync/lync.h"

namespace sip {
namespace {

// Leads to RecoverFlow, which acts only in Lync mode and on a call with a dialog; otherwise it is
// reported like any other failure.
constexpr int kFlowFailed = 430;
constexpr int kInsufficientBandwidthWarning = 371;

// Null when the endpoint is gone as well as when only the call is. SipRecvInvite2xx looks both up
// itself, because it has to tell these cases apart.
SipCall* CallOf(const Transaction& transaction) {
  const SipEndpoint* endpoint = SipFindEndpointOfTransaction(transaction);
  return endpoint ? SipFindCallOfTransaction(*endpoint, transaction) : nullptr;
}

// A given-up INVITE that lingers only for a late answer keeps no oSIP state; it is always an initial one.
bool IsInitial(const Transaction& invite) { return !invite.osip || TagOf(invite.osip->to).empty(); }

// The result points into the call's list and is void once ConfirmDialog clears it.
SipEarlyDialog* FindEarlyDialog(SipCall& call, const osip_message_t& response) {
  for (SipEarlyDialog& early : call.early_dialogs) {
    if (MatchesAsUac(early.dialog.get(), response)) return &early;
  }
  return nullptr;
}

// Each fork that rings has a To tag of its own and so gets its own early dialog; later responses
// of the same fork only refresh it. Null if the response cannot make a dialog, for example a 180
// without a To tag.
SipEarlyDialog* UpdateEarlyDialog(SipCall& call, osip_message_t& response) {
  if (SipEarlyDialog* early = FindEarlyDialog(call, response)) {
    osip_dialog_update_route_set_as_uac(early->dialog.get(), &response);
    return early;
  }
  if (!SipHasDialogParameters(response)) return nullptr;
  // Built before the list grows, so that a failure leaves no entry without a dialog and uses up no
  // fork index.
  Dialog dialog = NewDialogAsUac(response);
  if (!dialog) {
    SipLogMessage(&response, kLogError, "Could not establish early dialog");
    return nullptr;
  }
  SipEarlyDialog& early = call.early_dialogs.emplace_back();
  early.dialog = std::move(dialog);
  // Counted after the entry was added: the first fork gets 0, the second 1. ConfirmDialog makes it
  // the connection id if this fork answers.
  early.fork_index = call.early_dialogs.size() - 1;
  return &early;
}

// Sends a PRACK for a provisional response that requires 100rel, once for each rising RSeq. With
// last_rseq at 5, a repeat with 5 is passed over and 6 is acknowledged.
void AcknowledgeReliable(SipCall& call, SipEarlyDialog& early, const osip_message_t& response) {
  const auto required = HeaderValues(response, "require");
  const auto rseq = static_cast<uint32_t>(LeadingNumber(Header(response, "RSeq").value_or("")));
  const auto is_100rel = [](std::string_view option) { return EqualsIgnoreCase(option, "100rel"); };
  if (std::none_of(required.begin(), required.end(), is_100rel) || rseq <= early.last_rseq) return;
  // Kept per early dialog, since each fork numbers its responses by itself.
  early.last_rseq = rseq;

  // Within an established call it is that dialog which counts the requests.
  osip_dialog_t* dialog = call.dialog ? call.dialog.get() : early.dialog.get();
  Message prack = SipBuildRequest(*call.endpoint, "PRACK", nullptr, dialog, Contact::kWith);
  // RAck names the response by its RSeq and the INVITE by CSeq: RSeq 7 for an INVITE with CSeq 3
  // gives "7 3 INVITE".
  AddHeader(*prack, "RAck", Format("%u %s %s", rseq, response.cseq->number, response.cseq->method));
  SipCreateTransaction(*call.endpoint, std::move(prack));
}

// The call follows the fork that has answered.
bool ConfirmDialog(SipCall& call, osip_message_t& response) {
  // Three cases: the answer to a re-INVITE refreshes the dialog that the call has, a fork that
  // rang hands over its early dialog, and a fork not heard of before gets a new one. The result is
  // false only when no dialog could be made.
  if (call.dialog) {
    osip_dialog_update_route_set_as_uac(call.dialog.get(), &response);
  } else if (SipEarlyDialog* early = FindEarlyDialog(call, response)) {
    // Moved, not built again from the 2xx, so that the CSeq used up by PRACK requests carries over
    // to the confirmed dialog.
    call.dialog = std::move(early->dialog);
    call.connection_id = early->fork_index;
    call.remote_media = std::move(early->remote_media);
    osip_dialog_update_route_set_as_uac(call.dialog.get(), &response);
  } else if (SipHasDialogParameters(response)) {
    call.dialog = NewDialogAsUac(response);
    // The next free index: after early forks 0 and 1 it is 2. It must be read before the list is
    // cleared, or the new fork would share 0 with the first one.
    call.connection_id = call.early_dialogs.size();
  }
  // The other forks are forgotten here. Should one of them answer later, SipRecvInvite2xxAgain
  // finds no matching dialog and hangs up on it.
  call.early_dialogs.clear();
  return call.dialog != nullptr;
}

// Somebody has answered a call that nobody here wants any more, perhaps for a user that has since been
// deleted. Each repeat of the 2xx gets its ACK, but the dialog is ended once.
void AcknowledgeAndHangUp(SipEndpoint* endpoint, Transaction& invite, const osip_message_t& response) {
  // A dialog for this function only, gone when it returns. Without dialog parameters there is
  // nobody to address, so neither ACK nor BYE goes out.
  const Dialog dialog = SipHasDialogParameters(response) ? NewDialogAsUac(response) : nullptr;
  if (!dialog) return;
  const osip_dialog_t* early = endpoint ? SipFindDialogAsUac(*endpoint, response) : nullptr;
  // The fresh dialog knows only the INVITE's number. After INVITE 1 and PRACK 2 it must count on
  // from 2, or the peer would refuse the BYE as out of order.
  if (early) dialog->local_cseq = early->local_cseq;  // it may have sent PRACK
  if (endpoint) {
    SipSendAckForDialog(*endpoint, dialog.get(), *response.cseq);
  } else {
    const Message ack = SipBuildOwnerlessRequest("ACK", *dialog);
    // The ACK of a 2xx repeats the number of its INVITE and does not take the next one.
    SetText(ack->cseq->number, Text(response.cseq->number));
    SipSendStateless(*ack, 0);
  }
  const std::string tag{TagOf(response.to)};
  // A repeated 2xx brings the same To tag and stops here after its ACK. So does the answer to a
  // re-INVITE, whose dialog is older than this transaction.
  if (!IsInitial(invite) || std::ranges::find(invite.ended_forks, tag) != invite.ended_forks.end()) return;
  invite.ended_forks.push_back(tag);
  if (endpoint)
    SipCreateTransaction(*endpoint,
                         SipBuildRequest(*endpoint, "BYE", nullptr, dialog.get(), Contact::kWithout));
  else
    SipCreateOwnerlessTransaction(SipBuildOwnerlessRequest("BYE", *dialog));
}

// Lync: the dialog's route has broken. An UPDATE learns the new one, and the INVITE then goes out again.
bool RecoverFlow(SipCall& call, const Transaction& transaction) {
  // True means that the failure is dealt with, though nothing is retried yet. The broken routes go
  // before the UPDATE is built, and OnUpdateOk sends the kept copy once the new routes are in
  // place.
  if (!Config().lync_mode || !call.dialog) return false;
  call.kept_request = Clone(*transaction.request());
  ClearAddresses(call.dialog->route_set);
  SendUpdate(call);
  return true;
}

// Two sides that both retry at once would never stop.
bool RetryAfterGlare(SipCall& call, const Transaction& transaction) {
  // The time limit runs from the first 491, not the latest. With a limit of 30 s, a 491 after 29 s
  // is retried and one after 30 s is reported.
  const auto first = transaction.first_491.value_or(GetClock());
  if (GetClock() - first >= Config().client_transaction_timeout) return false;
  Transaction* next = FindTransaction(
      SipResendRequestCopy(*call.endpoint, &call, *transaction.request(), {}, call.dialog.get()));
  // Passes the start time on to the new transaction. Without it, each 491 would open a fresh
  // period and the retries would not end.
  if (next) next->first_491 = first;
  return next != nullptr;
}

// True means that another request has taken over and the failure must not be reported. False
// leaves it to SipRecvInviteFailure.
bool Retry(SipCall& call, const Transaction& transaction, const osip_message_t& response) {
  // A call that has been given up must not send its INVITE anew.
  if (call.state == SipCallState::Terminated) return false;
  SipEndpoint& endpoint = *call.endpoint;
  if (IsRedirect(response.status_code))
    return SipFollowRedirect(endpoint, &call, transaction, response, call.dialog.get());
  switch (response.status_code) {
    case kFlowFailed: return RecoverFlow(call, transaction);
    case SIP_UNAUTHORIZED:
    case SIP_PROXY_AUTHENTICATION_REQUIRED: return SipAnswerChallenge(endpoint, &call, transaction, response);
    case SIP_REQUEST_PENDING: return RetryAfterGlare(call, transaction);
    case SIP_SERVICE_UNAVAILABLE: return SipTryNextSrvTarget(endpoint, transaction);
    default: return false;
  }
}

// Decides only whether the response is logged as an error; the endpoint hears of the failure
// either way. A redirect gets this far only when it could not be followed.
bool IsEverydayFailure(const SipCall& call, int code) {
  switch (code) {
    case SIP_NOT_FOUND:
    case SIP_TEMPORARILY_UNAVAILABLE:
    case SIP_ADDRESS_INCOMPLETE:
    case SIP_BUSY_HERE:
    case SIP_DECLINE:
    case SIP_SERVICE_UNAVAILABLE: return true;
    case SIP_INTERNAL_SERVER_ERROR:  // how CUCM ends the call that switches forwarding
      return Config().cucm_interworking &&
             std::string_view{UserOf(call.other_party.get())}.starts_with("x-cisco-serviceuri-cfwdall");
    default: return IsRedirect(code);
  }
}

// Goes from the particular to the general: the Lync bandwidth text, the peer's own phrase, the
// standard phrase of the code, then the configured error. The result may point into the response,
// so it must not outlive it.
std::string_view FailureText(const osip_message_t& response) {
  const StatusTexts& texts = Config().status_texts;
  if (Config().lync_mode && response.status_code == SIP_TEMPORARILY_UNAVAILABLE &&
      LeadingNumber(Header(response, "Warning").value_or("")) == kInsufficientBandwidthWarning)
    return texts.insufficient_bandwidth;
  if (*Text(response.reason_phrase)) return response.reason_phrase;
  const std::string_view standard = ReasonPhrase(response.status_code);
  return standard.empty() ? texts.error : standard;
}

}  // namespace

// The other party stands in From when the message is its request, and in To when it is the
// response to ours. A missing name or identity leaves the known one in place.
void SipUpdateOtherParty(SipCall& call, const osip_message_t& message) {
  const char* name = (IsRequest(message) ? message.from : message.to)->displayname;
  if (name && call.other_party) SetText(call.other_party->displayname, name);
  if (Address identity = SipGetAssertedIdentity(message)) call.asserted_identity = std::move(identity);
}

void SipRecvInvite1xx(Transaction& transaction, osip_message_t& response) {
  SipCall* call = CallOf(transaction);
  // A 100 says only that the next hop has the INVITE; it makes no dialog and tells the user
  // nothing.
  if (!call || response.status_code == SIP_TRYING) return;
  SipEarlyDialog* early = UpdateEarlyDialog(*call, response);
  if (early) AcknowledgeReliable(*call, *early, response);
  SipUpdateOtherParty(*call, response);
  const std::string sdp = SipGetSdpBody(response, call->endpoint->bypass_id).value_or("");
  // Until the call is answered, the fork that last sent SDP sets the connection. A response that
  // made no early dialog counts as fork 0. In an established call the id stays as it is.
  if (!sdp.empty() && !call->dialog) call->connection_id = early ? early->fork_index : 0;
  SipEndpointRecvInviteStatus(*call->endpoint, *call, early, response.status_code, sdp);
}

// Sorts a 2xx by what is left of the call: ACK and BYE if nobody wants it, ACK and failure if it
// is not a plain 200, and otherwise the dialog is confirmed and the call goes on. On this last
// path no ACK is sent here.
void SipRecvInvite2xx(Transaction& transaction, osip_message_t& response) {
  SipEndpoint* endpoint = SipFindEndpointOfTransaction(transaction);
  SipCall* call = endpoint ? SipFindCallOfTransaction(*endpoint, transaction) : nullptr;
  if (!call) SipLogMessage(&response, kLogNotice, "No matching call");
  // Only an initial INVITE is hung up on here. The answer to a re-INVITE goes on below even if the
  // call is terminated, as it belongs to a dialog that existed before.
  if (!call || (call->state == SipCallState::Terminated && IsInitial(transaction)))
    return AcknowledgeAndHangUp(endpoint, transaction, response);

  const std::string& error = Config().status_texts.error;
  if (response.status_code != SIP_OK) {
    // A success that we cannot take is acknowledged all the same, and the session that it opened is ended.
    SipLogMessage(&response, kLogNotice, "Unexpected response code");
    // For a re-INVITE the ACK alone is enough, as a BYE would end the session that was running
    // before it.
    if (call->dialog && !IsInitial(transaction))
      SipSendAckForDialog(*endpoint, call->dialog.get(), *response.cseq);
    else
      AcknowledgeAndHangUp(endpoint, transaction, response);
    return SipEndpointRecvInviteFailed(*endpoint, *call, 0, error);
  }
  if (!ConfirmDialog(*call, response)) return SipEndpointRecvInviteFailed(*endpoint, *call, 0, error);
  SipUpdateOtherParty(*call, response);
  if (const auto agent = Header(response, "user-agent")) call->remote_user_agent = *agent;
  const auto sdp = SipGetSdpBody(response, endpoint->bypass_id);
  // The type is that of our own INVITE. One that carried a conference command and was answered
  // without SDP has set up a control channel, not media.
  if (!sdp && IsContentType(transaction.request()->content_type, "application/cccp+xml"))
    return LyncConfRecvInviteCCCPOk(*call);
  SipEndpointRecvInviteOk(*endpoint, *call, sdp.value_or(""));
}

// A 2xx after the first is a repeat, since our ACK was lost, or the answer of another fork. If it
// matches a call's dialog, the ACK is sent again. Otherwise it comes from a fork that lost or a
// call that is gone, and is acknowledged and ended.
void SipRecvInvite2xxAgain(Transaction& transaction, osip_message_t& response) {
  SipEndpoint* endpoint = SipFindEndpointOfTransaction(transaction);
  for (const SipCall* call : endpoint ? endpoint->calls() : std::vector<SipCall*>{}) {
    if (MatchesAsUac(call->dialog.get(), response))
      return SipSendAckForDialog(*endpoint, call->dialog.get(), *response.cseq);
  }
  AcknowledgeAndHangUp(endpoint, transaction, response);
}

// Retry has to come first: once it has sent or prepared another request, the call is still going
// on, and neither the log nor the endpoint may hear of a failure.
void SipRecvInviteFailure(Transaction& transaction, osip_message_t& response) {
  SipCall* call = CallOf(transaction);
  if (!call || Retry(*call, transaction, response)) return;
  if (!IsEverydayFailure(*call, response.status_code)) SipLogErrorResponse(transaction, response);
  SipEndpointRecvInviteFailed(*call->endpoint, *call, response.status_code, FailureText(response));
}

}  // namespace sip
