// Sending a request again: to the next target, to where it was redirected, or with credentials.
#include "lib/qsf/log.h"
#include "lib/qsf/text.h"
#include "server/sip/config.h"
#include "server/sip/transaction/handlers.h"
#include "server/sip/transaction/headers.h"
#include "server/sip/transaction/requests.h"
#include "server/sipcall/call/events.h"
#include "server/sipcall/endpoint/registration.h"

namespace sip {
namespace {

// Proxies that send us to each other with 305 leave no address in History-Info to know the loop by.
constexpr int kMaxRedirects = 20;

// Gives a request that is sent again the CSeq and the branch of a new transaction. Outside a
// dialog the old number is raised by one, so CSeq 7 goes out as 8. A REGISTER and a request in a
// dialog take theirs from the endpoint's and the dialog's own counters.
void Renumber(SipEndpoint& endpoint, osip_message_t& request, osip_dialog_t* dialog) {
  // A copy of its own, which stays valid while SipSetCSeq changes the request.
  const std::string method{MethodOf(request)};
  uint32_t number = static_cast<uint32_t>(LeadingNumber(request.cseq->number)) + 1;
  if (method == "REGISTER") {
    // Ends the wait that SipAnswerChallenge began.
    endpoint.awaits_credentials = false;
    number = ++endpoint.register_cseq;
  } else if (dialog) {
    number = NextLocalCSeq(*dialog);
  }
  SipSetCSeq(request, std::to_string(number), method);
  // The branch is part of the key that transactions are found by; with the old one, the new
  // transaction would take over the entry of the answered one.
  SipRenewBranch(request);
}

// `request` must not be null. It is renumbered first, because creating the transaction reads the
// key from it. The call then follows the new transaction, and SipFindCallOfTransaction no longer
// finds it by the old one.
TransactionId Resend(SipEndpoint& endpoint, SipCall* call, Message request, SipTargetList targets,
                     osip_dialog_t* dialog) {
  Renumber(endpoint, *request, dialog);
  const TransactionId id = SipCreateTransaction(endpoint, std::move(request), std::move(targets));
  if (call) call->transaction = id;
  return id;
}

// An INVITE keeps its request for the ACKs of its answers; that of any other is no longer needed.
TransactionId ResendAnswered(SipEndpoint& endpoint, SipCall* call, const Transaction& answered) {
  if (answered.is_invite())
    return SipResendRequest(endpoint, call, Clone(*answered.request()), answered.targets);
  osip_message_t& request = *answered.request();
  // A REGISTER is counted by the endpoint, in no dialog.
  osip_dialog_t* dialog = MethodOf(request) == "REGISTER" ? nullptr : SipFindDialogAsUac(endpoint, request);
  // Works on the answered transaction's own request, before SipPassOnRequest derives the new key
  // from it and moves it out. That transaction has no request afterwards.
  Renumber(endpoint, request, dialog);
  const TransactionId id = SipPassOnRequest(endpoint, answered, answered.targets);
  if (call) call->transaction = id;
  return id;
}

// Tells the endpoint or the call of a failure only when no further target takes the request.
void ReportFailure(const Transaction& transaction, int code, const std::string& text) {
  const osip_message_t& request = *transaction.request();
  SipEndpoint* endpoint = SipFindEndpointOfTransaction(transaction);
  if (!endpoint) {
    // The endpoint is gone or was replaced, but its REGISTER still held a slot that the next one
    // waits for.
    if (MethodOf(request) == "REGISTER") SipEndpointRegisterNext();
    return;
  }
  if (!transaction.is_invite()) {
    if (!SipTryNextSrvTarget(*endpoint, transaction))
      SipNonInviteRequestFailed(*endpoint, request, nullptr, code);
    return;
  }
  // Looked up before the next target is tried, since sending again changes the call's transaction.
  SipCall* call = SipFindCallOfTransaction(*endpoint, transaction);
  if (call && !SipTryNextSrvTarget(*endpoint, transaction))
    SipEndpointRecvInviteFailed(*endpoint, *call, code, text);
}

// The index for the next History-Info entry; nothing when the request has been to `target` before.
std::optional<int> NextHistoryIndex(const osip_message_t& request, std::string_view target) {
  long long highest = 0;
  for (const std::string_view entry : HeaderValues(request, "History-Info")) {
    // Skips the "<" before the URI and compares only the beginning, as "?Reason=" follows it.
    // substr(1) would throw on an empty entry.
    if (!entry.empty() && entry.substr(1).starts_with(target)) return std::nullopt;
    highest = std::max(highest, LeadingNumber(TextAfter(entry, "index=").value_or("")));
  }
  // A highest index of 19 gives 20, and 20 gives nothing. Comparing before the cast keeps a huge
  // received index from overflowing int.
  return highest < kMaxRedirects ? std::optional{static_cast<int>(highest) + 1} : std::nullopt;
}

// The front entry is the one in use, so neither list may be empty here.
bool IsTargetInUse(const osip_uri_t& server, const SipTargetList& in_use) {
  const SipTarget named = SipTargetsOfServer(server).entries.front();
  const SipTarget& current = in_use.entries.front();
  return named.port == current.port &&
         (EqualsIgnoreCase(named.host, current.host) || EqualsIgnoreCase(named.host, current.name));
}

}  // namespace

// Takes a null request, so that callers can pass the result of Clone unchecked. The dialog is
// looked up before the request is moved away.
TransactionId SipResendRequest(SipEndpoint& endpoint, SipCall* call, Message request, SipTargetList targets) {
  if (!request) return kNoTransaction;
  osip_dialog_t* dialog = SipFindDialogAsUac(endpoint, *request);
  return Resend(endpoint, call, std::move(request), std::move(targets), dialog);
}

TransactionId SipResendRequestCopy(SipEndpoint& endpoint, SipCall* call, const osip_message_t& request,
                                   SipTargetList targets, osip_dialog_t* dialog) {
  Message copy = Clone(request);
  return copy ? Resend(endpoint, call, std::move(copy), std::move(targets), dialog) : kNoTransaction;
}

// A CANCEL means something only to the server that has its INVITE, and a cancelled INVITE is wanted nowhere.
bool SipTryNextSrvTarget(SipEndpoint& endpoint, const Transaction& transaction) {
  SipCall* call = SipFindCallOfTransaction(endpoint, transaction);
  const bool cancelled =
      MethodOf(*transaction.request()) == "CANCEL" || (call && call->state == SipCallState::Terminated);
  // The front target is the one that failed, so a single entry leaves nothing to try.
  if (transaction.targets.entries.size() < 2 || cancelled) return false;
  SipTargetList rest = transaction.targets;
  // From A, B, C the new transaction gets B, C, and the one after it C; the list shrinks each
  // time, which ends the attempts.
  rest.entries.erase(rest.entries.begin());
  return SipResendRequest(endpoint, call, Clone(*transaction.request()), std::move(rest)) != kNoTransaction;
}

void SipTransactionTimeout(Transaction& transaction) {
  const osip_message_t& request = *transaction.request();
  SipLogMessage(&request, kLogNotice, "Timeout error sending to %s", transaction.targets.current_host());
  // A host is blacklisted for a timeout only if it left a REGISTER or the first INVITE of a dialog
  // without any response; even a provisional one shows that it is alive.
  const bool opens_something =
      MethodOf(request) == "REGISTER" || (transaction.is_invite() && TagOf(request.to).empty());
  if (!transaction.last_response() && opens_something) SipBlacklistAdd(transaction.targets.current_host());
  ReportFailure(transaction, kTimeoutCode, Config().status_texts.timeout_error);
}

void SipTransportErrorCallback(Transaction& transaction) {
  const osip_message_t* message =
      transaction.is_client() ? transaction.request() : transaction.last_response();
  SipLogMessage(message, kLogNotice, "Transport error sending to %s", transaction.targets.current_host());
  SipBlacklistAdd(transaction.targets.current_host());
  if (transaction.is_client())
    return ReportFailure(transaction, kTransportErrorCode, Config().status_texts.transport_error);

  SipEndpoint* endpoint = SipFindEndpointOfTransaction(transaction);
  // On a server transaction only a lost 200 to an INVITE concerns the call. There may be no
  // response yet, hence the test for null.
  if (!endpoint || !transaction.is_invite() || !message || message->status_code != SIP_OK) return;
  if (SipCall* call = SipFindCallOfTransaction(*endpoint, transaction))
    SipEndpointResponseFailed(*endpoint, *call);
}

// Asked once, when an INVITE has passed its maximum age. True keeps the transaction for another 64
// T1; false lets the timer erase it.
bool SipInviteOutlived(Transaction& invite) {
  SipEndpoint* endpoint = SipFindEndpointOfTransaction(invite);
  SipCall* call = endpoint ? SipFindCallOfTransaction(*endpoint, invite) : nullptr;
  if (!call || !invite.osip || invite.osip->state == ICT_TERMINATED) return false;
  if (!invite.is_client()) return SipEndpointIncomingInviteOutlived(*endpoint, *call);
  if (call->state == SipCallState::Terminated) return false;
  // The callee, who still rings, is told too; its 487 then finds the transaction that acknowledges it.
  const bool cancelled = invite.last_response() && invite.osip->state == ICT_PROCEEDING;
  // RFC 3261 allows a CANCEL only after a provisional response.
  if (cancelled) SipSendCancel(*endpoint, invite);
  SipEndpointRecvInviteFailed(*endpoint, *call, kTimeoutCode, Config().status_texts.timeout_error);
  return cancelled;
}

// 300, 301, 302 and 305; a 380 is not followed.
bool IsRedirect(int code) {
  return code == SIP_MULTIPLE_CHOICES || code == SIP_MOVED_PERMANENTLY || code == SIP_MOVED_TEMPORARILY ||
         code == SIP_USE_PROXY;
}

bool SipFollowRedirect(SipEndpoint& endpoint, SipCall* call, const Transaction& transaction,
                       const osip_message_t& response, osip_dialog_t* dialog) {
  const auto* contact = First<osip_contact_t>(response.contacts);
  if (!contact || !contact->url) {
    SipLogMessage(&response, kLogNotice, "Redirection without new contact received.");
    return false;
  }
  const osip_message_t& request = *transaction.request();
  const int code = response.status_code;
  const bool use_proxy = code == SIP_USE_PROXY;
  const std::string target = UriOf(contact);
  const auto index = NextHistoryIndex(request, target);
  // A 305 leaves the request URI as it is, so History-Info would not show that the proxy named is
  // the one that has just answered.
  if (!index || (use_proxy && IsTargetInUse(*contact->url, transaction.targets))) {
    SipLogMessage(&response, kLogNotice, "Loop detected %s", target.c_str());
    return false;
  }
  Message copy = Clone(request);
  if (!copy) return false;
  // Records the URI being left, so it must come before the exchange below. A 302 from sip:a@x
  // gives "<sip:a@x?Reason=SIP;cause=302>;index=1", and a later redirection back to sip:a@x is
  // refused.
  AddHeader(*copy, "History-Info",
            Format("<%s?Reason=SIP;cause=%d>;index=%d", ToString(request.req_uri).c_str(), code, *index));
  // These two also change where the endpoint's later requests to its registrar go. The URI is
  // cloned because the contact belongs to the response.
  if (use_proxy || (code == SIP_MOVED_PERMANENTLY && MethodOf(request) == "REGISTER")) {
    endpoint.registrar_uri = Clone(contact->url);
    endpoint.registrar_name.clear();
  }
  if (!use_proxy) {
    // The message owns the clone from here on; the old URI and the old route are freed at the end
    // of this block.
    const Uri old_target{std::exchange(copy->req_uri, Clone(contact->url).release())};
    const Address old_route{First<osip_route_t>(copy->routes)};
    osip_list_remove(&copy->routes, 0);
  }
  // osip_list_remove only unlinks an element, so the Via is freed by hand.
  osip_via_free(First<osip_via_t>(copy->vias));
  osip_list_remove(&copy->vias, 0);
  SipSetRouteAndVia(*copy, dialog);
  // After a 305 the contact's server is the target; otherwise the list starts empty, so that no
  // server of the old address is carried over.
  Resend(endpoint, call, std::move(copy), use_proxy ? SipTargetsOfServer(*contact->url) : SipTargetList{},
         dialog);
  return true;
}

// True means that the challenge is dealt with: the request has gone again, or the credentials are
// still pending and nothing is sent yet.
bool SipAnswerChallenge(SipEndpoint& endpoint, SipCall* call, const Transaction& transaction,
                        const osip_message_t& response) {
  const std::string_view method = MethodOf(*transaction.request());
  if (method == "CANCEL") return false;  // with a new branch and CSeq it would cancel nothing
  if (method == "REGISTER") endpoint.awaits_credentials = true;  // until it is sent again or has failed
  const AuthResult result = AuthHandleChallenge(endpoint, transaction, response);
  if (result != AuthResult::kResend) return result == AuthResult::kPending;
  return ResendAnswered(endpoint, call, transaction) != kNoTransaction;
}

void SipLogErrorResponse(const Transaction& transaction, const osip_message_t& response) {
  const auto diagnostics = Header(response, "ms-diagnostics");
  const auto warning = Header(response, "Warning");
  // ms-diagnostics goes before Warning when both are present. The views are copied into strings
  // because c_str() needs a terminating null.
  SipLogMessage(&response, kLogNotice, "Error received from %s %s%s%s", transaction.targets.current_host(),
                std::string{Header(response, "server", "user-agent").value_or("")}.c_str(),
                diagnostics ? " ms-diagnostics: " : (warning ? " Warning: " : ""),
                std::string{diagnostics.value_or(warning.value_or(""))}.c_str());
}

}  // namespace sip
