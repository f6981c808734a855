#include "server/db/endpoints.h"

#include "lib/qsf/process.h"
#include "server/db/state.h"

namespace db {
namespace {

void SendAllEndpoints(EndpointReason reason) {
  for (UserId id = 1; id <= kMaxUsers; ++id) SendEndpointCreate(id, reason);
}

}  // namespace

void SendEndpointCreate(UserId id, EndpointReason reason, uint32_t change_flags, ProcessId answer_to,
                        uint32_t handle) {
  const User* user = FindUser(id);
  if (!user || !user->is_sip()) return;
  const ProcessScope scope{answer_to};  // the DECT stack calls in here directly
  auto request = NewSignal<EndpointCreateReq>();
  request->handle = handle;
  request->answer_to = answer_to;
  request->user_id = id;
  request->ppid = user->ppid;
  request->reason = reason;
  request->change_flags = change_flags;
  request->disabled = user->barring != Barring::kAllowed;
  SendSignal(std::move(request), PROTOCOL_HANDLER_PROCESS_ID);
}

void SendEndpointDelete(UserId id, EndpointDeleteCause cause) {
  if (IsProcessRegistered(PROTOCOL_HANDLER_PROCESS_ID)) ++TheState().awaited_deletions[id];
  auto request = NewSignal<EndpointDeleteReq>();
  request->user_id = id;
  request->cause = cause;
  SendSignal(std::move(request), PROTOCOL_HANDLER_PROCESS_ID);
}

// It also comes unasked, when the SIP process drops the endpoint of a detached handset.
void OnEndpointDeleted(const Signal& signal) {
  const auto* cfm = signal.As<EndpointDeleteCfm>();
  if (!cfm) return;
  auto& awaited = TheState().awaited_deletions;
  const auto entry = awaited.find(cfm->user_id);
  if (entry != awaited.end() && --entry->second == 0) awaited.erase(entry);
}

void OnInitialSipRegister() {
  if (!std::exchange(TheState().initial_register_done, true)) SendAllEndpoints(kEndpointInitial);
}

void ResyncEndpoints() {
  SendSignal(NewSignal(), PROTOCOL_HANDLER_PROCESS_ID, APP_DB_PRIMITIVE, ENDPOINT_MARK_ALL_req);
  SendAllEndpoints(kEndpointResync);
  SendSignal(NewSignal(), PROTOCOL_HANDLER_PROCESS_ID, APP_DB_PRIMITIVE, ENDPOINT_SWEEP_req);
}

}  // namespace db
