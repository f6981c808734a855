// Starts qif_scm, which starts all other interface processes, and starts it again when it has died.
#include <sys/resource.h>

#include "lib/qsf/config.h"
#include "lib/qsf/spawn.h"
#include "server/admin/scm/scm.h"
#include "server/core/process_table.h"

namespace admin {
namespace {

constexpr auto kProbeInterval = 10s;

struct Supervision {
  ChildProcess qif_scm;
  bool found_dead = false;  // by the previous probe
  Timer timer = NewTimer(SCM_PROCESS_ID, kSupervisionTimer);
} supervision;

}  // namespace

void StartScmInterface() {
  if (!IsQifScmStartEnabled()) return;
  supervision.qif_scm = ChildProcess::Start("/usr/bin/qif_scm", {}, {}, {.name = "qif_scm"});
  supervision.found_dead = false;
  if (!supervision.qif_scm.running()) {
    LogMessage(kLogCritical, "SCM (fork() failed)");
  } else if (setpriority(PRIO_PROCESS, supervision.qif_scm.pid(), 0) != 0) {  // it has inherited the server's
    LogMessage(kLogWarning, "Failed to adjust qif_scm priority");
  }
  StartTimer(supervision.timer, kProbeInterval);
}

// The restart comes at the second probe after its death, which leaves its children time to end.
void OnSupervisionTimer() {
  if (!supervision.found_dead) {
    supervision.found_dead = !supervision.qif_scm.running();
    return StartTimer(supervision.timer, kProbeInterval);
  }
  WriteRestartReason("qif_scm has been restarted - Firmware: " + ConfigGetString("system.swpcs"),
                     RestartKind::kShuttingDown);
  StartScmInterface();
}

}  // namespace admin
