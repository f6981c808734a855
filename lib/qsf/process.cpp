// The table of processes, the three signal queues and the choice of a signal's road.
#include "lib/qsf/process.h"

#include <array>
#include <utility>
#include <vector>

#include "lib/qsf/internal.h"
#include "lib/qsf/log.h"
#include "lib/qsf/timer.h"

namespace {

// Processes that keep each other busy must not keep the descriptors waiting.
constexpr int kMaxSignalsInOnePass = 256;

// A process counts as registered exactly while `handler` is set. MarkAsForwarder sets its flag
// whether or not there is a handler yet.
struct Process {
  SignalHandler handler;
  bool is_forwarder = false;
};

struct State {
  std::array<Process, 256> processes;  // one for every value of a header byte
  std::vector<ProcessId> registered;   // in the order of registration
  size_t initialized = 0;              // how many of them have had INITIALIZE_EVENT
  std::array<SignalQueue, 3> queues;   // by Priority

  // Address and StampOrigin copy this into headers as the sender. Only ProcessScope changes it.
  ProcessId current = QSF_PROCESS_ID;
  uint8_t shelf = kUnknownShelf;
  uint8_t card_type = 0;
  uint8_t card = 0;
  uint8_t interface = 0;
};

[[gnu::always_inline]] inline State& state() { return qsf::Immortal<State>(); }

SignalQueue& QueueOf(Priority priority) { return state().queues[static_cast<size_t>(priority)]; }

// Searches from index 0, so a queue gets its turn only when those before it are empty.
SignalQueue* FirstBusyQueue() {
  for (SignalQueue& queue : state().queues) {
    if (!queue.empty()) return &queue;
  }
  return nullptr;
}

// A signal that names no particular shelf stays here, even before SetMyShelfNo has given this
// program a number.
bool IsOwnShelf(uint8_t shelf) { return shelf == state().shelf || shelf == kUnknownShelf || shelf == kUnset; }

// QSF_PROCESS_ID is tested by name because RegisterSignalHandler refuses it, so it never has a
// handler. The priority matters only for the local queues and is dropped on the external road.
void RouteOnThisShelf(Signal signal, Priority priority) {
  const ProcessId to = signal.header().DstProcessId;
  if (to == QSF_PROCESS_ID || IsProcessRegistered(to)) {
    QueueOf(priority).push_back(std::move(signal));
  } else {
    qsf::SendExternal(std::move(signal));
  }
}

void Address(Signal& signal, ProcessId to, Event event, SubEvent sub_event) {
  SignalHeader& header = signal.header();
  header.SignalLength = static_cast<uint32_t>(signal.size());  // a copied header brings another signal's
  header.DstProcessId = to;
  header.Event = event;
  header.SubEvent = sub_event;
  header.SrcProcessId = state().current;
}

// Bypasses the queues: the handler has run by the time this returns.
void Notify(ProcessId process, Event event) {
  Signal signal = NewSignal();
  Address(signal, process, event, 0);
  qsf::Dispatch(std::move(signal));
}

// Runs without a ProcessScope for the process asked, so the reply's source is whichever process is
// current. An empty reply means that nothing is sent.
void ServeQsfPrimitive(const Signal& request) {
  Signal reply = qsf_signal_handler_func(request);
  if (!reply) return;
  const ProcessId to = reply.header().DstProcessId;
  ForwardSignal(std::move(reply), to);
}

void RunHandler(Signal signal, qsf::HandlerWatch& watch) {
  // Copied now, because the handler takes the signal away and the overrun message still needs
  // them.
  const ProcessId to = signal.header().DstProcessId;
  const Event event = signal.event();
  const SubEvent sub_event = signal.sub_event();
  const Process& process = state().processes[to];
  // A forwarder gets the primitive in its own handler, like any other event.
  if (event == QSF_PRIMITIVE && !process.is_forwarder) return ServeQsfPrimitive(signal);
  if (!process.handler) return LogSignalError(signal, "Signal for a process without handler");

  const ProcessScope scope{to};
  process.handler(std::move(signal));
  if (const auto overrun = watch.Overrun(); overrun > 0ms) {
    LogMessage(watch.log_level(), "Process %u took %d ms for event %u, subevent %u", to,
               static_cast<int>(overrun.count()), event, sub_event);
  }
}

void SetUnlessUnset(uint8_t& field, uint8_t value) {
  if (value != kUnset) field = value;
}

}  // namespace

void RegisterSignalHandler(ProcessId process, SignalHandler handler, Reach reach) {
  // The range is tested first, before the id is used as an index.
  if (process >= kProcessIdLimit || process == QSF_PROCESS_ID || IsProcessRegistered(process)) {
    return LogMessage(kLogCritical, "RegisterSignalHandler: process id %u is not free", process);
  }
  state().processes[process].handler = std::move(handler);
  state().registered.push_back(process);
  if (reach == Reach::kExternal) qsf::OpenExternalSocket(process);
}

