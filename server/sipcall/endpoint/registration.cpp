#include "server/sipcall/endpoint/registration.h"

#include <algorithm>
#include <deque>

#include "lib/qsf/immortal.h"
#include "lib/qsf/log.h"
#include "server/core/statistics.h"
#include "server/sip/config.h"
#include "server/sip/transaction/requests.h"
#include "server/sip/transport/keep_alive.h"
#include "server/sipcall/call/call.h"
#include "server/sipcall/lync/lync.h"

namespace sip {
namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;

// Before 2015 the clock has not been set, and no certificate would be valid.
constexpr milliseconds kEarliestRealTime{1420066800000};
constexpr milliseconds kShortestRefresh = 5s;
constexpr int kWebServiceTimeout = 1;

struct Waiting {
  UserId user;
  uint32_t serial;
  bool unregister;
  milliseconds expiry;
};

struct Registrations {
  int pending = 0;
  std::deque<Waiting> initial;
  std::deque<Waiting> refresh;
};

Registrations& registrations() { return qsf::Immortal<Registrations>(); }

bool AwaitsClock() { return Config().transport == TransportKind::kTls && GetTime() <= kEarliestRealTime; }

bool MayStart() { return registrations().pending < Config().registration_max_pending && !AwaitsClock(); }

void SipEndpointInitiateRegistration(SipEndpoint& endpoint, bool unregister) {
  ++registrations().pending;
  endpoint.registering = true;
  if (!SipEndpointIsDeleted(endpoint)) SipEndpointRememberIdentity(endpoint);
  if (Config().lync_mode && !Config().lync_trusted && !unregister) {
    endpoint.awaits_credentials = true;
    if (SipEndpointStartPinSignIn(endpoint)) return;
  }
  SendRegister(endpoint, SipEndpointRegisterExpires(endpoint, unregister));
}

// Takes the first entry off. An endpoint that is being deleted has only its un-REGISTER left to send.
SipEndpoint* TakeFirst(std::deque<Waiting>& queue, Waiting& entry) {
  entry = queue.front();
  queue.pop_front();
  SipEndpoint* endpoint = SipEndpointFind(entry.user);
  if (!endpoint || endpoint->serial != entry.serial) return nullptr;
  return SipEndpointIsDeleted(*endpoint) == entry.unregister ? endpoint : nullptr;
}

// Up to a tenth less, which spreads the registrations that started together.
milliseconds Jittered(milliseconds time) { return time - time / 10 * random() / RAND_MAX; }

void ScheduleRefresh(SipEndpoint& endpoint, seconds granted) {
  const milliseconds expiry = std::max(std::min(granted, Config().registration_expire), endpoint.min_expires);
  const milliseconds time_for_retries = 4 * (1s + Config().client_transaction_timeout);
  StartTimer(endpoint.register_timer,
             std::max({Jittered(expiry) - time_for_retries, expiry * 85 / 100, kShortestRefresh}));
  endpoint.register_expiry = GetClock() + expiry;
  endpoint.retry_interval = kFirstRetryInterval;
}

void LogRegistered(const SipEndpoint& endpoint, const RegisterGrant& grant) {
  const std::string user = SipEndpointGetUserName(endpoint);
  const char* const host = grant.registrar_host.c_str();
  const char* const agent = grant.registrar_agent.c_str();
  if (grant.user_services_available)
    return LogMessage(kLogInfo, "SIP user %s registered at %s %s", user.c_str(), host, agent);
  LogMessage(kLogNotice, "SIP user %s registered with limited functionality at %s, %s", user.c_str(), host,
             agent);
}

void StartLyncServices(SipEndpoint& endpoint, const RegisterGrant& grant) {
  if (!grant.display_name.empty() && SipEndpointGetDisplayName(endpoint).empty()) {
    auto write = NewUserDataWrite(endpoint, kUserDisplayName);
    write->display_name = grant.display_name;
    SendSignal(std::move(write), DIST_PROCESS_ID);
  }
  SipEndpointRequestLocationProfile(endpoint);
  SipEndpointSubscribeProvisioning(endpoint);
  endpoint.full_functionality = grant.user_services_available;
}

void MoveCallsToNewRegistrar(const SipEndpoint& endpoint) {
  for (SipCall* call : endpoint.calls()) {
    if (!call->dialog || call->state == SipCallState::Setup || call->state == SipCallState::Terminated)
      continue;
    ClearAddresses(call->dialog->route_set);
    SendUpdate(*call);
  }
}

bool HasWaitingUnregister(const SipEndpoint& endpoint) {
  const auto is_its = [&](const Waiting& entry) {
    return entry.serial == endpoint.serial && entry.unregister;
  };
  // A lapsed one has moved to the initial queue.
  return std::ranges::any_of(registrations().refresh, is_its) ||
         std::ranges::any_of(registrations().initial, is_its);
}

// Starts the first registration that waits; false when none does.
bool StartWaiting() {
  Registrations& all = registrations();
  Waiting entry{};
  while (!all.refresh.empty()) {
    SipEndpoint* endpoint = TakeFirst(all.refresh, entry);
    if (!endpoint) continue;
    if (entry.expiry > GetClock()) {
      SipEndpointInitiateRegistration(*endpoint, entry.unregister);
      return true;
    }
    endpoint->registered = false;
    all.initial.push_front(entry);
  }
  while (!all.initial.empty()) {
    if (SipEndpoint* endpoint = TakeFirst(all.initial, entry)) {
      SipEndpointInitiateRegistration(*endpoint, entry.unregister);
      return true;
    }
  }
  return false;
}

void SipEndpointSendRegisterFailedInd(const SipEndpoint& endpoint) {
  auto ind = NewSignal<EndpointRegisterFailedInd>();
  ind->user_id = endpoint.user_id;
  SendSignal(std::move(ind), APP_DB_PROCESS_ID);
}

void ReportLostRegistration(const SipEndpoint& endpoint, int code) {
  auto ind = NewSignal<RegistrationLostInd>();
  ind->user_name = SipEndpointGetUserName(endpoint);
  ind->code = code;
  SendSignal(std::move(ind), MONITOR_PROCESS_ID);
}

SignInResult SignInResultOf(int code) {
  switch (code) {
    case kTimeoutCode: return kSignInNoAnswer;
    case kTransportErrorCode: return kSignInTransportError;
    case SIP_UNAUTHORIZED: return kSignInRefused;
    default: return kSignInFailed;
  }
}

}  // namespace

