// For targets of the server's own processes: those processes registered as the server has them and started
// once, as in a running server, so that what one input leaves behind meets the next.
#pragma once

#include "fuzz/support/process.h"
#include "server/core/process_table.h"

namespace fuzz {

inline void StartServerProcesses(std::initializer_list<ProcessId> processes) {
  InitProcess("qgap");
  static const bool started = [processes] {
    SetQifScmStartEnabled(false);  // there is no shelf to start
    RegisterServerProcesses(processes);
    SetMyShelfNo(kMasterShelf);
    QSFStart();
    Settle();
    return true;
  }();
  (void)started;
}

}  // namespace fuzz
