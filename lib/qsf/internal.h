// How the pieces of the framework meet. Nothing outside this folder includes it.
#pragma once

#include <chrono>

#include "lib/qsf/signal.h"

namespace qsf {

// The framework's records are never destroyed: handles in other static records may outlive them at exit.
template <typename T>
T& Immortal() {
  static T* const instance = new T;
  return *instance;
}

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

  // The run time since it was made, when that is above the threshold; else zero.
  std::chrono::milliseconds Overrun() const;
  int log_level() const;

 private:
  std::chrono::milliseconds start_;
};

}  // namespace qsf
