// The one way to restart the system, and the lines that tell afterwards why it was done.
#include "lib/qsf/config.h"
#include "lib/qsf/file.h"
#include "lib/qsf/spawn.h"
#include "lib/qsf/text.h"
#include "server/admin/scm/scm.h"

namespace admin {
namespace {

constexpr auto kRestartDelay = 5s;

// /tmp is empty after a boot, so this file tells a restart of the server alone from one of the system.
constexpr char kStartedSinceBootMarker[] = "/tmp/sw_restart";

Timer restart_timer;

}  // namespace

void WriteRestartReason(std::string_view text, RestartKind kind) {
  std::string line;
  if (kind == RestartKind::kShuttingDown) {
    const ShelfRecord& shelf = ShelfRecordOf(GetMyShelfNo() == kUnknownShelf ? kMasterShelf : GetMyShelfNo());
    line = Format("ARI %s, SW PN:%s %s ", shelf.ari.str().c_str(), shelf.software_part_number.str().c_str(),
                  shelf.software_pcs.str().c_str());
  }
  WriteRestartReasonToFile(line.append(text), kind);
}

void WriteStartUpReason() {
  const bool after_boot = !FileExists(kStartedSinceBootMarker);
  if (after_boot) WriteFile(kStartedSinceBootMarker, "");
  const char* const text = after_boot ? "Corvanix DECT server 5400 is starting - Firmware: "
                                      : "Corvanix DECT server 5400 (qap) SW restarted - Firmware: ";
  WriteRestartReason(text + ConfigGetString("system.swpcs"), RestartKind::kRebooted);
}

void OnRestartTimer() {
  if (!image_burning_started()) SpawnCmd("reboot");
}

}  // namespace admin

bool image_burning_started() { return FileExists("/tmp/image_burning_started"); }

void RequestSystemRestart(std::string_view reason) {
  using namespace admin;
  if (image_burning_started()) return;
  WriteRestartReason(reason, RestartKind::kShuttingDown);
  if (IsTimerRunning(restart_timer)) return;  // a later request does not put the reboot off
  restart_timer = NewTimer(SCM_PROCESS_ID, kRestartTimer);
  StartTimer(restart_timer, kRestartDelay);
}
