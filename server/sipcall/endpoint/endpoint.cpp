// The table of endpoints, and their birth and death.
#include "server/sipcall/endpoint/endpoint.h"

#include <unordered_map>

#include "lib/qsf/immortal.h"
#include "lib/qsf/log.h"
#include "lib/qsf/process.h"
#include "server/db/db.h"
#include "server/sip/config.h"
#include "server/sip/list_report.h"
#include "server/sip/transaction/requests.h"
#include "server/sipcall/call/call.h"
#include "server/sipcall/endpoint/registration.h"
#include "server/sipcall/lync/lync.h"
#include "server/sipcall/sipcall.h"

namespace sip {
namespace {

constexpr const char* kStateNames[] = {"Idle",
                                       "WaitDigits",
                                       "SetupPage",
                                       "ResourceAlloc",
                                       "Call",
                                       "OutgoingHold",
                                       "TwoCalls_OutgoingHold",
                                       "TwoCalls_Call",
                                       "IncomingHold",
                                       "OutgoingTransfer",
                                       "IncomingTransferTransferee",
                                       "Conference",
                                       "Releasing",
                                       "DeletePending",
                                       "AppDbRemovePending"};

struct Endpoints {
  std::array<std::unique_ptr<SipEndpoint>, kMaxUsers + 1> by_user;
  std::unordered_map<Ppid, SipEndpoint*> by_ppid;
  uint32_t last_serial = 0;
};

Endpoints& endpoints() { return qsf::Immortal<Endpoints>(); }

void Unregister(SipEndpoint& endpoint) {
  if (osip_dialog_t* dialog = endpoint.mwi_holder ? endpoint.mwi_holder->subscription.dialog.get() : nullptr)
    SendSubscribe(endpoint, {.dialog = dialog, .event = kMwiEvent, .expiry = 0s});
  SipEndpointRegister(endpoint, true);
}

}  // namespace

std::vector<SipCall*> SipEndpoint::calls() const {
  std::vector<SipCall*> present;
  if (active_call) present.push_back(active_call);
  if (second_call) present.push_back(second_call);
  return present;
}

const char* SipEndpointStateName(SipEndpointState state) {
  const auto index = static_cast<size_t>(state);
  return index < std::size(kStateNames) ? kStateNames[index] : "Invalid";
}

void SipEndpointSetState(SipEndpoint& endpoint, SipEndpointState state, TracePoint where) {
  LogTrace(where, "SipEndpoint state: %s->%s", SipEndpointStateName(endpoint.state),
           SipEndpointStateName(state));
  endpoint.state = state;
}

void SipEndpointLogUnexpected(const SipEndpoint& endpoint, const char* what) {
  LogMessage(kLogError, "SipEndpoint (UserName:%s) (%s) unexpected signal/SIP in state %s",
             SipEndpointGetUserName(endpoint).c_str(), what, SipEndpointStateName(endpoint.state));
}

bool SipEndpointIsBusy(const SipEndpoint& endpoint) {
  return endpoint.state != SipEndpointState::Idle && !SipEndpointIsDeleted(endpoint);
}

bool SipEndpointIsDeleted(const SipEndpoint& endpoint) {
  return endpoint.state == SipEndpointState::DeletePending ||
         endpoint.state == SipEndpointState::AppDbRemovePending;
}

SipEndpoint* SipEndpointFind(UserId user) {
  return user > 0 && user <= kMaxUsers ? endpoints().by_user[user].get() : nullptr;
}

SipEndpoint* SipEndpointFindByPpid(Ppid ppid) {
  const auto entry = endpoints().by_ppid.find(ppid);
  return entry == endpoints().by_ppid.end() ? nullptr : entry->second;
}

SipEndpoint* SipEndpointFindByNumber(std::string_view user_name) {
  if (const UserId named = db_get_UserId_by_SipUserName(user_name); named != kNoUser)
    return SipEndpointFind(named);
  // A user without a SIP user name goes by its number.
  const UserId numbered = db_get_UserId_by_LocalNo(user_name);
  const DbText own_name = db_get_SipUserNameUtf8(numbered);
  return own_name && own_name.empty() ? SipEndpointFind(numbered) : nullptr;
}

std::vector<UserId> SipEndpointUsers() {
  std::vector<UserId> users;
  for (const auto& endpoint : endpoints().by_user) {
    if (endpoint) users.push_back(endpoint->user_id);
  }
  return users;
}

SipEndpoint& SipEndpointCreate(UserId user) {
  QSF_ASSERT(user > 0 && user <= kMaxUsers && !SipEndpointFind(user));
  LogTrace(kEndpointSource, "Id=%d", user);
  SipEndpoint& endpoint = *(endpoints().by_user[user] = std::make_unique<SipEndpoint>());
  endpoint.user_id = user;
  endpoint.serial = ++endpoints().last_serial;
  endpoint.register_timer = NewSipTimer(kRegisterTimer, user);
  endpoint.user_sockets = SipTransportOpenUserPorts(user);
  SipEndpointSetPpid(endpoint, db_get_PPID(user));
  SipEndpointRememberIdentity(endpoint);
  return endpoint;
}

void SipEndpointSetPpid(SipEndpoint& endpoint, Ppid ppid) {
  if (ppid != endpoint.ppid) {
    SipEndpointDropHandsetMessage(endpoint);  // its confirmation would not find the endpoint
    if (SipEndpointFindByPpid(endpoint.ppid) == &endpoint) endpoints().by_ppid.erase(endpoint.ppid);
    endpoint.ppid = ppid;
  }
  if (ppid != kNoPpid && endpoints().by_ppid.try_emplace(ppid, &endpoint).first->second != &endpoint)
    LogTriggerDump("Hashtable duplicate insert: PPID %u", ppid);
}

void SipEndpointDelete(SipEndpoint& endpoint, Deletion how) {
  // The database counts the answers, and one may be owed already.
  const bool report_owed = endpoint.state == SipEndpointState::AppDbRemovePending;
  if (how.delete_certificate) SipEndpointDeleteCert(endpoint);
  const bool was_deleted = SipEndpointIsDeleted(endpoint);
  if (!was_deleted) SipEndpointForceRelease(endpoint);

  const bool unregisters = how.unregister && endpoint.registered;
  if (how.report && (!unregisters || report_owed)) SipEndpointSendRemoved(endpoint.user_id);
  if (!unregisters && endpoint.calls().empty()) return SipEndpointCleanup(endpoint);
  const bool reports_later = report_owed || (how.report && unregisters);
  SipEndpointSetState(endpoint,
                      reports_later ? SipEndpointState::AppDbRemovePending : SipEndpointState::DeletePending,
                      kEndpointSource);
  if (unregisters && !was_deleted) Unregister(endpoint);
  SipEndpointSetPpid(endpoint, kNoPpid);
}

void SipEndpointCleanup(SipEndpoint& endpoint) {
  const UserId user = endpoint.user_id;
  LogTrace(kEndpointSource, "Id=%d", user);
  if (endpoint.state == SipEndpointState::AppDbRemovePending) SipEndpointSendRemoved(user);
  endpoint.state = SipEndpointState::Idle;  // so that the end of its last call does not lead here again
  SipEndpointResetRegistration(endpoint);
  SipEndpointDeleteCalls(endpoint);
  SipEndpointSetPpid(endpoint, kNoPpid);
  SipEndpointAnswerCreateReq(endpoint, kSignInFailed);
  AuthEndpointCleanup(endpoint);
  endpoints().by_user[user].reset();
  SipConnectionsCloseForUser(user);
}

void SipEndpointSendRemoved(UserId user) {
  auto cfm = NewSignal<EndpointDeleteCfm>();
  cfm->user_id = user;
  SendSignal(std::move(cfm), APP_DB_PROCESS_ID);
}

void SipEndpointShutdown() {
  for (const UserId user : SipEndpointUsers()) {
    SipEndpointDelete(*SipEndpointFind(user), {});
    if (SipEndpoint* remaining = SipEndpointFind(user)) SipEndpointCleanup(*remaining);
  }
}

void SipEndpointSendList(const Signal& request) {
  const auto* asked = request.As<SipListReq>();
  if (!asked) return;
  ListReport<SipEndpointListCfm> report{*asked};
  for (const UserId user : SipEndpointUsers()) {
    const SipEndpoint& endpoint = *SipEndpointFind(user);
    const auto when_idle = endpoint.registered ? SipEndpointRow::kRegistered : SipEndpointRow::kUnregistered;
    report.Add({user, endpoint.state == SipEndpointState::Idle ? when_idle : SipEndpointRow::kNotIdle});
  }
  report.Finish();
}

}  // namespace sip

bool SipUserRegistered(UserId user) {
  const sip::SipEndpoint* endpoint = sip::SipEndpointFind(user);
  return endpoint && endpoint->registered;
}

int SipUserRegisterResponseCode(UserId user) {
  const sip::SipEndpoint* endpoint = sip::SipEndpointFind(user);
  return endpoint ? endpoint->register_status : 0;
}

bool SipUserBusy(UserId user) {
  const sip::SipEndpoint* endpoint = sip::SipEndpointFind(user);
  return endpoint && sip::SipEndpointIsBusy(*endpoint);
}

void SipUserUpdateStandbyText(UserId user) {
  const ProcessScope scope{PROTOCOL_HANDLER_PROCESS_ID};  // the confirmation goes to the sender
  if (sip::SipEndpoint* endpoint = sip::SipEndpointFind(user)) sip::SipEndpointSendStatusText(*endpoint);
}

ByteView SipGetLyncHandsetData() {
  static constexpr uint8_t kPresenceFeatures[] = {0xFC};
  return sip::Config().lync_mode ? kPresenceFeatures : ByteView{};
}
