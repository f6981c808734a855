// Our client machine for requests other than INVITE against oSIP's, which it took over from: both are driven
// through every short sequence of events, and what each sends, reports and keeps must be the same.
#include "server/sip/transaction/non_invite_client.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "lib/qsf/text.h"
#include "server/sip/transaction/transaction.h"
#include "tests/support/sip_text.h"

namespace test {
namespace {

using sip::Message;

// What a machine has done, in order, as text.
std::string trace;
// Both machines' send callbacks read this, oSIP's as 0 or -1 and ours as the bool itself. Drive
// sets it before an event is executed, so one step of a run decides for both machines alike how a
// send ends.
bool send_succeeds = true;

// A state outside the five named ones falls back to its number, so an unexpected state still shows
// up in a failed comparison.
std::string StateName(state_t state) {
  switch (state) {
    case NICT_PRE_TRYING: return "pre-trying";
    case NICT_TRYING: return "trying";
    case NICT_PROCEEDING: return "proceeding";
    case NICT_COMPLETED: return "completed";
    case NICT_TERMINATED: return "terminated";
    default: return "state " + std::to_string(state);
  }
}

// What a report sees of the machine when it is made.
void Note(const std::string& what, state_t state, const osip_message_t* request,
          const osip_message_t* last_response, const osip_message_t* message = nullptr) {
  // An entry reads like "send in trying with request last 100 (the request); ". It is taken while
  // the callback runs, so it also fixes whether a machine changes its state or stores the response
  // before or after it reports.
  trace += what + " in " + StateName(state);
  trace += request ? " with request" : " without request";
  if (last_response) trace += " last " + std::to_string(last_response->status_code);
  // The pointers are compared, not the contents. The two machines hold different copies of the
  // same messages, so the trace names the role a message plays and stays comparable. A null
  // message, as with a timeout of ours or the "now" entry, adds nothing.
  if (message)
    trace += message == last_response ? " (the last)" : message == request ? " (the request)" : " (other)";
  trace += "; ";
}

// oSIP's machine, with the callbacks that the transaction table gave it.
struct Osip {
  // The instance must exist before callbacks can be set on it. No callback is set for a
  // provisional response, so a 100 or 183 shows only in the "now" entry, through the state and the
  // last status code.
  Osip() {
    osip_init(&osip);
    osip_set_cb_send_message(osip, [](osip_transaction_t* t, osip_message_t* message, char*, int, int) {
      Note("send", t->state, t->orig_request, t->last_response, message);
      return send_succeeds ? 0 : -1;
    });
    // One function serves three kinds of report, and the type that oSIP passes picks the word.
    // Whatever is neither 2XX nor a timeout counts as refused, which fits because it is registered
    // for just those two and for 3XX to 6XX. It captures nothing, so that it converts to the plain
    // function pointer oSIP takes.
    const auto report = [](int type, osip_transaction_t* t, osip_message_t* message) {
      Note(type == OSIP_NICT_STATUS_2XX_RECEIVED ? "answered"
           : type == OSIP_NICT_STATUS_TIMEOUT    ? "timed out"
                                                 : "refused",
           t->state, t->orig_request, t->last_response, message);
    };
    osip_set_message_callback(osip, OSIP_NICT_STATUS_2XX_RECEIVED, report);
    // This relies on oSIP numbering the 3XX, 4XX, 5XX and 6XX callback types one after another.
    for (int type = OSIP_NICT_STATUS_3XX_RECEIVED; type <= OSIP_NICT_STATUS_6XX_RECEIVED; ++type)
      osip_set_message_callback(osip, type, report);
    osip_set_message_callback(osip, OSIP_NICT_STATUS_TIMEOUT, report);
    osip_set_transport_error_callback(osip, OSIP_NICT_TRANSPORT_ERROR, [](int, osip_transaction_t* t, int) {
      Note("failed to send", t->state, t->orig_request, t->last_response);
    });
  }
  ~Osip() { osip_release(osip); }

