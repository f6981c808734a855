// How the pieces of the framework meet. Nothing outside this folder includes it.
#pragma once

#include <chrono>

#include "lib/qsf/immortal.h"
#include "lib/qsf/signal.h"

namespace qsf {

// process.cpp
void StampOrigin(SignalHeader& header);
void Dispatch(Signal signal);
bool RunQueuedSignals();
bool HasQueuedSignals();
void InitializeProcesses();
void TerminateProcesses();

// timer.cpp
bool RunDueTimers();

// io.cpp
bool RunReadyDescriptors(std::chrono::milliseconds max_wait);

// external.cpp
void OpenExternalSocket(ProcessId process);
void SendExternal(Signal signal);
void CloseExternalSockets();

// handler_watch.cpp: logs a handler that has held the loop for too long.
class HandlerWatch {
 public:
  HandlerWatch();

  // The run time of the handler that has just returned, when that is above the threshold; else zero. The
  // same reading of the clock starts the time of the next one.
  std::chrono::milliseconds Overrun();
  int log_level() const { return log_level_; }

 private:
  std::chrono::nanoseconds start_;
  int log_level_ = 0;
};

}  // namespace qsf