void SipEndpointRegister(SipEndpoint& endpoint, bool unregister) {
  LogTrace(kEndpointSource, "Id=%d", endpoint.user_id);
  if (!endpoint.registering && MayStart()) return SipEndpointInitiateRegistration(endpoint, unregister);
  endpoint.registering = true;
  auto& queue = endpoint.registered ? registrations().refresh : registrations().initial;
  queue.push_back({endpoint.user_id, endpoint.serial, unregister, endpoint.register_expiry});
  if (AwaitsClock()) StartTimer(endpoint.register_timer, kFirstRetryInterval);
}

void SipEndpointRegisterNext() {
  Registrations& all = registrations();
  if (all.pending > 0) --all.pending;
  if (MayStart()) StartWaiting();
}

void SipEndpointRegisterTimeout(SipEndpoint& endpoint) {
  if (!endpoint.registering) return SipEndpointRegister(endpoint);
  // No REGISTER ends while the clock is unset, so none would start the queued ones once it is set.
  if (AwaitsClock()) return StartTimer(endpoint.register_timer, kFirstRetryInterval);
  while (MayStart() && StartWaiting()) {
  }
}

seconds SipEndpointRegisterExpires(const SipEndpoint& endpoint, bool unregister) {
  return unregister ? 0s : std::max(endpoint.min_expires, Config().registration_expire);
}

void SipEndpointResetRegistration(SipEndpoint& endpoint) {
  endpoint.registered = false;
  endpoint.register_connection = kNoTransport;
  endpoint.registrar_host.clear();
  endpoint.register_call_id.clear();
  endpoint.registrar_uri.reset();
  endpoint.registrar_name.clear();
  endpoint.gruu.reset();
  endpoint.lync_presence.reset();
  if (Config().send_to_current_registrar)
    endpoint.uas_subscriptions.clear();  // their dialogs went through it
}