  osip_t* osip = nullptr;
};

// The instance is made on first use and shared by the tests here. Transactions therefore have to
// be taken out of its lists again, or they would pile up over thousands of runs.
Osip& osip() {
  static Osip instance;
  return instance;
}

// It reads our transaction through its accessors and passes the same three things on that the oSIP
// callbacks pass, so that both traces have one format.
void NoteOf(const std::string& what, sip::Transaction& transaction, const osip_message_t* message = nullptr) {
  Note(what, transaction.state(), transaction.request(), transaction.last_response(), message);
}

// The words must match those in the oSIP callbacks letter for letter, as the traces are compared
// as strings. A new report needs its counterpart on both sides.
constexpr sip::NonInviteClientReports kReports = {
    .send =
        [](sip::Transaction& transaction, osip_message_t& request) {
          NoteOf("send", transaction, &request);
          return send_succeeds;
        },
    .answered = [](sip::Transaction& transaction,
                   osip_message_t& response) { NoteOf("answered", transaction, &response); },
    .refused = [](sip::Transaction& transaction,
                  osip_message_t& response) { NoteOf("refused", transaction, &response); },
    .timed_out = [](sip::Transaction& transaction) { NoteOf("timed out", transaction); },
    .failed_to_send = [](sip::Transaction& transaction) { NoteOf("failed to send", transaction); },
};

// One step of a run: an event, the response it brings (its status code) and whether a send in it succeeds.
struct Step {
  // This goes into the trace as "| 200: " before what the step causes. One test searches for that
  // text, so a renamed step has to be renamed there too.
  const char* name;
  type_t event;
  // Zero means that the event brings no response, as with the timers. MessageFor then returns
  // null, unless the event carries a request.
  int status = 0;
  bool send_succeeds = true;
};

// clang-format off
const Step kSteps[] = {
    {"E",        TIMEOUT_E},
    {"E failed", TIMEOUT_E, 0, false},
    {"F",        TIMEOUT_F},
    {"K",        TIMEOUT_K},
    {"100",      RCV_STATUS_1XX, 100},
    {"183",      RCV_STATUS_1XX, 183},
    {"200",      RCV_STATUS_2XX, 200},
    {"202",      RCV_STATUS_2XX, 202},
    {"302",      RCV_STATUS_3456XX, 302},
    {"401",      RCV_STATUS_3456XX, 401},
    {"503",      RCV_STATUS_3456XX, 503},
    {"603",      RCV_STATUS_3456XX, 603},
    {"send",     SND_REQUEST},
    {"request",  RCV_REQUEST},
};
// clang-format on

std::string RequestText(const std::string& transport) {
  return SipRequest("MESSAGE", "sip:200@example.com", "", "", transport);
}

// Each call builds a new message, because the machine that gets it takes it over. A request event
// carries a fresh copy of the request, a timer carries null, and the rest carry a response.
Message MessageFor(const Step& step, const std::string& request) {
  if (step.event == SND_REQUEST || step.event == RCV_REQUEST) return sip::ParseMessage(request);
  if (!step.status) return nullptr;
  // The response is built from the request, so its headers belong to the same transaction. Only
  // the status code is changed afterwards; the reason phrase stays "OK", which does not matter
  // because the trace records nothing but the code.
  Message response = sip::ParseMessage(SipResponse(request, "200 OK"));
  response->status_code = step.status;
  return response;
}

// The trace of one machine through the first send and then `steps`.
template <class Machine>
std::string Drive(Machine& machine, const std::string& request, bool first_send_succeeds,
                  const std::vector<const Step*>& steps) {
  // The trace is shared by both machines, so they have to be driven one after the other, never
  // interleaved.
  trace.clear();
  send_succeeds = first_send_succeeds;
  // The first send has no "| " in front, which sets its entries apart from those of the steps.
  machine.Execute(SND_REQUEST, sip::ParseMessage(request));
  for (const Step* step : steps) {
    trace += std::string{"| "} + step->name + ": ";
    send_succeeds = step->send_succeeds;
    machine.Execute(step->event, MessageFor(*step, request));
  }
  // The result is a copy, so the run of the second machine does not overwrite the first one's
  // trace before the two are compared.
  return trace;
}

// It offers the same Execute as OwnMachine, which lets Drive treat the two alike.
struct OsipMachine {
  explicit OsipMachine(const std::string& request) : init{sip::ParseMessage(request)} {
    EXPECT_EQ(osip_transaction_init(&transaction, NICT, osip().osip, init.get()), 0);
    // The transaction leaves the shared instance's list at once and is driven by hand. That is why
    // the destructor uses osip_transaction_free2, which frees without looking for it in the list;
    // the order of the two calls matters.
    osip_remove_transaction(osip().osip, transaction);
  }
  ~OsipMachine() { osip_transaction_free2(transaction); }

