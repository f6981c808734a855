// The main menu, and the questions before a re-boot and a die.
#include <csignal>

#include "lib/qsf/text.h"
#include "proto/emd/trace.h"
#include "server/admin/admin.h"
#include "server/admin/console/console.h"
#include "server/apps/messaging/switches.h"
#include "server/core/trace.h"

namespace console {
namespace {

constexpr uint16_t TRACE_READ_reqLines = 500;
constexpr uint8_t kTraceLevelBits = 0x0F;
constexpr uint8_t kTraceFlagUnlock = 0x10;
constexpr char kRebootReason[] = "Command mode: User have entered Boot command";

// The flag bits of the trace message level, from bit 7 down.
constexpr std::pair<uint8_t, const char*> kTraceFlagTexts[] = {
    {0x80, "Bit 7 set: Send PPCallActionInd for PP (dis-)connected to RFP and handover "},
    {0x40, "Bit 6 set: Send PPCallActionInd for PP MSF call establish & release "},
    {0x20, "Bit 5 set: Send PPCallActionInd for PP voice call establish, digit & release "},
};

void TraceReadOut(Line& line) {
  uint8_t buffer = 0x23;
  switch (line.Argument().empty() ? '\0' : line.Argument()[0]) {
    case 'S':
    case 's': buffer = 0x20; break;
    case '2': buffer = 0x22; break;
    case '4': buffer = 0x24; break;
    case '5': buffer = 0x25; break;
    default: break;
  }
  InjectEmd(line, TraceEvent, TRACE_READ_req, wire::Writer{}.u8(buffer).le16(TRACE_READ_reqLines).view(),
            {.to = TRACE_PROCESS_ID, .printed = false});
}

std::string FlagTexts(uint8_t level) {
  std::string texts;
  for (const auto& [bit, text] : kTraceFlagTexts) {
    if (level & bit) texts += text;
  }
  return texts;
}

void TraceLevel(Line& line) {
  Scanner scanner{line.Argument()};
  scanner.SkipBlanks();
  if (!isxdigit(static_cast<unsigned char>(scanner.Peek()))) {
    const auto level = static_cast<uint8_t>(GetTraceLevel() + GetTraceMessageFlags());
    std::string text = Format("Trace Message Level is 0x%02X \n", level);
    if (level > kTraceLevelBits) {
      text += Format("Standard TraceMessageLevel form text traces is %d, ", level & kTraceLevelBits);
      text += FlagTexts(level);
    }
    return CmdModeOutput(line.instance, "%s\n", text.c_str());
  }
  const auto level = static_cast<uint8_t>(scanner.NumberOr(0, 16));
  InjectEmd(line, TraceEvent, TRACE_SET_LEVEL_req, wire::Writer{}.u8(level).view(),
            {.to = TRACE_PROCESS_ID, .qsf_sub_event = EMD_TO_TRACE, .with_origin = false, .printed = false});
  std::string text = Format("Setting TraceMessageLevel to %d, ", level & kTraceLevelBits);
  if (level > kTraceLevelBits) {
    text += level & kTraceFlagUnlock
                ? FlagTexts(level)
                : std::string{"Bit 4 is NOT set: Need to be set to change bit 5, 6 & 7 "};
  }
  CmdModeOutput(line.instance, "%s\n", text.c_str());
}

void RtlsDecode(Line& line) {
  const std::string word = WordArgument(line);
  bool& decode = app_ss::Switches().location;
  if (word == "ON") decode = true;
  if (word == "OFF") decode = false;
  CmdModeOutput(line.instance,
                decode ? "Decoding of RTLS info is enabled \n" : "Decoding of RTLS info is disabled \n");
}

void EnterConfigurationMenu(Line& line) {
  Enter(line.instance, kConfigurationMenu, CmdModeConfigurationMenu);
}
void EnterDebugMenu(Line& line) { Enter(line.instance, kDebugMenu, CmdModeDebugMenu); }
void EnterRebootQuestion(Line& line) { Enter(line.instance, kRebootQuestion, CmdModeRebootMenu, false); }
void EnterDieQuestion(Line& line) { Enter(line.instance, kDieQuestion, CmdModeDieMenu, false); }

// clang-format off
constexpr Command kMainCommands[] = {
    {'T', TraceReadOut},
    {'C', EnterConfigurationMenu},
    {'U', CmdModeListUsers},
    {'D', EnterDebugMenu},
    {'V', TraceLevel},
    {'M', HandsetPartialClear},
    {'G', EnterGroupNumberMenu},
    {'N', EnterNvmEditMenu},
    {'S', CmdModeSendPpStatusReq},
    {'R', CmdModeSendRetryConfigReq},
    {'H', CmdModeSendHeartbeatConfigReq},
    {'P', CmdModeSendHeartbeatRes},
    {'X', PauseDigitConversion},
    {'L', RtlsDecode},
    {'A', EnterAnalogMenu},
    {'B', EnterRebootQuestion},
    {'Z', EnterOkniMenu},
    {'Y', EnterDieQuestion},
};
// clang-format on

}  // namespace

void MainMenuLine(Line& line) { RunCommand(line, kMainCommands, CmdModeMainMenu); }

void RebootQuestionLine(Line& line) {
  if (line.text.starts_with("YES")) return RequestSystemRestart(kRebootReason);
  CmdModeOutput(line.instance, "Detected something else than 'YES' and will not re-boot\n");
  ReturnToMainMenu(line.instance);
}

void DieQuestionLine(Line& line) {
  // At once and without a reason: what restarts the system afterwards is not the console's.
  if (line.text.starts_with("YES")) raise(SIGABRT);
  CmdModeOutput(line.instance, "Detected something else than 'YES' and will try to test watchdog\n");
  ReturnToMainMenu(line.instance);
}

}  // namespace console
