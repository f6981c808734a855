#include "server/admin/console/console.h"
namespace console {
void ConfigurationLine(Line& line) { WrongCharacter(line.instance, CmdModeConfigurationMenu); }
void AutoRestartEntryLine(Line&) {}
void RfpFixedTimeEntryLine(Line&) {}
void RfpFixedTimeListLine(Line&) {}
void RfpIdleTimeEntryLine(Line&) {}
void DebugLine(Line& line) { WrongCharacter(line.instance, CmdModeDebugMenu); }
void AnalogLine(Line&) {}
void OkniLine(Line&) {}
void ListUsers(Line&) {}
void EnterAnalogMenu(Line&) {}
void EnterOkniMenu(Line&) {}
}  // namespace console
