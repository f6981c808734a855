// The client machine of a request other than INVITE: it sends the request, sends it again when the
// transaction table says that its timer is due, and hands the final answer up once. What comes after that
// answer, and whatever does not fit the state, is dropped.
#pragma once

#include "server/sip/message.h"

namespace sip {

struct Transaction;

struct NonInviteClient {
  state_t state = NICT_PRE_TRYING;
  Message request;  // from its first send
  Message last_response;
};

// What the machine tells the transaction that holds it. `send` says whether the request is out or on its way.
struct NonInviteClientReports {
  bool (*send)(Transaction& transaction, osip_message_t& request);
  void (*answered)(Transaction& transaction, osip_message_t& response);  // 2xx
  void (*refused)(Transaction& transaction, osip_message_t& response);   // 3xx to 6xx
  void (*timed_out)(Transaction& transaction);
  void (*failed_to_send)(Transaction& transaction);
};

// Whether the request is complete enough to be sent by a transaction.
bool CanStartNonInviteClient(const osip_message_t& request);

// One event: SND_REQUEST with the request, RCV_STATUS_* with a response, or TIMEOUT_E, _F or _K.
void NonInviteClientRun(Transaction& transaction, NonInviteClient& machine, type_t event, Message message,
                        const NonInviteClientReports& reports);

}  // namespace sip
