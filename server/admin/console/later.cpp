#include "server/admin/console/console.h"
namespace console {
void ConfigurationLine(Line& line) { WrongCharacter(line.instance, CmdModeConfigurationMenu); }
void AutoRestartEntryLine(Line&) {}
void RfpFixedTimeEntryLine(Line&) {}
void RfpFixedTimeListLine(Line&) {}
void RfpIdleTimeEntryLine(Line&) {}
void DebugLine(Line& line) { WrongCharacter(line.instance, CmdModeDebugMenu); }
void GroupNumberLine(Line&) {}
void NvmEditLine(Line&) {}
void AnalogLine(Line&) {}
void OkniLine(Line&) {}
void ListUsers(Line&) {}
void EnterGroupNumberMenu(Line&) {}
void EnterNvmEditMenu(Line&) {}
void EnterAnalogMenu(Line&) {}
void EnterOkniMenu(Line&) {}
void HandsetPartialClear(Line&) {}
void HandsetStatusTest(Line&) {}
void HandsetRetryConfig(Line&) {}
void HandsetHeartbeatConfig(Line&) {}
void HandsetHeartbeatResponse(Line&) {}
void PauseDigitConversion(Line&) {}
}  // namespace console