bool IsProcessRegistered(ProcessId process) { return state().processes[process].handler != nullptr; }

void MarkAsForwarder(ProcessId process) { state().processes[process].is_forwarder = true; }

void SendSignal(Signal&& signal, ProcessId to, Event event, SubEvent sub_event) {
  SendSignalPrio(std::move(signal), Priority::kNormal, to, event, sub_event);
}

void SendSignalPrio(Signal&& given, Priority priority, ProcessId to, Event event, SubEvent sub_event) {
  Signal signal = std::move(given);
  if (!signal) return LogMessage(kLogCritical, "SendSignal: no signal for process %u, event %u", to, event);
  Address(signal, to, event, sub_event);
  if (!IsOwnShelf(signal.header().DstShelfNo)) {
    // The signal is addressed before its bytes are copied, so the copy holds its final destination
    // and source. With own shelf 1, a signal for shelf 2 is wrapped, and one for kUnset is not.
    // The wrapper goes straight to RouteOnThisShelf, so it is not wrapped again.
    signal = NewSignal(signal.bytes());
    Address(signal, IF_MULTILINK_PROCESS_ID, LINK_WRAPPER_EVENT, kUnset);
  }
  RouteOnThisShelf(std::move(signal), priority);
}

void ForwardSignal(Signal&& signal, ProcessId to) {
  // `std::move` only makes a reference here, so the event and subevent are still read from the
  // intact signal. An empty signal is dropped without a log line.
  if (signal) SendSignal(std::move(signal), to, signal.event(), signal.sub_event());
}

// Leaves the header as it came, source and length included, and does not look at the shelf.
void DeliverSignal(Signal signal) {
  if (signal) RouteOnThisShelf(std::move(signal), Priority::kNormal);
}

void RestoreSignals(SignalQueue& held) {
  // Going from back to front keeps the order: held A, B before a waiting C gives B, C and then A,
  // B, C. `held` ends empty.
  for (; !held.empty(); held.pop_back()) QueueOf(Priority::kNormal).push_front(std::move(held.back()));
}

ProcessId CurrentProcess() { return state().current; }

// Scopes nest, each putting back the process it found, so they must end in reverse order.
ProcessScope::ProcessScope(ProcessId process) : previous_(std::exchange(state().current, process)) {}

ProcessScope::~ProcessScope() { state().current = previous_; }

void SetMyShelfNo(uint8_t shelf) { SetUnlessUnset(state().shelf, shelf); }

uint8_t GetMyShelfNo() { return state().shelf; }

// Returns the type now in force, so passing kUnset just reads it.
uint8_t SetMyCardType(uint8_t card_type) {
  SetUnlessUnset(state().card_type, card_type);
  return state().card_type;
}

void SetMyCardNo(uint8_t card) { SetUnlessUnset(state().card, card); }

void SetMyQapQifInterfaceNo(uint8_t interface) { SetUnlessUnset(state().interface, interface); }

namespace qsf {

void StampOrigin(SignalHeader& header) {
  const State& own = state();
  header.OrgSrcProcessId = own.current;
  header.OrgSrcShelfNo = own.shelf;
  header.OrgSrcCardType = own.card_type;
  header.OrgSrcCardNo = own.card;
  header.OrgSrcPortNumber = kUnset;
  header.OrgSrcInterfaceNumber = own.interface;
}

void Dispatch(Signal signal) {
  HandlerWatch watch;
  RunHandler(std::move(signal), watch);
}

[[gnu::flatten]] bool RunQueuedSignals() {
  HandlerWatch watch;
  int handled = 0;
  // The queue is chosen afresh for each signal, so a more urgent one sent by a handler runs next.
  // What remains after 256 waits for another pass.
  for (SignalQueue* queue; handled < kMaxSignalsInOnePass && (queue = FirstBusyQueue()); ++handled) {
    Signal signal = std::move(queue->front());
    // Removed before the handler runs, since the handler may itself add to either end of this
    // queue.
    queue->pop_front();
    RunHandler(std::move(signal), watch);
  }
  return handled > 0;
}

bool HasQueuedSignals() { return FirstBusyQueue() != nullptr; }

void InitializeProcesses() {
  bool start_scm = false;
  while (state().initialized < state().registered.size()) {
    // Counted before the handler runs, so a nested call does not initialize it twice. The size is
    // read again each round, which includes processes registered by a handler meanwhile.
    const ProcessId process = state().registered[state().initialized++];
    start_scm = start_scm || process == SCM_PROCESS_ID;
    Notify(process, INITIALIZE_EVENT);
  }
  // Sent only after every process registered so far has been initialized, and only by the call
  // that initialized SCM_PROCESS_ID.
  if (start_scm) Notify(SCM_PROCESS_ID, QSF_EVENT_START);
}

void TerminateProcesses() {
  // Processes registered but not yet initialized get no TERMINATE_EVENT.
  for (size_t i = 0; i < state().initialized; ++i) Notify(state().registered[i], TERMINATE_EVENT);
}

}  // namespace qsf
