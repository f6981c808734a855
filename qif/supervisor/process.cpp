/*
 * Brings up the shelf's interface processes and, when the server is lost or the program is told to
 * end, reboots the shelf or kills them all. Start launches the link module and the supervision;
 * the first link position that comes back through the server starts the other modules and the card
 * monitor. The shared shelf state keeps the last flag of that position and sees to it that the
 * modules are started once and the way out is taken once. Events and timers enter through
 * QifScmIfHandler, signals through OnServerSignal.
 */
#include "qif/supervisor/process.h"

#include <cstdio>

#include "lib/platform/attribute.h"
#include "lib/qsf/file.h"
#include "lib/qsf/spawn.h"
#include "lib/qsf/system.h"
#include "lib/qsf/text.h"
#include "proto/device/shelf_link.h"
#include "proto/signal/multi_link.h"
#include "qif/supervisor/card_detection.h"
#include "qif/supervisor/modules.h"
#include "qif/supervisor/reports.h"

namespace supervisor {
namespace {

constexpr char kProgramName[] = "qif_scm";
constexpr char kReceiver[] = "ReceivedQSFData";
constexpr char kLinkTracePath[] = "/tmp/link_test";
constexpr char kBurningMarker[] = "/tmp/image_burning_started";

struct ShelfState {
  bool last_in_link = false;
  bool modules_started = false;
  bool link_test = false;
  bool giving_up = false;
} shelf;

const char* RebootReason(QifLoss cause) {
  // clang-format off
  switch (cause) {
    case QifLoss::kReceiveFailed:    return "qif scm going to force reboot - could not receive pakage from QAP";
    case QifLoss::kSendFailed:       return "qif scm SendQsfData failed";
    case QifLoss::kHelloFailed:      return "qif scm send socket failed";
    case QifLoss::kShutdownUnknown:  return "qif scm going to force reboot - received INTF_SHUTDOWN_UNKNOWN";
    case QifLoss::kShutdownDisabled: return "qif scm going to force reboot - received INTF_SHUTDOWN_DISABLED";
    case QifLoss::kShutdownReboot:   return "qif scm going to force reboot - received INTF_SHUTDOWN_REBOOT";
  }
  // clang-format on
  return "";
}

// A shelf of a chain can only rejoin it by a reboot. On a single one the server starts qif_scm again.
// It ends this program too, which would lead here a second time.
void QifScmForceReboot(const char* reason) {
  if (std::exchange(shelf.giving_up, true)) return;
  // Until a first position has come last_in_link is false, so a shelf that has heard of none is
  // not taken for a single one.
  const bool single_shelf = GetMyShelfNo() == kMasterShelf && shelf.last_in_link;
  // While the marker exists the reboot is left out, but the modules are killed all the same.
  if (!single_shelf && !FileExists(kBurningMarker)) {
    // Written first, as this program may not outlive the reboot command.
    WriteRestartReasonToFile(reason, RestartKind::kShuttingDown);
    SpawnCmd("reboot", {}, Wait::kYes);
  }
  KillAllModules();
}

void OnLinkPosition(const LinkPosition& position) {
  shelf.last_in_link = position.last_in_link != 0;
  // Looked for before the append below, which writes to the same path. Once found, the flag stays
  // set for later positions.
  shelf.link_test = shelf.link_test || FileExists(kLinkTracePath);
  AppendToFile(kLinkTracePath,
               Format("%-10s %-20s Sh:%3d: OSh:%d, Sh:%d, Last:%d \n", kProgramName, kReceiver,
                      GetMyShelfNo(), position.header.OrgSrcShelfNo, position.shelf, position.last_in_link));
  // Set after the trace line, which therefore shows the old number beside the new one, and before
  // the monitor starts, whose card records carry it.
  SetMyShelfNo(position.shelf);
  ReportShelf();

  // Later positions skip this block, but the shelf is still reported and the token started for
  // each of them.
  if (!std::exchange(shelf.modules_started, true)) {
    for (const Module module : {Module::kSio, Module::kTap, Module::kTsi, Module::kFileGen})
      StartModule(module);
    // Has to listen before the trigger below, whose events it would otherwise miss.
    StartUdevMonitor();
  }
  if (shelf.link_test) SpawnCmd("/sbin/udevadm", {"trigger"});  // for the cards that are attached already
  platform::WriteAttribute(MULTILINK_ATTRIBUTES "token_startstop", "1\n");  // none without a link board
}

void OnMultiLinkPrimitive(const Signal& signal) {
  if (signal.sub_event() != LINK_POS_ind) {
    LogMessage(kLogError, "Unknown MULTI_LINK_PRIMITIVE Subevt:0x%02x in %s.", signal.sub_event(), kReceiver);
  } else if (const auto* position = signal.As<LinkPosition>()) {
    // A signal that cannot be read as a LinkPosition is ignored.
    OnLinkPosition(*position);
  }
}

void OnServiceRequest(const Signal& signal) {
  // A request for another shelf is dropped here, not passed on.
  if (signal.header().DstShelfNo != GetMyShelfNo()) return;
  printf("qsf_signal_handler_func(EmbeddedSignal) called from %s \n", kReceiver);
  QifClientServeRequest(signal);
}

void LogUnknown(const Signal& signal, const char* handler) {
  LogMessage(kLogError, "Unknown event: 0x%02x Subevt:0x%02x in %s.", signal.event(), signal.sub_event(),
             handler);
}

bool OnServerSignal(const Signal& signal) {
  switch (signal.event()) {
    case MULTI_LINK_PRIMITIVE: OnMultiLinkPrimitive(signal); break;
    case QSF_PRIMITIVE: OnServiceRequest(signal); break;
    // An expected signal with nothing to do for it, so it is printed and not logged as an error.
    case SCM_PRIMITIVE:
      printf("Received Evt:0x%02x Subevt:0x%02x in %s\n", signal.event(), signal.sub_event(), kReceiver);
      break;
    default: LogUnknown(signal, kReceiver);
  }
  return true;
}

// The other modules wait for the position that qif_link finds.
void Start() {
  puts("QIF_SCM_PROCESS_ID initialize");
  QifClientStart();
  // Read before the link module starts, because the position it finds sets off the first report,
  // which carries these versions.
  ReadShelfVersions();
  StartModule(Module::kLinkII);
  StartSupervision();
}

void OnTimer(const Signal& signal) {
  switch (signal.sub_event()) {
    case kReconnectTimer: return QifClientHandleOther(signal);
    case kReapingTimer: return OnReapingTimer();
    case kSupervisionTimer: return OnSupervisionTimer();
    default: return LogMessage(kLogError, "Client: Unknown timer. Subevt: %d", signal.sub_event());
  }
}

void Terminate() {
  LogMessage(kLogNotice, "Received shutdown event.");
  QifClientShutdown();
  // May run while the program is already giving up. The call then returns at once, and what is
  // left is to close the monitor.
  QifScmForceReboot("qif scm going to force reboot - received SHUTDOWN_EVENT");
  StopUdevMonitor();
}

}  // namespace

// Losing the server is treated like a termination: the cause is turned into its reason text and
// takes the same way out.
QifProgram Program() {
  return {.name = kProgramName,
          .process = QIF_SCM_PROCESS_ID,
          .interface = SCM_INTERFACE,
          .on_signal = OnServerSignal,
          .on_loss = [](QifLoss cause) { QifScmForceReboot(RebootReason(cause)); }};
}

void QifScmIfHandler(Signal signal) {
  switch (signal.event()) {
    case INITIALIZE_EVENT: return Start();
    case TIMEOUT_EVENT: return OnTimer(signal);
    case TERMINATE_EVENT: return Terminate();
    default: return LogUnknown(signal, __func__);
  }
}

}  // namespace supervisor
