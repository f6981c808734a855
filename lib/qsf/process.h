// A program's logical processes and its one event loop. Everything in this library is called from the
// loop's thread unless its comment says otherwise.
#pragma once

#include <chrono>
#include <functional>
#include <string>

#include "lib/qsf/signal.h"

// Names the program, seeds random() and catches SIGINT and SIGTERM. The first call of a program.
void QSFInit(std::string_view program_name);
const std::string& QSFProgramName();

using SignalHandler = std::function<void(Signal)>;

enum class Reach {
  kLocal,
  kExternal,  // other programs can send to it; with one such process, all of a program's can send to them
};

void RegisterSignalHandler(ProcessId process, SignalHandler handler, Reach reach = Reach::kLocal);
bool IsProcessRegistered(ProcessId process);

// The process stands in for one of another program, so a QSF_PRIMITIVE for it goes to its handler and is not
// served here.
void MarkAsForwarder(ProcessId process);

// Initialises the processes and runs the loop until shutdown. Returns the program's exit status: 1 after
// SIGINT or SIGTERM, else the one given to QSFShutdown.
int QSFMain();

// Ends the loop once the running handler has returned: every process gets TERMINATE_EVENT, once, and the
// signals still queued are handled.
void QSFShutdown(int exit_status = 0);

// The steps of QSFMain, for a caller with a loop of its own. QSFStart initialises the processes that have
// not been yet. QSFRunOnce runs the due timers, the queued signals and the ready descriptors, waits at most
// `max_wait` when there are none, and returns whether anything ran.
void QSFStart();
bool QSFRunOnce(std::chrono::milliseconds max_wait);

// Runs `work` on the loop, between signals. Any thread may call it: this is how a worker hands back its
// result. Work that sends signals opens a ProcessScope first.
void RunOnLoop(std::function<void()> work);

// A handler that runs longer than this is logged as a warning, unless it has called QSFCPUIntensiveProcess.
void QSFSetQsfWatchdogWarningThreshold(std::chrono::milliseconds threshold);
void QSFCPUIntensiveProcess();

// The process whose handler is running. In a callback it is the one that registered the callback.
ProcessId CurrentProcess();

// Makes `process` the current one for as long as it lives.
class ProcessScope {
 public:
  explicit ProcessScope(ProcessId process);
  ProcessScope(const ProcessScope&) = delete;
  ProcessScope& operator=(const ProcessScope&) = delete;
  ~ProcessScope();

 private:
  ProcessId previous_;
};

// Where this program is, as stamped into every new signal. The setters ignore kUnset.
void SetMyShelfNo(uint8_t shelf);
uint8_t GetMyShelfNo();
uint8_t SetMyCardType(uint8_t card_type);
void SetMyCardNo(uint8_t card);
void SetMyQapQifInterfaceNo(uint8_t interface);

// Serves a QSF_PRIMITIVE request and returns its answer, if it has one. The loop does this by itself for
// queued signals; an interface process calls it for those that come over its link.
Signal qsf_signal_handler_func(const Signal& request);