  void Execute(type_t type, Message message) {
    // oSIP frees the event itself after executing it, so it has to come from osip_malloc and must
    // not live on the stack. The released message passes to the transaction in the same way.
    auto* event = static_cast<osip_event_t*>(osip_malloc(sizeof(osip_event_t)));
    *event = {type, transaction->transactionid, message.release()};
    osip_transaction_execute(transaction, event);
    // A final entry after the event catches changes that no callback reports, such as a step into
    // another state or a request that is no longer kept.
    Note("now", transaction->state, transaction->orig_request, transaction->last_response);
  }

  Message init;  // the request that oSIP copies its headers from at the start
  osip_transaction_t* transaction = nullptr;
};

struct OwnMachine {
  // NonInviteClientRun gets a reference to what `own` holds, so the optional has to be filled
  // before the first event.
  OwnMachine() { transaction.own.emplace(); }

  void Execute(type_t type, Message message) {
    sip::NonInviteClientRun(transaction, *transaction.own, type, std::move(message), kReports);
    NoteOf("now", transaction);
  }

  sip::Transaction transaction;
};

// Every sequence of up to three steps after the first send, which succeeds or fails, over UDP and TCP.
TEST(NonInviteClient, DoesWhatOsipsMachineDidForEverySequenceOfEvents) {
  // The parser has to be set up before the first message is parsed.
  sip::InitParser();
  // It starts with the empty run, so the first send alone is tested too. With 14 steps there are 1
  // + 14 + 196 + 2744 = 2955 runs, and two transports and two outcomes of the first send make
  // 11820 comparisons.
  std::vector<std::vector<const Step*>> runs{{}};
  for (size_t begin = 0, length = 0; length < 3; ++length) {
    // The end is fixed before the loop appends. The range from begin to end holds the runs of the
    // current length: 0 to 1, then 1 to 15, then 15 to 211, and each of them is extended by each
    // step.
    const size_t end = runs.size();
    for (size_t run = begin; run < end; ++run) {
      for (const Step& step : kSteps) {
        // A copy is taken before push_back, which may move the elements of `runs`; a reference
        // into it would dangle. For the same reason the loop goes by index.
        std::vector<const Step*> longer = runs[run];
        longer.push_back(&step);
        runs.push_back(std::move(longer));
      }
    }
    begin = end;
  }
  for (const std::string transport : {"UDP", "TCP"}) {
    const std::string request = RequestText(transport);
    for (const bool first_send_succeeds : {true, false}) {
      for (const auto& steps : runs) {
        // Both machines are new for each run, so that no state carries over from one sequence to
        // the next.
        OsipMachine theirs{request};
        OwnMachine ours;
        const std::string expected = Drive(theirs, request, first_send_succeeds, steps);
        // The first difference ends the test, and the message shows both traces with the names of
        // the steps in them.
        ASSERT_EQ(Drive(ours, request, first_send_succeeds, steps), expected);
      }
    }
  }
}

// The same answer passes up once; its repeats and a late one after it change nothing.
TEST(NonInviteClient, HandsUpOneFinalAnswerAndAbsorbsTheRest) {
  sip::InitParser();
  const std::string request = RequestText("UDP");
  OwnMachine machine;
  // The steps are picked by their position in kSteps: 6 is "200", 9 is "401" and 0 is "E".
  // Inserting a step before them shifts these indices.
  const Step* const ok = &kSteps[6];
  const Step* const refusal = &kSteps[9];
  const std::string run = Drive(machine, request, true, {ok, ok, refusal, &kSteps[0]});
  size_t answers = 0;
  for (size_t at = run.find("answered"); at != std::string::npos; at = run.find("answered", at + 1))
    ++answers;
  EXPECT_EQ(answers, 1U) << run;
  EXPECT_EQ(run.find("refused"), std::string::npos) << run;
  // The search starts at the first 200, so the initial send does not count. Timer E is the last
  // step of the run, and it must no longer cause a retransmission.
  EXPECT_EQ(run.find("send", run.find("| 200")), std::string::npos) << run;
  // Timer K is not among the steps, so the machine is still waiting in this state and has not
  // terminated.
  EXPECT_EQ(machine.transaction.state(), NICT_COMPLETED);
  // The 401 that came later has not replaced the stored answer.
  EXPECT_EQ(machine.transaction.last_response()->status_code, 200);
}

// Position 0 is the topmost Via. The request must have one, since the result is dereferenced
// unchecked.
osip_via_t& TopVia(osip_message_t& request) {
  return *static_cast<osip_via_t*>(osip_list_get(&request.vias, 0));
}
// The field is null before the old text is freed, so freeing the message later does not free it
// again. The exchange stands outside osip_free because a second evaluation inside the macro would
// already find null.
void Clear(char*& text) {
  char* const old = std::exchange(text, nullptr);
  osip_free(old);  // which names its argument twice
}

// What oSIP would not start a transaction for, ours does not either.
TEST(NonInviteClient, RefusesTheRequestsThatOsipRefused) {
  sip::InitParser();
  struct Case {
    // The name identifies the case when an expectation fails. The function is a plain pointer, so
    // the lambdas below cannot capture anything.
    const char* name;
    void (*spoil)(osip_message_t&);
  };
  // The first case leaves the request whole, as a check that it is accepted at all; the others
  // take out one part each. A list is emptied, and a single part is freed and set to null, so the
  // message can still be destroyed. For the Vias, removal from the list does not free the element,
  // hence the separate osip_via_free.
  const Case kCases[] = {
      {"whole", [](osip_message_t&) {}},
      {"no Via",
       [](osip_message_t& request) {
         while (auto* via = static_cast<osip_via_t*>(osip_list_get(&request.vias, 0))) {
           osip_list_remove(&request.vias, 0);
           osip_via_free(via);
         }
       }},
      {"Via without version", [](osip_message_t& request) { Clear(TopVia(request).version); }},
      {"Via without protocol", [](osip_message_t& request) { Clear(TopVia(request).protocol); }},
      {"Via without host", [](osip_message_t& request) { Clear(TopVia(request).host); }},
      {"Via without port", [](osip_message_t& request) { Clear(TopVia(request).port); }},
      {"Via without parameters",
       [](osip_message_t& request) { osip_generic_param_freelist(&TopVia(request).via_params); }},
      {"no From", [](osip_message_t& request) { osip_from_free(std::exchange(request.from, nullptr)); }},
      {"From without URI",
       [](osip_message_t& request) { osip_uri_free(std::exchange(request.from->url, nullptr)); }},
      {"From without tag",
       [](osip_message_t& request) { osip_generic_param_freelist(&request.from->gen_params); }},
      {"no To", [](osip_message_t& request) { osip_to_free(std::exchange(request.to, nullptr)); }},
      {"To without URI",
       [](osip_message_t& request) { osip_uri_free(std::exchange(request.to->url, nullptr)); }},
      {"no Call-ID",
       [](osip_message_t& request) { osip_call_id_free(std::exchange(request.call_id, nullptr)); }},
      {"Call-ID without number", [](osip_message_t& request) { Clear(request.call_id->number); }},
      {"Call-ID without host", [](osip_message_t& request) { Clear(request.call_id->host); }},
      {"no CSeq", [](osip_message_t& request) { osip_cseq_free(std::exchange(request.cseq, nullptr)); }},
      {"CSeq without number", [](osip_message_t& request) { Clear(request.cseq->number); }},
      {"CSeq without method", [](osip_message_t& request) { Clear(request.cseq->method); }},
      {"request URI without host", [](osip_message_t& request) { Clear(request.req_uri->host); }},
  };
  for (const Case& spoilt : kCases) {
    const Message request = sip::ParseMessage(RequestText("UDP"));
    spoilt.spoil(*request);
    osip_transaction_t* transaction = nullptr;
    // oSIP itself supplies the expected value, so the table does not say which defects are fatal.
    const bool osip_starts = osip_transaction_init(&transaction, NICT, osip().osip, request.get()) == 0;
    // A transaction that was created is taken out of the shared instance and freed before the next
    // case.
    if (transaction) {
      osip_remove_transaction(osip().osip, transaction);
      osip_transaction_free2(transaction);
    }
    EXPECT_EQ(sip::CanStartNonInviteClient(*request), osip_starts) << spoilt.name;
  }
}

}  // namespace
}  // namespace test
