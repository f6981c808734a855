// Requests that wait for their answer: retransmission, time-out, cancelling and the matching of answers.
#include <algorithm>
#include <utility>

#include "lib/qice/stun/state.h"

namespace stun {
namespace {

// Keeps sent requests in the agent's table until an answer or the last timer expiry ends them. The
// timer repeats a request with doubled waits, while HandleAnswer matches an answer by transaction
// key and then either repeats a challenged request or calls the reply handler. Cancelling and
// superseding only change a state that these two read later, so the entry stays and counts towards
// the table's limit until then.
constexpr size_t kMaxTransactions = 64;
constexpr int kMaxRetransmissions = 3;

template <typename Predicate>
stun_transaction* Find(stun_agent& agent, Predicate matches) {
  for (const auto& transaction : agent.transactions) {
    if (matches(*transaction)) return transaction.get();
  }
  return nullptr;
}

stun_transaction* FindById(stun_agent& agent, TransactionId id) {
  return Find(agent, [id](const stun_transaction& transaction) { return transaction.id == id; });
}

// A transaction leaves the table before its callback runs, which may start and cancel others.
std::unique_ptr<stun_transaction> Take(stun_agent& agent, const stun_transaction& transaction) {
  // The transaction must be in the table. Moving the pointer out before the erase keeps the
  // object, and references to it, alive.
  const auto slot = std::find_if(agent.transactions.begin(), agent.transactions.end(),
                                 [&](const auto& entry) { return entry.get() == &transaction; });
  auto taken = std::move(*slot);
  agent.transactions.erase(slot);
  return taken;
}

void Transmit(stun_agent& agent, stun_transaction& transaction) {
  agent.callbacks.send(transaction.key, stun_message_packet(transaction.request), transaction.destination);
}

void stun_agent_transaction_failed(stun_transaction& transaction) {
  STUN_LOG(2, "type=%04x", stun_message_header(transaction.request).type.value());
  transaction.on_reply({Reply::kTimeout});
}

// With an rto of 200 ms the request is sent at 0, 200, 600 and 1400 ms, and the handler gets
// kTimeout at 3000 ms. A superseded transaction runs through the same waits without sending and
// then goes silently; a cancelled one goes at its next expiry.
void stun_agent_transaction_timeout(stun_agent& agent, stun_transaction& transaction) {
  const bool active = transaction.state == stun_transaction::kActive;
  if (transaction.state == stun_transaction::kCancelled ||
      transaction.retransmissions == kMaxRetransmissions) {
    const auto ended = Take(agent, transaction);
    if (active) stun_agent_transaction_failed(*ended);
    return;
  }
  ++transaction.retransmissions;
  transaction.rto *= 2;
  transaction.timer.Restart(transaction.rto);
  if (active) Transmit(agent, transaction);
}

bool MayBeChallenged(uint16_t request_type) {
  return request_type == kAllocateRequest || request_type == kRefreshRequest ||
         request_type == kCreatePermissionRequest || request_type == kChannelBindRequest;
}

void LogUnknownAnswer(unsigned type, const SockAddr& source) {
  if (type & kIndicationBit) {
    STUN_LOG(1, "Unknown error type: %u address=%s", type, ADDRESS_TEXT(source));
  } else {
    STUN_LOG(1, "Unknown response type: %u address=%s", type, ADDRESS_TEXT(source));
  }
}

}  // namespace

TransactionId stun_agent_add_transaction(stun_agent& agent, stun_message request, const SockAddr& destination,
                                         std::chrono::milliseconds rto, void* key, ReplyHandler on_reply) {
  // With a full table nothing is sent and on_reply never runs. Ids start at 1, which leaves 0 free
  // to report this.
  if (agent.transactions.size() >= kMaxTransactions) return 0;
  const TransactionId id = ++agent.last_transaction;
  RunTransaction(agent, id, std::move(request), destination, rto, key, std::move(on_reply));
  return id;
}

void RunTransaction(stun_agent& agent, TransactionId id, stun_message request, const SockAddr& destination,
                    std::chrono::milliseconds rto, void* key, ReplyHandler on_reply) {
  // The timer's callback keeps a reference to the transaction, which stays valid when the table
  // grows or shrinks, since the vector moves only the pointers.
  stun_transaction& transaction = *agent.transactions.emplace_back(
      new stun_transaction{id, std::move(request), destination, key, std::move(on_reply), rto});
  transaction.timer.Start(agent.context, rto,
                          [&agent, &transaction] { stun_agent_transaction_timeout(agent, transaction); });
  Transmit(agent, transaction);
}

void HandleAnswer(stun_agent& agent, const MessageView& answer, const SockAddr& source) {
  const Header& header = answer.header();
  stun_transaction* waiting = Find(
      agent, [&](stun_transaction& entry) { return stun_message_header(entry.request).key == header.key; });
  if (!waiting) {
    STUN_LOG(1, "Unknown transaction: %s address=%s", (wire::ToHex(header.key, " ") + " ").c_str(),
             ADDRESS_TEXT(source));
    return;
  }
  // An answer to another kind of request leaves the transaction running, so that its owner hears of its end.
  const uint16_t request_type = stun_message_header(waiting->request).type;
  // Clearing both class bits gives back the request's type: 0x0103 and 0x0113 both become 0x0003,
  // kAllocateRequest.
  if ((header.type & ~kErrorBits) != request_type) return LogUnknownAnswer(header.type, source);

  const auto transaction = Take(agent, *waiting);
  if (transaction->state == stun_transaction::kCancelled) return;

  const Reply reply{header.type & kIndicationBit ? Reply::kError : Reply::kSuccess, answer, source};
  if (reply.kind == Reply::kError && request_type != kBindingRequest) {
    if (!MayBeChallenged(request_type)) return LogUnknownAnswer(header.type, source);
    // On true the repeated request has taken over the handler, so it must not be called here.
    if (stun_agent_authenticate_request(agent, *transaction, reply)) return;
  }
  transaction->on_reply(reply);
}

void stun_agent_cancel_transaction(stun_agent& agent, TransactionId id) {
  if (auto* transaction = FindById(agent, id)) transaction->state = stun_transaction::kCancelled;
}

void stun_agent_supersede_transaction(stun_agent& agent, TransactionId id) {
  auto* transaction = FindById(agent, id);
  // A cancelled transaction must stay cancelled: as a superseded one, a late answer would reach
  // its handler.
  if (transaction && transaction->state == stun_transaction::kActive) {
    transaction->state = stun_transaction::kSuperseded;
  }
}

// Cancels what this object held before taking over. Zeroing the other's id keeps its destructor
// from cancelling the transaction that moved here; a self-move ends empty.
PendingRequest& PendingRequest::operator=(PendingRequest&& other) noexcept {
  Cancel();
  agent_ = other.agent_;
  id_ = std::exchange(other.id_, 0);
  return *this;
}

void PendingRequest::Cancel() {
  // The agent must still exist while the id is not 0. Zeroing the id makes a second call do
  // nothing.
  if (id_ != 0) stun_agent_cancel_transaction(*agent_, std::exchange(id_, 0));
}

void PendingRequest::Supersede() {
  // The id is kept, so dropping the object still cancels the transaction.
  if (id_ != 0) stun_agent_supersede_transaction(*agent_, id_);
}

}  // namespace stun