void SipEndpointRegistered(SipEndpoint& endpoint, const RegisterGrant& grant) {
  if (SipEndpointIsDeleted(endpoint)) {
    if (!HasWaitingUnregister(endpoint))
      SipEndpointCleanup(endpoint);  // else this was a refresh that it crossed
    return;
  }
  if (!endpoint.registered || grant.register_action_fixed) {
    endpoint.lync_presence.reset();
    LogRegistered(endpoint, grant);
  }
  endpoint.registered = true;
  AddSipFinalResponseToStatistics(endpoint.user_id, endpoint.register_status);
  ScheduleRefresh(endpoint, grant.expiry);
  if (Config().mwi_enable && !endpoint.mwi_holder) SipEndpointMwiStart(endpoint);
  endpoint.location = grant.remote_user ? MediaLocation::kInternet : MediaLocation::kIntranet;
  if (Config().lync_mode) StartLyncServices(endpoint, grant);
  endpoint.registering = false;
  if (endpoint.held_create_req) {
    SipEndpointAnswerCreateReq(endpoint, kSignInRegistered);
    SipEndpointSendStatusText(endpoint);
  }
  if (Config().lync_mode && grant.registrar_changed) MoveCallsToNewRegistrar(endpoint);
  endpoint.registrar_host = grant.registrar_host;
  SipKeepAliveDestAdd(endpoint.register_connection, grant.registrar_host, grant.registrar_port);
}

void SipEndpointRegisterFailed(SipEndpoint& endpoint, int code) {
  LogTrace(kEndpointSource, "ResponseCode=%d", code);
  endpoint.awaits_credentials = false;
  if (SipEndpointIsDeleted(endpoint)) return SipEndpointCleanup(endpoint);
  if (endpoint.registered) ReportLostRegistration(endpoint, code);
  endpoint.register_status = code;
  AddSipFinalResponseToStatistics(endpoint.user_id, code);
  SipEndpointResetRegistration(endpoint);
  endpoint.retry_interval =
      std::max(std::min(2 * endpoint.retry_interval, Config().registration_expire), seconds{1});
  StartTimer(endpoint.register_timer, Jittered(endpoint.retry_interval));
  endpoint.registering = false;
  if (endpoint.held_create_req) return SipEndpointAnswerCreateReq(endpoint, SignInResultOf(code));
  if (code / 100 == 4) SipEndpointSendRegisterFailedInd(endpoint);
}

void SipEndpointRegisterAuthFailed(SipEndpoint& endpoint, int status, std::string_view error) {
  const std::string text{error};
  LogTrace(kEndpointSource, "status=%d error=%s", status, text.c_str());
  LogMessage(kLogInfo, "Registration failed: %s", text.c_str());
  SipEndpointResetRegistration(endpoint);
  endpoint.registering = false;
  if (!endpoint.held_create_req) SipEndpointSendRegisterFailedInd(endpoint);
  SipEndpointAnswerCreateReq(endpoint, status == kWebServiceTimeout ? kSignInNoAnswer
                                       : status == SIP_UNAUTHORIZED ? kSignInRefused
                                                                    : kSignInTransportError);
  if (std::exchange(endpoint.awaits_credentials, false)) SipEndpointRegisterNext();
}

// By a signal, so that no other registration starts in the middle of the caller's work.
void SipEndpointStopAwaitingCredentials(SipEndpoint& endpoint) {
  if (std::exchange(endpoint.awaits_credentials, false))
    SendSignal(NewSignal(), PROTOCOL_HANDLER_PROCESS_ID, SIP_REGISTER_PRIMITIVE, SIP_REGISTER_NEXT_req);
}

void SipEndpointConnectionFailed(TransportId connection) {
  LogMessage(kLogDebug, "Re-registering endpoint(s) due to connection failure");
  for (const UserId user : SipEndpointUsers()) {
    SipEndpoint& endpoint = *SipEndpointFind(user);
    if (endpoint.register_connection != connection || endpoint.registering) continue;
    SipEndpointResetRegistration(endpoint);
    SipEndpointRegister(endpoint);
  }
}

void SendEndpointCreateCfm(const EndpointCreateReq& request, SignInResult result) {
  auto cfm = NewSignal<EndpointCreateCfm>();
  cfm->handle = request.handle;
  cfm->user_id = request.user_id;
  cfm->reason = request.reason;
  cfm->result = result;
  SendSignal(std::move(cfm), request.answer_to);
}

void SipEndpointAnswerCreateReq(SipEndpoint& endpoint, SignInResult result) {
  if (const auto request = std::exchange(endpoint.held_create_req, std::nullopt))
    SendEndpointCreateCfm(*request, result);
}

}  // namespace sip
