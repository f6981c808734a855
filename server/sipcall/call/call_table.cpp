// The table that owns all calls, and their list for the management tools.
#include <algorithm>
#include <tuple>
#include <unordered_map>

#include "lib/qsf/immortal.h"
#include "lib/qsf/log.h"
#include "server/sip/config.h"
#include "server/sip/list_report.h"
#include "server/sipcall/call/events.h"
#include "server/sipcall/call/media_requests.h"
#include "server/sipcall/lync/lync.h"

namespace sip {
namespace {

// An unordered_map keeps its elements at their addresses when it grows, and a node keeps its own
// when it moves from `calls` to `deleted`. The SipCall pointers in the endpoints' slots rely on
// this.
struct CallTable {
  using BySequenceNo = std::unordered_map<uint32_t, SipCall>;

  // Timers and media confirmations refer to a call by this number rather than by pointer, so a
  // late one finds no call instead of a freed one.
  uint32_t next_sequence_no = 0;
  BySequenceNo calls;
  BySequenceNo deleted;  // they wait for MR_SESSION_FREE_cfm, and may outlive their endpoint
};

CallTable& table() { return qsf::Immortal<CallTable>(); }

SipCallRow RowOf(const SipCall& call) {
  const std::string_view user = UserOf(call.other_party.get());
  SipCallRow row{};
  // In milliseconds; 32 bits hold about 49 days.
  row.age = static_cast<uint32_t>((GetTime() - call.created_ms).count());
  row.outgoing = call.outgoing;
  row.state = static_cast<uint32_t>(call.state);
  row.codec = call.remote_media.send_codec;
  row.user_name = SipEndpointGetUserName(*call.endpoint);
  // Cuts off the parameters of the user part: "1234;phone-context=x" becomes "1234". Without a
  // semicolon, find gives npos and the whole part is kept.
  row.other_party = user.substr(0, user.find(';'));
  row.encrypted = call.remote_media.crypto.valid;
  return row;
}

}  // namespace

// The names are indexed by value, so they must stay in the order of SipCallState. With the ten
// names here, 9 gives "Terminated" and 10 would give "Invalid".
const char* SipCallStateName(SipCallState state) {
  static constexpr const char* kNames[] = {
      "Setup",
      "SetupOutgoing",
      "SetupOutgoing_WaitResponse",
      "SetupIncoming",
      "SetupIncoming_WaitConnect",
      "ActiveCall",
      "OutgoingReInvite_WaitResponse",
      "OutgoingTransfer_WaitAccept",
      "OutgoingTransfer_WaitStatus",
      "Terminated",
  };
  const auto index = static_cast<size_t>(state);
  return index < std::size(kNames) ? kNames[index] : "Invalid";
}

void SipCallSetState(SipCall& call, SipCallState state, TracePoint where) {
  LogTrace(where, "SipCall state: %s->%s", SipCallStateName(call.state), SipCallStateName(state));
  call.state = state;
}

// The reference stays valid until SipCallDelete or SipCallShutdown. The log line reads the party
// from the call, as the parameter has been moved from by then.
SipCall& SipCallCreate(SipEndpoint& endpoint, bool outgoing, Address other_party) {
  const uint32_t sequence_no = table().next_sequence_no++;
  SipCall& call = table().calls[sequence_no];
  call.sequence_no = sequence_no;
  call.created_ms = GetTime();
  call.endpoint = &endpoint;
  call.outgoing = outgoing;
  call.other_party = std::move(other_party);
  call.call_timer = NewSipTimer(kCallTimer, sequence_no);
  LogMessage(kLogDebug, "New %s SIP call instance [id:%p] created UserName:%s OtherParty:%s",
             outgoing ? "Outgoing" : "Incoming", static_cast<void*>(&call),
             SipEndpointGetUserName(endpoint).c_str(), UriOf(call.other_party.get()).c_str());
  return call;
}

// Searches the live calls only; one that waits in `deleted` for its media session is not found.
SipCall* SipCallFind(uint32_t sequence_no) {
  const auto found = table().calls.find(sequence_no);
  return found == table().calls.end() ? nullptr : &found->second;
}

// Stops the timers and empties the endpoint's slots before the record leaves the table, so nothing
// there leads to a call that may be freed on return.
void SipCallDelete(SipCall* call) {
  if (!call) return LogTriggerDump("Trying to delete NULL SipCall");
  SipEndpoint& endpoint = *call->endpoint;
  LogMessage(kLogDebug, "SIP call instance [id:%p] deleted UserName:%s", static_cast<void*>(call),
             SipEndpointGetUserName(endpoint).c_str());
  DeleteTimer(call->call_timer);
  DeleteTimer(call->location_timer);
  if (call->emergency) endpoint.geo_location_pending = false;
  if (endpoint.active_call == call) endpoint.active_call = nullptr;
  if (endpoint.second_call == call) endpoint.second_call = nullptr;

  // The node handle now owns the call, which is why `call` can still be read below. If the handle
  // is not moved into `deleted`, its destructor frees the call at the end of this function.
  auto record = table().calls.extract(call->sequence_no);
  // Kept only if the free request could be sent, since otherwise no confirmation would come to
  // remove the record.
  if (call->session_id != kNoSession && SendResourceSessionFreeReq(*call))
    table().deleted.insert(std::move(record));
}

// The context is the sequence number of the call. The record is freed on return, after its last
// use for the quality report, which is left out when the endpoint has gone in the meantime.
void SipEndpointRecvResourceSessionFreeConfirm(const Signal& signal) {
  const auto* cfm = signal.As<MrSessionFreeCfm>();
  if (!cfm) return;
  const auto record = table().deleted.extract(cfm->context);
  if (!record) return;
  const SipCall& call = record.mapped();
  if (call.endpoint && Config().lync_mode) LyncSendVqReport(*call.endpoint, call, cfm->statistics);
}

void SipEndpointDeleteCalls(SipEndpoint& endpoint) {
  for (SipCall* call : endpoint.calls()) SipCallDelete(call);
  ReleaseMediaChannel(endpoint);
  // This comes last because the deletions above may themselves have added calls to `deleted`.
  for (auto& [sequence_no, call] : table().deleted)
    if (call.endpoint == &endpoint) call.endpoint = nullptr;
}

void SipCallShutdown() {
  // The slots are emptied first, while the calls that lead to their endpoints still exist.
  for (auto& [sequence_no, call] : table().calls)
    call.endpoint->active_call = call.endpoint->second_call = nullptr;
  table().calls.clear();
  table().deleted.clear();
}

void SipCallSendList(const Signal& request) {
  const auto* asked = request.As<SipListReq>();
  if (!asked) return;
  std::vector<const SipCall*> calls;
  for (const auto& [sequence_no, call] : table().calls) calls.push_back(&call);
  // The map has no useful order, so the list is sorted by age, oldest first. The sequence number
  // settles calls created in the same millisecond.
  std::sort(calls.begin(), calls.end(), [](const SipCall* a, const SipCall* b) {
    return std::tie(a->created_ms, a->sequence_no) < std::tie(b->created_ms, b->sequence_no);
  });

  ListReport<SipCallListCfm> report{*asked};
  for (const SipCall* call : calls) report.Add(RowOf(*call));
  report.Finish();
}

}  // namespace sip
