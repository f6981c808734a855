#include "server/sip/transaction/transaction.h"

#include <sanitizer/asan_interface.h>

#include <deque>
#include <unordered_map>
#include <vector>

#include "lib/qsf/immortal.h"
#include "lib/qsf/log.h"
#include "lib/qsf/text.h"
#include "server/sip/config.h"
#include "server/sip/transaction/handlers.h"
#include "server/sip/transaction/headers.h"
#include "server/sip/transaction/responses.h"
#include "server/sip/transaction/small_blocks.h"
#include "server/sip/transport/send.h"
#include "server/sipcall/call/call.h"
#include "server/sipcall/endpoint/registration.h"

namespace sip {
namespace {

using std::chrono::milliseconds;

constexpr milliseconds kT1{DEFAULT_T1};
constexpr milliseconds kT2{DEFAULT_T2};
constexpr milliseconds kT4{DEFAULT_T4};
constexpr milliseconds kMaxAge = 480s;
constexpr milliseconds kNever = milliseconds::max();
constexpr milliseconds kConfigured{-1};  // sip.client_transaction_timeout from the transaction's start
// Given-up INVITEs kept for a late answer: one for each user the system can have, then the oldest goes.
constexpr size_t kMaxKeptInvites = 4096;

// The timers of RFC 3261 in each state. Messages are repeated on UDP only.
struct Phase {
  state_t state;
  type_t repeat;
  milliseconds max_interval;
  type_t expiry;
  milliseconds on_udp;
  milliseconds on_stream;
};

// A completed NICT ends at once: its record alone absorbs repeated responses, at a fraction of the memory.
// clang-format off
constexpr Phase kPhases[] = {
    {ICT_CALLING,     TIMEOUT_A,   kMaxAge, TIMEOUT_B, kConfigured, kConfigured},
    {ICT_COMPLETED,   UNKNOWN_EVT, {},      TIMEOUT_D, 64 * kT1,    0ms},
    {NICT_TRYING,     TIMEOUT_E,   kT2,     TIMEOUT_F, kConfigured, kConfigured},
    {NICT_PROCEEDING, TIMEOUT_E,   kT2,     TIMEOUT_F, kConfigured, kConfigured},
    {NICT_COMPLETED,  UNKNOWN_EVT, {},      TIMEOUT_K, 0ms,         0ms},
    {IST_COMPLETED,   TIMEOUT_G,   kT2,     TIMEOUT_H, 64 * kT1,    64 * kT1},
    {IST_CONFIRMED,   UNKNOWN_EVT, {},      TIMEOUT_I, kT4,         0ms},
    {NIST_COMPLETED,  UNKNOWN_EVT, {},      TIMEOUT_J, 64 * kT1,    0ms},
};
// clang-format on

struct Record : Transaction {
  std::string key;
  milliseconds born = GetClock();
  Timer timer;
  const Phase* phase = nullptr;
  milliseconds interval{};
  milliseconds next_repeat = kNever;
  milliseconds expiry = kNever;
  bool finished = false;    // it only lingers, for the messages that are still under way
  bool unanswered = false;  // an INVITE given up before any final answer, kept without oSIP for a late 2xx
  bool outlived = false;    // it is past its age, and lives on only for what its call has said about that
  bool passed_on = false;   // its request has gone to the transaction that sends it again
};

// oSIP's transaction is 15 KB, nearly all of it an SRV record that is not used here. A block that large,
// taken from the heap and given back for every transaction, makes glibc gather and sort its small free blocks
// each time, and among the thousands of finished transactions that linger, that cost grows with their number.
// So the blocks of ended transactions are kept for the next ones. oSIP runs on the SIP process's thread only.
constexpr size_t kTransactionSize = sizeof(osip_transaction_t);
constexpr size_t kMaxSpareTransactions = 64;

std::vector<void*>& SpareTransactions() { return qsf::Immortal<std::vector<void*>>(); }
const void* ending_transaction = nullptr;  // its block is kept when oSIP frees it

static_assert(kTransactionSize > kMaxSmallBlock, "the spare transactions are blocks of the heap");

void* BlockAllocate(size_t size) { return kSmallBlocksForOsip ? SmallBlockAllocate(size) : malloc(size); }
void BlockFree(void* block) {
  if (kSmallBlocksForOsip) return SmallBlockFree(block);
  free(block);
}

void* OsipMalloc(size_t size) {
  if (size != kTransactionSize) return BlockAllocate(size);
  auto& spare = SpareTransactions();
  if (spare.empty()) return BlockAllocate(size);
  void* const block = spare.back();
  spare.pop_back();
  ASAN_UNPOISON_MEMORY_REGION(block, kTransactionSize);
  return block;
}

void* OsipRealloc(void* block, size_t size) {
  return kSmallBlocksForOsip ? SmallBlockReallocate(block, size) : realloc(block, size);
}

// Apart from OsipFree, so that giving back any other block saves no registers.
[[gnu::noinline]] void KeepSpareTransaction(void* block) {
  auto& spare = SpareTransactions();
  if (spare.size() == kMaxSpareTransactions) return BlockFree(block);
  ASAN_POISON_MEMORY_REGION(block, kTransactionSize);
  spare.push_back(block);
}

void OsipFree(void* block) {
  if (block == ending_transaction) return KeepSpareTransaction(block);
  BlockFree(block);
}

void FreeSpareTransactions() {
  for (void* block : SpareTransactions()) {
    ASAN_UNPOISON_MEMORY_REGION(block, kTransactionSize);
    free(block);
  }
  SpareTransactions().clear();
}

// An event for a state machine. Without one, a send that had to wait has failed.
struct Work {
  TransactionId id;
  std::optional<type_t> event;
  Message message;
};

struct Stack {
  osip_t* osip = nullptr;
  TransactionId last_id = kNoTransaction;
  std::unordered_map<TransactionId, Record> by_id;
  std::unordered_map<std::string_view, TransactionId> by_key;  // views of the records' own keys
  std::string incoming_key;  // kept, so that matching a message takes no allocation
  std::deque<Work> work;
  std::deque<TransactionId> kept;  // the given-up INVITEs, oldest first; some may have ended since
  bool running = false;
};

Stack& stack() { return qsf::Immortal<Stack>(); }

Record* FindRecord(TransactionId id) {
  const auto entry = stack().by_id.find(id);
  return entry == stack().by_id.end() ? nullptr : &entry->second;
}

Record& RecordOf(osip_transaction_t* transaction) {
  return *static_cast<Record*>(transaction->your_instance);
}

// What all messages of one transaction have in common (RFC 3261, 17.1.3 and 17.2.3), written over `key`.
void WriteKeyOf(std::string& key, const osip_message_t& message, bool client) {
  const std::string_view method = MethodOf(message);
  const std::string_view branch = BranchOf(message);
  key.clear();
  AppendLower(key, branch);
  key.append(" ").append(method == "ACK" ? "INVITE" : method);
  const auto* via = First<osip_via_t>(message.vias);
  if (client || !via) return;
  key.append(" ").append(Text(via->host)).append(":").append(Text(via->port));
  if (branch.starts_with("z9hG4bK")) return;
  key.append(" ").append(CallIdOf(message)).append(TagOf(message.from)).append(Text(message.cseq->number));
}

type_t EventFor(const osip_message_t& message, bool received) {
  if (MethodOf(message) == "ACK" && IsRequest(message)) return RCV_REQACK;
  if (MethodOf(message) == "INVITE" && IsRequest(message)) return received ? RCV_REQINVITE : SND_REQINVITE;
  if (IsRequest(message)) return received ? RCV_REQUEST : SND_REQUEST;
  if (message.status_code < 200) return received ? RCV_STATUS_1XX : SND_STATUS_1XX;
  if (message.status_code < 300) return received ? RCV_STATUS_2XX : SND_STATUS_2XX;
  return received ? RCV_STATUS_3456XX : SND_STATUS_3456XX;
}

void Queue(TransactionId id, Message message, bool received) {
  const type_t event = EventFor(*message, received);
  stack().work.push_back({id, event, std::move(message)});
}

Record* NewRecord(osip_message_t& request, bool client) {
  const bool invite = MethodOf(request) == "INVITE";
  const osip_fsm_type_t type = client ? (invite ? ICT : NICT) : (invite ? IST : NIST);
  osip_transaction_t* created = nullptr;
  if (type == NICT ? !CanStartNonInviteClient(request)
                   : osip_transaction_init(&created, type, stack().osip, &request) != 0)
    return nullptr;
  if (created) osip_remove_transaction(stack().osip, created);  // oSIP's lists stay empty: it would walk them

  const TransactionId id = stack().last_id = stack().last_id == INT32_MAX ? 1 : stack().last_id + 1;
  Record& record = stack().by_id[id];
  record.id = id;
  record.type = type;
  if (created) {
    record.osip.reset(created);
    created->your_instance = &record;
  } else {
    record.own.emplace();
  }
  WriteKeyOf(record.key, request, client);
  record.timer = NewSipTimer(kTransactionTimer, id);
  stack().by_key[record.key] = id;
  return &record;
}

void Erase(Record& record) {
  stack().by_key.erase(record.key);
  stack().by_id.erase(TransactionId{record.id});
}

// An INVITE lingers for the 2xx and its repeats, which oSIP has no state for.
void Finish(Record& record) {
  record.finished = true;
  if (record.is_invite()) return StartTimer(record.timer, 64 * kT1);
  if (!record.is_client() || record.targets.kind != TransportKind::kUdp) return Erase(record);
  record.osip.reset();
  record.own.reset();
  StartTimer(record.timer, kT4);
}

// A proxy may still deliver an INVITE that we have given up, and the callee answer it long after. That
// session must be ended, so the INVITE is known until no transaction of it can be alive anywhere.
bool AwaitsLateAnswer(const Record& record) {
  if (record.type != ICT || !record.osip || !TagOf(record.osip->to).empty()) return false;
  const osip_message_t* last = record.last_response();
  return (!last || last->status_code < 200) && GetClock() < record.born + kMaxAge;
}

void KeepForLateAnswer(Record& record) {
  record.unanswered = true;
  record.osip.reset();
  record.targets = {};
  StartTimer(record.timer, record.born + kMaxAge - GetClock());

  std::deque<TransactionId>& kept = stack().kept;
  kept.push_back(record.id);
  while (!kept.empty()) {
    Record* oldest = FindRecord(kept.front());
    const bool alive = oldest && oldest->unanswered;
    if (alive && kept.size() <= kMaxKeptInvites) break;
    if (alive) Erase(*oldest);
    kept.pop_front();
  }
}

void EnterPhase(Record& record) {
  const Phase* const phase = std::find_if(std::begin(kPhases), std::end(kPhases),
                                          [&](const Phase& row) { return row.state == record.state(); });
  if (phase == record.phase) return;
  record.phase = phase;
  record.next_repeat = record.expiry = kNever;
  if (phase == std::end(kPhases)) return;

  const auto now = GetClock();
  const bool udp = record.targets.kind == TransportKind::kUdp;
  const milliseconds length = udp ? phase->on_udp : phase->on_stream;
  record.expiry = length == kConfigured ? record.born + Config().client_transaction_timeout : now + length;
  record.interval = phase->state == NICT_PROCEEDING ? kT2 : kT1;
  if (udp && phase->repeat != UNKNOWN_EVT) record.next_repeat = now + record.interval;
}

// Queues the events that are due, and sets the timer for the next.
void Schedule(Record& record) {
  EnterPhase(record);
  const auto now = GetClock();
  if (record.expiry <= now) {
    record.next_repeat = record.expiry = kNever;
    return stack().work.push_back({record.id, record.phase->expiry});
  }
  if (record.next_repeat <= now) {
    record.interval = std::min(2 * record.interval, record.phase->max_interval);
    record.next_repeat = now + record.interval;
    stack().work.push_back({record.id, record.phase->repeat});
  }
  StartTimer(record.timer,
             std::max(1ms, std::min({record.expiry, record.next_repeat, record.born + kMaxAge}) - now));
}

bool IsTerminated(state_t state) {
  return state == ICT_TERMINATED || state == IST_TERMINATED || state == NICT_TERMINATED ||
         state == NIST_TERMINATED;
}

constexpr NonInviteClientReports kOwnReports = {
    .send =
        [](Transaction& transaction, osip_message_t& request) {
          return SipSendMessageCallback(transaction, request) != SendResult::kFailed;
        },
    .answered = SipRecvNonInvite2xx,
    .refused = SipRecvNonInviteFailure,
    .timed_out = SipTransactionTimeout,
    .failed_to_send = SipTransportErrorCallback,
};

void OnLateSendFailure(Record& record) {
  if (!record.has_machine()) return;
  const bool concluded = record.finished || record.state() == ICT_COMPLETED;
  if (record.is_client() && concluded) return;
  SipTransportErrorCallback(record);
  if (record.type == ICT) record.osip->state = ICT_TERMINATED;
  if (!record.finished) Finish(record);
}

void Execute(Work work) {
  Record* record = FindRecord(work.id);
  if (!record) return;
  if (!work.event) return OnLateSendFailure(*record);
  if (record->finished) {
    if (work.event == RCV_STATUS_2XX && (record->osip || record->unanswered))
      SipRecvInvite2xxAgain(*record, *work.message);
    return;
  }
  if (record->own) {
    NonInviteClientRun(*record, *record->own, *work.event, std::move(work.message), kOwnReports);
  } else {
    auto* event = static_cast<osip_event_t*>(osip_malloc(sizeof(osip_event_t)));
    *event = {*work.event, record->osip->transactionid, work.message.release()};
    osip_transaction_execute(record->osip.get(), event);  // frees the event
  }

  if (record->finished) return;
  if (IsTerminated(record->state()) || record->passed_on) return Finish(*record);
  Schedule(*record);
}

template <void (*kHandler)(Transaction&, osip_message_t&)>
void Deliver(int, osip_transaction_t* transaction, osip_message_t* message) {
  kHandler(RecordOf(transaction), *message);
}

void OnTimeout(int, osip_transaction_t* transaction, osip_message_t*) {
  SipTransactionTimeout(RecordOf(transaction));
}

struct Callbacks {
  int first;
  int last;
  osip_message_cb_t handler;
};

// clang-format off
constexpr Callbacks kCallbacks[] = {
    {OSIP_ICT_STATUS_1XX_RECEIVED,  OSIP_ICT_STATUS_1XX_RECEIVED,       Deliver<SipRecvInvite1xx>},
    {OSIP_ICT_STATUS_2XX_RECEIVED,  OSIP_ICT_STATUS_2XX_RECEIVED,       Deliver<SipRecvInvite2xx>},
    {OSIP_ICT_STATUS_3XX_RECEIVED,  OSIP_ICT_STATUS_6XX_RECEIVED,       Deliver<SipRecvInviteFailure>},
    {OSIP_IST_INVITE_RECEIVED,      OSIP_IST_INVITE_RECEIVED,           Deliver<SipRecvRequest>},
    {OSIP_NIST_REGISTER_RECEIVED,   OSIP_NIST_UNKNOWN_REQUEST_RECEIVED, Deliver<SipRecvRequest>},
    {OSIP_ICT_STATUS_TIMEOUT,       OSIP_ICT_STATUS_TIMEOUT,            OnTimeout},
};
// clang-format on

void SetOwner(Record& record, const SipEndpoint& endpoint) {
  record.user = endpoint.user_id;
  record.endpoint_serial = endpoint.serial;
}

bool StartServerTransaction(Message& request, TransportId transport) {
  if (MethodOf(*request) != Text(request->cseq->method)) return false;
  Record* record = NewRecord(*request, false);
  if (!record) return false;
  record->transport = transport;
  if (request->req_uri->username) {
    const SipEndpoint* endpoint = SipFindEndpointOfRequest(*request);
    if (endpoint) SetOwner(*record, *endpoint);
    if (!endpoint) SipLogMessage(request.get(), kLogNotice, "Received request for unknown user");
  }
  Queue(record->id, std::move(request), true);
  return true;
}

Record* NewClientRecord(const SipEndpoint* owner, osip_message_t* request, SipTargetList& targets) {
  Record* record = request ? NewRecord(*request, true) : nullptr;
  if (!record) {
    LogTriggerDump("Failed to create SIP transaction");
    return nullptr;
  }
  if (owner) SetOwner(*record, *owner);
  record->targets = std::move(targets);
  return record;
}

TransactionId StartClientTransaction(const SipEndpoint* owner, Message request, SipTargetList targets) {
  Record* record = NewClientRecord(owner, request.get(), targets);
  if (!record) return kNoTransaction;
  Queue(record->id, std::move(request), false);
  return record->id;
}

}  // namespace

void TransactionDeleter::operator()(osip_transaction_t* transaction) const {
  ending_transaction = transaction;
  osip_transaction_free2(transaction);
  ending_transaction = nullptr;
}

void SipTransactionInit() {
  osip_t*& osip = stack().osip;
  osip_set_allocators(OsipMalloc, OsipRealloc, OsipFree);
  InitParser();
  osip_init(&osip);
  for (const Callbacks& row : kCallbacks) {
    for (int type = row.first; type <= row.last; ++type) osip_set_message_callback(osip, type, row.handler);
  }
  for (int type = 0; type < OSIP_TRANSPORT_ERROR_CALLBACK_COUNT; ++type) {
    osip_set_transport_error_callback(osip, type, [](int, osip_transaction_t* transaction, int) {
      SipTransportErrorCallback(RecordOf(transaction));
    });
  }
  // oSIP takes no other answer for "later" than success; a late failure is reported past it.
  osip_set_cb_send_message(
      osip, [](osip_transaction_t* transaction, osip_message_t* message, char*, int, int) {
        return SipSendMessageCallback(RecordOf(transaction), *message) == SendResult::kFailed ? -1 : 0;
      });
  SipTransportInit();
  AuthInit();
}

void SipTransactionRelease() {
  osip_t* const osip = stack().osip;
  stack() = {};
  SipForgetHeldByes();
  osip_release(osip);
  SipTransportCleanup();
  AuthRelease();
  // What oSIP still holds may be of the small blocks, which only they can take back.
  if constexpr (kSmallBlocksForOsip) {
    osip_set_allocators(SmallBlockAllocate, SmallBlockReallocate, SmallBlockFree);
  } else {
    osip_set_allocators(nullptr, nullptr, nullptr);
  }
  FreeSpareTransactions();
}

void SipTransactionRun() {
  if (std::exchange(stack().running, true)) return;
  while (!stack().work.empty()) {
    Work work = std::move(stack().work.front());
    stack().work.pop_front();
    Execute(std::move(work));
  }
  stack().running = false;
}

void SipTransactionTimer(TransactionId id) {
  Record* record = FindRecord(id);
  if (!record) return;
  if (record->finished) return AwaitsLateAnswer(*record) ? KeepForLateAnswer(*record) : Erase(*record);
  if (GetClock() < record->born + kMaxAge || record->expiry <= GetClock()) return Schedule(*record);

  if (record->is_invite() && !std::exchange(record->outlived, true) && SipInviteOutlived(*record))
    return StartTimer(record->timer, 64 * kT1);
  SipLogMessage(record->request(), kLogNotice, "Killed too old SIP transaction");
  const bool held_slot = record->is_client() && MethodOf(*record->request()) == "REGISTER";
  Erase(*record);
  if (held_slot) SipEndpointRegisterNext();
}

Transaction* FindTransaction(TransactionId id) {
  Record* record = FindRecord(id);
  return record && record->has_machine() && (!record->finished || record->is_client()) ? record : nullptr;
}

TransactionId SipCreateTransaction(const SipEndpoint& endpoint, Message request, SipTargetList targets) {
  return StartClientTransaction(&endpoint, std::move(request), std::move(targets));
}

TransactionId SipPassOnRequest(const SipEndpoint& endpoint, const Transaction& answered,
                               SipTargetList targets) {
  Record& old = *FindRecord(answered.id);
  QSF_ASSERT(old.own && !old.finished);
  const Record* record = NewClientRecord(&endpoint, old.request(), targets);
  if (!record) return kNoTransaction;
  old.passed_on = true;
  Queue(record->id, std::move(old.own->request), false);
  return record->id;
}

TransactionId SipCreateOwnerlessTransaction(Message request) {
  return StartClientTransaction(nullptr, std::move(request), {});
}

void SipQueueResponse(const Transaction& transaction, Message response) {
  Queue(transaction.id, std::move(response), false);
}

void SipAbandonInvite(TransactionId id) {
  Record* record = FindRecord(id);
  if (!record || record->finished) return;
  record->osip->state = ICT_TERMINATED;
  Finish(*record);
}

void SipIncomingMessage(Message message, TransportId transport) {
  if (!message->cseq || !message->from || !message->to)
    return SipLogMessage(message.get(), kLogNotice, "SIP message without required headers");

  const bool is_request = IsRequest(*message);
  const std::string_view method = MethodOf(*message);
  WriteKeyOf(stack().incoming_key, *message, !is_request);
  const auto known = stack().by_key.find(stack().incoming_key);
  if (known != stack().by_key.end() && !(method == "ACK" && FindRecord(known->second)->finished))
    return Queue(known->second, std::move(message), true);

  if (is_request && method == "ACK") return SipRecvAck(*message);
  if (is_request && method == "BENOTIFY" && Config().lync_mode) return SipRecvBeNotify(*message);
  if (is_request && StartServerTransaction(message, transport)) return;
  if (is_request || method != "OPTIONS")  // the keep-alive has no transaction
    SipLogMessage(message.get(), kLogNotice, "Event is not a request and no existing transaction matches");
}

void SipTransactionSendFailed(TransactionId id) { stack().work.push_back({id}); }

SipEndpoint* SipFindEndpointOfTransaction(const Transaction& transaction) {
  SipEndpoint* endpoint = SipEndpointFind(transaction.user);
  return endpoint && endpoint->serial == transaction.endpoint_serial ? endpoint : nullptr;
}

SipCall* SipFindCallOfTransaction(const SipEndpoint& endpoint, const Transaction& transaction) {
  for (SipCall* call : endpoint.calls()) {
    if (call->transaction == transaction.id) return call;
  }
  return nullptr;
}

osip_dialog_t* SipFindDialogAsUac(const SipEndpoint& endpoint, const osip_message_t& message) {
  std::vector<osip_dialog_t*> dialogs;
  for (const SipCall* call : endpoint.calls()) {
    dialogs.push_back(call->dialog.get());
    if (call->dialog) continue;
    for (const SipEarlyDialog& early : call->early_dialogs) dialogs.push_back(early.dialog.get());
  }
  if (endpoint.mwi_holder) dialogs.push_back(endpoint.mwi_holder->subscription.dialog.get());
  if (endpoint.lync_presence) dialogs.push_back(endpoint.lync_presence->roaming.dialog.get());
  for (const auto& served : endpoint.uas_subscriptions) dialogs.push_back(served->dialog.get());
  for (osip_dialog_t* dialog : dialogs) {
    if (MatchesAsUac(dialog, message)) return dialog;
  }
  return nullptr;
}

DialogIds GetTransactionDialogIds(TransactionId id) {
  const Transaction* transaction = FindTransaction(id);
  if (!transaction) return {};
  // oSIP keeps copies of these; ours reads them in the request, which it keeps until it has passed it on.
  const osip_message_t* request = transaction->osip ? nullptr : transaction->request();
  if (!transaction->osip && !request) return {};
  const osip_transaction_t* osip = transaction->osip.get();
  const osip_from_t* from = osip ? osip->from : request->from;
  const osip_from_t* to = osip ? osip->to : request->to;
  const osip_call_id_t& callid = *(osip ? osip->callid : request->call_id);
  const osip_from_t* local = transaction->is_client() ? from : to;
  const osip_from_t* remote = transaction->is_client() ? to : from;
  std::string call_id = Text(callid.number);
  if (callid.host) call_id.append("@").append(callid.host);
  return {call_id, std::string{TagOf(local)}, std::string{TagOf(remote)}, UriOf(remote)};
}

}  // namespace sip
