#include "server/admin/console/console.h"
namespace console {
void ConfigurationLine(Line& line) { WrongCharacter(line.instance, CmdModeConfigurationMenu); }
void AutoRestartEntryLine(Line&) {}
void RfpFixedTimeEntryLine(Line&) {}
void RfpFixedTimeListLine(Line&) {}
void RfpIdleTimeEntryLine(Line&) {}
}  // namespace console
