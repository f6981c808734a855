// SIP transactions. oSIP has the state machines of INVITEs and of the requests we answer, and
// non_invite_client.h that of the other requests we send; the table, the matching and the timers are kept
// here, so that the cost of a message does not grow with their number.
//
// Nothing leaves and no handler is called until SipTransactionRun. The SIP process calls it after every
// signal; code that sends from a callback of its own (a NewTimeout, a socket) must call it too.
#pragma once

#include "server/sip/basics.h"
#include "server/sip/message.h"
#include "server/sip/transaction/non_invite_client.h"
#include "server/sip/transport/targets.h"

namespace sip {

struct TransactionDeleter {
  void operator()(osip_transaction_t* transaction) const;
};

struct ReliableProvisional;
struct ReliableProvisionalDeleter {
  void operator()(ReliableProvisional* reliable) const;
};

// Valid until the running handler returns.
struct Transaction {
  TransactionId id = kNoTransaction;
  osip_fsm_type_t type = NICT;
  // The state machine: oSIP's for an INVITE and for the requests we answer, our own for the other requests we
  // send. Only an INVITE keeps its machine while it lingers after its end.
  std::unique_ptr<osip_transaction_t, TransactionDeleter> osip;
  std::optional<NonInviteClient> own;
  UserId user = 0;               // the owner; 0 for none
  uint32_t endpoint_serial = 0;  // tells the owner from a later endpoint of the same user
  TransportId transport = kNoTransport;
  SipTargetList targets;
  bool sending = false;                                // its request waits for a look-up or a connection
  std::optional<std::chrono::milliseconds> first_491;  // on GetClock(); handed down to the re-sent INVITE
  std::vector<std::string> ended_forks;  // the To tags of answers to this INVITE that we have ended with BYE
  // Of an INVITE that we answer: the reliable provisional response that waits for its PRACK, and its number.
  std::unique_ptr<ReliableProvisional, ReliableProvisionalDeleter> reliable;
  uint32_t last_rseq = 0;

  bool has_machine() const { return osip || own; }
  // These need the machine. The request is null in a client transaction that has not run yet.
  osip_message_t* request() const { return osip ? osip->orig_request : own->request.get(); }
  osip_message_t* last_response() const { return osip ? osip->last_response : own->last_response.get(); }
  state_t state() const { return osip ? osip->state : own->state; }

  bool is_client() const { return type == ICT || type == NICT; }
  bool is_invite() const { return type == ICT || type == IST; }
};

void SipTransactionInit();
void SipTransactionRelease();
void SipTransactionRun();
void SipTransactionTimer(TransactionId id);

// An INVITE that we sent can be found for 32 s after its end, in the state ICT_TERMINATED. One that was given
// up unanswered (timed out, failed to send, abandoned) still takes a late 2xx, to end it, until its 480 s are
// up, though it can no longer be found.
Transaction* FindTransaction(TransactionId id);

// Starts a client transaction. Without `targets` they are chosen when the request leaves.
TransactionId SipCreateTransaction(const SipEndpoint& endpoint, Message request, SipTargetList targets = {});

// The same for a request that no user owns any more.
TransactionId SipCreateOwnerlessTransaction(Message request);

// Queues a response on a server transaction.
void SipQueueResponse(const Transaction& transaction, Message response);

// Gives up an INVITE without a word to the peer or the owner. Should a 2xx come all the same, it gets ACK and
// BYE.
void SipAbandonInvite(TransactionId id);

// From the transport.
void SipIncomingMessage(Message message, TransportId transport);
void SipTransactionSendFailed(TransactionId id);

SipEndpoint* SipFindEndpointOfTransaction(const Transaction& transaction);
SipCall* SipFindCallOfTransaction(const SipEndpoint& endpoint, const Transaction& transaction);
osip_dialog_t* SipFindDialogAsUac(const SipEndpoint& endpoint, const osip_message_t& message);

struct DialogIds {
  std::string call_id;
  std::string local_tag;
  std::string remote_tag;
  std::string remote_uri;
};

// All empty for an unknown id.
DialogIds GetTransactionDialogIds(TransactionId id);

// Hands the request of a transaction other than INVITE, which has its final answer, to a new one that sends
// it again; the old one then ends. A failure leaves it where it was.
TransactionId SipPassOnRequest(const SipEndpoint& endpoint, const Transaction& answered,
                               SipTargetList targets);

// Send a request again with a new branch and the next CSeq. The call, if any, then waits for the new
// transaction.
TransactionId SipResendRequest(SipEndpoint& endpoint, SipCall* call, Message request, SipTargetList targets);
TransactionId SipResendRequestCopy(SipEndpoint& endpoint, SipCall* call, const osip_message_t& request,
                                   SipTargetList targets, osip_dialog_t* dialog);

// Whether there was another target to send the request to.
bool SipTryNextSrvTarget(SipEndpoint& endpoint, const Transaction& transaction);

// Tells the owner of a request other than INVITE that it has failed for good.
void SipNonInviteRequestFailed(SipEndpoint& endpoint, const osip_message_t& request,
                               const osip_message_t* response, int code);

}  // namespace sip
