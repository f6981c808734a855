/*
 * Applies the database's create and delete requests to the SIP endpoints. A create request is
 * parked under a fresh handle while a DistEndpointReq goes to the relay, and is carried out when
 * the DistCfm brings that handle back; its reason then decides whether the endpoint is registered,
 * refreshed, replaced or deleted. A delete request acts at once and first answers the parked
 * requests of the same user. A resynchronisation marks the endpoints, a resync request clears the
 * mark as soon as it arrives, and the final sweep deletes those still marked.
 */
#include "server/sip/users.h"

#include <unordered_map>

#include "lib/qsf/immortal.h"
#include "lib/qsf/log.h"
#include "proto/signal/dist.h"
#include "server/db/db.h"
#include "server/sip/config.h"
#include "server/sipcall/call/call.h"
#include "server/sipcall/endpoint/registration.h"
#include "server/sipcall/lync/lync.h"

namespace sip {
namespace {

struct HeldRequests {
  // Incremented before use, so the first handle is 1. It travels to the relay as requester.context
  // and comes back as the context of the DistCfm.
  uint32_t last_handle = 0;
  std::unordered_map<uint32_t, EndpointCreateReq> by_handle;
};

HeldRequests& held() { return qsf::Immortal<HeldRequests>(); }

// Sends a handset that was attached or located what it should show, each item only if the endpoint
// has something to say about it. An endpoint that is already registered is not registered again.
void RefreshHandset(SipEndpoint& endpoint) {
  if (!SipEndpointGetCallForwardNumber(endpoint).empty() ||
      endpoint.call_forward_mode != CallForwardMode::kOff)
    SipEndpointSendStatusText(endpoint);
  if (!endpoint.registered) SipEndpointRegister(endpoint);
  if (Config().mwi_enable && endpoint.mwi_holder && endpoint.mwi_holder->summary.waiting)
    SipEndpointSendMwiText(endpoint);
  if (endpoint.lync_presence && !endpoint.lync_presence->automatic) SipEndpointSendPresence(endpoint);
  if (endpoint.e911_enabled && !endpoint.emergency_dial_mask.empty())
    SipEndpointSendEmergencyDialMask(endpoint);
}

// The release runs while the endpoint still holds the previous PPID; only then is the one from the
// database taken over.
void Rebind(SipEndpoint& endpoint) {
  SipEndpointForceRelease(endpoint);
  SipEndpointSetPpid(endpoint, db_get_PPID(endpoint.user_id));
}

// Dropping mwi_holder also keeps RefreshHandset from sending a waiting-message text until a new
// holder has been set.
void RegisterAnew(SipEndpoint& endpoint) {
  SipEndpointRegister(endpoint);
  endpoint.mwi_holder.reset();
}

// The old one is not waited for, whatever it still had to do.
SipEndpoint& Replace(UserId user) {
  if (SipEndpoint* old = SipEndpointFind(user)) SipEndpointCleanup(*old);
  return SipEndpointCreate(user);
}

// The flags are tested from the heaviest change to the lightest, and the heavy branches return.
// With kUserSipDomain and kUserAuthPassword both set, the endpoint is replaced and registered
// once, and the branch for the credentials is not reached.
void OnUserChanged(SipEndpoint& endpoint, uint32_t changed, bool is_new) {
  if (changed & kUserHandset) Rebind(endpoint);
  if (is_new || changed & (kUserSipUserName | kUserSipDomain)) {
    // Copied first, because Replace cleans up the endpoint that the reference names. From here on
    // only `current` may be used.
    const UserId user = endpoint.user_id;
    if (!is_new) SipEndpointDelete(endpoint, {.delete_certificate = true});
    SipEndpoint& current = is_new ? endpoint : Replace(user);
    SipEndpointSendStatusText(current);
    return RegisterAnew(current);
  }
  if (changed & (kUserHandset | kUserCfuNumber | kUserStandbyText)) SipEndpointSendStatusText(endpoint);
  if (changed & (kUserAuthUser | kUserAuthPassword)) {
    SipEndpointResetRegistration(endpoint);
    AuthEndpointCleanup(endpoint);
    SipEndpointDeleteCert(endpoint);
    return RegisterAnew(endpoint);
  }
  // A change request without flags still asks for a fresh registration.
  if (changed == 0) return RegisterAnew(endpoint);
  // The registered Contact names the handset, so requests for the user would miss after a change of it.
  if (changed & kUserHandset && (endpoint.registered || endpoint.registering)) SipEndpointRegister(endpoint);
}

// Returns whether the request is answered now.
bool OnSignIn(SipEndpoint& endpoint, const EndpointCreateReq& request) {
  // With handset_login, the failure answer has to precede the assignment to held_create_req, which
  // overwrites the earlier request. The new one then stays unanswered for now, and the false
  // returned here stops SipRecvRelayAnswer from confirming it.
  Rebind(endpoint);
  if (Config().handset_login) {
    SipEndpointAnswerCreateReq(endpoint, kSignInFailed);
    endpoint.held_create_req = request;
  }
  SipEndpointRegister(endpoint);
  if (!Config().handset_login) SipEndpointSendStatusText(endpoint);
  return !Config().handset_login;
}

// Returns whether the request is answered now.
bool Serve(const EndpointCreateReq& request) {
  const UserId user = request.user_id;
  if (Config().deregister_on_detach && request.disabled) return true;
  if (!db_get_SipUserNameUtf8(user)) return true;  // deleted while the request was with the relay

  SipEndpoint* found = SipEndpointFind(user);
  // An endpoint whose deletion is under way counts as new, so Replace discards it and creates
  // another for the same user.
  const bool is_new = !found || SipEndpointIsDeleted(*found);
  // A detach is no reason to bring back an endpoint that is being deleted.
  if (found && is_new && request.reason == kEndpointHandsetDetached) return true;
  SipEndpoint& endpoint = is_new ? Replace(user) : *found;
  switch (request.reason) {
    case kEndpointResync:
    case kEndpointInitial: SipEndpointRegister(endpoint); break;
    case kEndpointHandsetAttached:
    case kEndpointHandsetLocated: RefreshHandset(endpoint); break;
    case kEndpointUserChanged: OnUserChanged(endpoint, request.change_flags, is_new); break;
    case kEndpointSignIn: return OnSignIn(endpoint, request);
    case kEndpointHandsetDetached:
      if (Config().deregister_on_detach) SipEndpointDelete(endpoint, {.unregister = true});
      break;
    default: LogMessage(kLogCritical, "Unexpected ENDPOINT_CREATE_req reason: %u", request.reason.value());
  }
  return true;
}

}  // namespace

void SipRecvEndpointCreateReq(const Signal& signal) {
  const auto* request = signal.As<EndpointCreateReq>();
  if (!request) return;
  // Or the sweep, which is not relayed, would overtake the request that is to spare the endpoint.
  if (SipEndpoint* endpoint = SipEndpointFind(request->user_id);
      endpoint && request->reason == kEndpointResync)
    endpoint->marked_for_delete = false;

  auto relayed = NewSignal<DistEndpointReq>();
  relayed->requester.answer_to = PROTOCOL_HANDLER_PROCESS_ID;
  relayed->requester.context = ++held().last_handle;
  relayed->ppid = db_get_PPID(request->user_id);
  held().by_handle[held().last_handle] = *request;
  SendSignal(std::move(relayed), DIST_PROCESS_ID);
}

// Extracting the entry means that a request is served once at most. A handle whose request was
// already answered by SipRecvEndpointDeleteReq finds nothing here and is ignored.
void SipRecvRelayAnswer(const Signal& signal) {
  const auto* cfm = signal.As<DistCfm>();
  if (!cfm) return;
  const auto entry = held().by_handle.extract(cfm->context);
  if (entry && Serve(entry.mapped())) SendEndpointCreateCfm(entry.mapped(), kSignInRegistered);
}

void SipRecvEndpointDeleteReq(const Signal& signal) {
  const auto* request = signal.As<EndpointDeleteReq>();
  if (!request) return;
  const UserId user = request->user_id;
  // Those that are still with the relay were sent before this one.
  std::erase_if(held().by_handle, [user](const auto& entry) {
    // The entry is erased, so its relay answer will have no effect and the requester must be
    // answered now. An overtaken sign-in is told that it failed; other reasons get the ordinary
    // confirmation.
    const EndpointCreateReq& overtaken = entry.second;
    if (overtaken.user_id != user) return false;
    SendEndpointCreateCfm(overtaken, overtaken.reason == kEndpointSignIn ? kSignInFailed : kSignInRegistered);
    return true;
  });
  SipEndpoint* endpoint = SipEndpointFind(user);
  // With no endpoint there is nothing to unregister, so the removal is reported directly instead
  // of through the .report option below.
  if (!endpoint) return SipEndpointSendRemoved(user);
  // Other causes leave the certificate in place.
  const bool for_good = request->cause == kCauseUserDeleted || request->cause == kCauseSignedOut;
  SipEndpointDelete(*endpoint, {.unregister = true, .report = true, .delete_certificate = for_good});
}

void SipEndpointMarkAll(const Signal&) {
  for (const UserId user : SipEndpointUsers()) SipEndpointFind(user)->marked_for_delete = true;
}

void SipEndpointDeleteMarked(const Signal&) {
  // Each user is looked up again inside the loop, so no endpoint pointer is kept across a
  // deletion. Endpoints already being deleted are passed over.
  for (const UserId user : SipEndpointUsers()) {
    SipEndpoint* endpoint = SipEndpointFind(user);
    if (endpoint && endpoint->marked_for_delete && !SipEndpointIsDeleted(*endpoint))
      SipEndpointDelete(*endpoint, {.unregister = true, .delete_certificate = true});
  }
}

}  // namespace sip
