// The road of every message from the transaction layer to a socket: choosing the target, looking it up,
// adding the credentials and putting our own address into Via and Contact.
#pragma once

#include "server/sip/transaction/transaction.h"

namespace sip {

enum class SendResult { kSent, kFailed, kPending };

// A message on its way. When it has had to wait, a failure is reported with SipTransactionSendFailed.
struct SipSendJob {
  osip_message_t* message = nullptr;
  Message copy;
  TransactionId transaction = kNoTransaction;
  bool is_own_request = false;  // `message` is the request of that client transaction, and dies with it
  UserId user = 0;
  TransportId transport = kNoTransport;  // to be used while it exists
  SipTargetList targets;
  bool repeated = false;  // the same bytes again: its credentials stay as they were signed
  int lookups = 0;

  // Before it waits: takes a copy of a message that may be gone by the time it leaves.
  void Keep();

  // False once its transaction has ended.
  bool is_wanted() const;

  // Tell the transaction.
  void UseTransport(TransportId id);
  void Finish(SendResult result) const;
};

SendResult SipSendMessageCallback(Transaction& transaction, osip_message_t& message);

// Outside any transaction. Without `targets` they are chosen here.
void SipSendStateless(osip_message_t& message, UserId user, TransportId transport = kNoTransport,
                      SipTargetList targets = {});

// How we appear in a message that leaves by one transport.
struct OwnAddress {
  TransportKind kind;
  std::string_view host;
  uint16_t via_port;
  uint16_t contact_port;  // 0 for none
};

// Writes that into the message, logs it and returns its text; empty when it is incomplete.
std::string SipFinishMessage(osip_message_t& message, const OwnAddress& own);

void LogTransportMismatch(TransportKind message, TransportKind transport);

}  // namespace sip
