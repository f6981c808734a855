/*
 * Runs the client side of a non-INVITE transaction from a table: NonInviteClientRun picks the row
 * that fits the event and the machine's state, and the row's step does the work. The steps reach
 * the outside only through the reports, which send the request and tell the owner the outcome, and
 * then they move the state on. No timer is kept here; timeouts come in as events.
 * CanStartNonInviteClient is a separate test that the run does not make itself.
 */
#include "server/sip/transaction/non_invite_client.h"

#include <algorithm>
#include <initializer_list>

namespace sip {
namespace {

struct Context {
  Transaction& transaction;
  NonInviteClient& machine;
  const NonInviteClientReports& reports;
};

void FailToSend(Context& context) {
  context.reports.failed_to_send(context.transaction);
  context.machine.state = NICT_TERMINATED;
}

void Send(Context& context, Message request) {
  // Stored before it is sent, because Repeat sends this same message again.
  context.machine.request = std::move(request);
  if (!context.reports.send(context.transaction, *context.machine.request)) return FailToSend(context);
  context.machine.state = NICT_TRYING;
}

void Repeat(Context& context, Message) {
  // A successful repeat leaves the state alone, so the next TIMEOUT_E finds the same row, in
  // NICT_PROCEEDING too.
  if (!context.reports.send(context.transaction, *context.machine.request)) FailToSend(context);
}

void GiveUp(Context& context, Message) {
  context.reports.timed_out(context.transaction);
  context.machine.state = NICT_TERMINATED;
}

void Proceed(Context& context, Message response) {
  context.machine.last_response = std::move(response);
  context.machine.state = NICT_PROCEEDING;
}

// The owner hears of the answer while the machine is still in the state that took it.
void Complete(Context& context, Message response) {
  // The machine takes the response first, so the reference given to the owner is to a message that
  // the machine holds.
  osip_message_t& answer = *(context.machine.last_response = std::move(response));
  const bool success = answer.status_code >= 200 && answer.status_code < 300;
  (success ? context.reports.answered : context.reports.refused)(context.transaction, answer);
  // No row takes a response in this state, so repeated answers are dropped until timer K ends the
  // machine.
  context.machine.state = NICT_COMPLETED;
}

void End(Context& context, Message) { context.machine.state = NICT_TERMINATED; }

struct Row {
  std::initializer_list<state_t> states;
  type_t event;
  void (*step)(Context&, Message);
};

// clang-format off
const Row kTable[] = {
    {{NICT_PRE_TRYING},              SND_REQUEST,       Send},
    {{NICT_TRYING, NICT_PROCEEDING}, TIMEOUT_E,         Repeat},
    {{NICT_TRYING, NICT_PROCEEDING}, TIMEOUT_F,         GiveUp},
    {{NICT_TRYING, NICT_PROCEEDING}, RCV_STATUS_1XX,    Proceed},
    {{NICT_TRYING, NICT_PROCEEDING}, RCV_STATUS_2XX,    Complete},
    {{NICT_TRYING, NICT_PROCEEDING}, RCV_STATUS_3456XX, Complete},
    {{NICT_COMPLETED},               TIMEOUT_K,         End},
};
// clang-format on

}  // namespace

bool CanStartNonInviteClient(const osip_message_t& request) {
  const auto* via = static_cast<const osip_via_t*>(osip_list_get(&request.vias, 0));
  return via && via->version && via->protocol && via->host && request.from && request.to && request.call_id &&
         request.call_id->number && request.cseq && request.cseq->number && request.cseq->method;
}

void NonInviteClientRun(Transaction& transaction, NonInviteClient& machine, type_t event, Message message,
                        const NonInviteClientReports& reports) {
  // No pair of state and event occurs in two rows, so their order does not matter.
  const Row* row = std::find_if(std::begin(kTable), std::end(kTable), [&](const Row& candidate) {
    return candidate.event == event &&
           std::ranges::find(candidate.states, machine.state) != candidate.states.end();
  });
  if (row == std::end(kTable)) return;  // dropped with its message
  Context context{transaction, machine, reports};
  row->step(context, std::move(message));
}

}  // namespace sip
