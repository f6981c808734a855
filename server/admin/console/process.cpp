// The console's process: one instance for each source of lines, and the menu of its state.
#include <cstdio>
#include <cstdlib>
#include <unordered_map>

#include "lib/qsf/config.h"
#include "lib/qsf/file.h"
#include "lib/qsf/log.h"
#include "proto/signal/console.h"
#include "server/admin/admin.h"
#include "server/admin/console/console.h"

namespace console {
namespace {

constexpr EmdSubEvent kConsoleLine = 0x20;
constexpr size_t kLabelWordLimit = 15;
constexpr char kAutoRestartKey[] = "installation.auto_restart";
constexpr char kAutoRestartDefault[] = "0,20,2,15,2,1";
constexpr char kProductLabelPath[] = "/etc/swpcs";

uint64_t KeyNumber(const SourceKey& key) {
  uint64_t number = 0;
  for (const uint8_t byte : key) number = number << 8 | byte;
  return number;
}

struct Sources {
  std::unordered_map<uint64_t, CmdModeInstance> instances;
};

std::optional<Sources>& sources() {
  static std::optional<Sources> table;
  return table;
}

// clang-format off
constexpr std::pair<State, void (*)(Line&)> kMenus[] = {
    {kMainMenu,          MainMenuLine},
    {kConfigurationMenu, ConfigurationLine},
    {kAutoRestartEntry,  AutoRestartEntryLine},
    {kRfpFixedTimeEntry, RfpFixedTimeEntryLine},
    {kRfpFixedTimeList,  RfpFixedTimeListLine},
    {kRfpIdleTimeEntry,  RfpIdleTimeEntryLine},
    {kDebugMenu,         DebugLine},
    {kGroupNumberMenu,   GroupNumberLine},
    {kNvmEditMenu,       NvmEditLine},
    {kAnalogMenu,        AnalogLine},
    {kOkniMenu,          OkniLine},
    {kRebootQuestion,    RebootQuestionLine},
    {kDieQuestion,       DieQuestionLine},
};
// clang-format on

// Up to six numbers, each as C reads it with its base prefix, separated by one character of any kind.
void ParseAutoRestart(const std::string& text) {
  const char* at = text.c_str();
  for (uint8_t& value : Console().auto_restart) {
    char* end = nullptr;
    const long number = strtol(at, &end, 0);
    if (end == at) break;
    value = static_cast<uint8_t>(number);
    if (*end == '\0') break;
    at = end + 1;
  }
}

void ReadProductLabel() {
  std::optional<std::string> content = ReadFile(kProductLabelPath);
  if (!content) return;
  Scanner scanner{std::move(*content)};
  std::string word = scanner.Word(kLabelWordLimit);
  word.resize(kLabelWordLimit, ' ');
  Console().product_label = word;
}

void Initialise() {
  sources().emplace();
  Console() = {};
  ParseAutoRestart(ConfigGetString(kAutoRestartKey, kAutoRestartDefault));
  ReadProductLabel();
}

SourceKey KeyOf(const Signal& signal) {
  const SignalHeader& header = signal.header();
  return {header.OrgSrcProcessId, header.OrgSrcShelfNo, header.OrgSrcCardType, header.OrgSrcCardNo,
          header.OrgSrcPortNumber};
}

CmdModeInstance* FindOrCreateInstance(const Signal& signal) {
  const SourceKey key = KeyOf(signal);
  auto& instances = sources()->instances;
  if (const auto found = instances.find(KeyNumber(key)); found != instances.end()) return &found->second;
  if (std::find(key.begin(), key.end() - 1, kUnset) != key.end() - 1) {
    LogMessage(kLogDebug, "CreateCmdModeInstance called with no original source information aborting\n");
    LogSignalError(signal, "Could not create CmdModeInstace");
    return nullptr;
  }
  return &instances.emplace(KeyNumber(key), CmdModeInstance{kNewSource, key}).first->second;
}

std::string LineText(const Signal& signal) {
  const ByteView text = signal.payload().subspan(sizeof(EMDHeader));
  std::string line;
  for (const uint8_t byte : text) {
    if (byte == 0) break;
    line.push_back(static_cast<char>(byte));
  }
  const size_t first = line.find_first_not_of(" \t");
  return first == std::string::npos ? std::string{} : line.substr(first);
}

void CommandModeHandler(const Signal& signal, CmdModeInstance& instance) {
  const EMDHeader& emd = signal.As<EmdSignalHead>()->emd;
  if (emd.sub_event != kConsoleLine) {
    return CmdModeOutput(instance, "Unknown EMDHeader Event: %02Xh SubEvent: %02X, DataLength: %04Xh \n",
                         emd.event, emd.sub_event, emd.length.value());
  }
  Line line{signal, instance, LineText(signal)};
  if (instance.state == kNewSource) {
    // The first line only opens the console, whatever it says.
    CmdModeMainMenu(instance);
    CmdModeDisclaimer(instance);
    instance.state = kMainMenu;
    return;
  }
  for (const auto& [state, handle] : kMenus) {
    if (state == instance.state) return handle(line);
  }
  CmdModeOutput(instance, "Unknown menu in Trace Mode\n");
}

void OnLine(const Signal& signal) {
  if (!signal.As<EmdSignalHead>()) return;
  CmdModeInstance* instance = FindOrCreateInstance(signal);
  if (instance) CommandModeHandler(signal, *instance);
}

// The next user that the EMD service gives the same origin starts afresh, at the main menu, and cannot
// answer a question that was put to this one.
void OnSourceGone(const Signal& signal) { sources()->instances.erase(KeyNumber(KeyOf(signal))); }

}  // namespace

ConsoleState& Console() {
  static ConsoleState state;
  return state;
}

void CmdModeReadCpuCardKind() { Console().product_kind = GetCpuCardKind(0); }

const char* ModelWord() {
  switch (Console().product_kind) {
    case 2:
    case 3: return "540L";
    case 4: return "1700";
    default: return "5400";
  }
}

const char* ProductName() {
  switch (Console().product_kind) {
    case 2:
    case 3: return "corvanix DECT server 5400 Light";
    case 4: return "corvanix DECT server 1700";
    default: return "corvanix DECT server 5400";
  }
}

}  // namespace console

void CmdModeSignalHandler(Signal signal) {
  using namespace console;
  switch (signal.event()) {
    case INITIALIZE_EVENT: return Initialise();
    case TERMINATE_EVENT: sources().reset(); return;
    case APP_DB_PRIMITIVE: return;  // the answers to the test users' writes
    case CMD_MODE_PRIMITIVE:
      if (signal.sub_event() == CMD_MODE_SOURCE_GONE_ind) {
        if (sources()) OnSourceGone(signal);
        return;
      }
      if (signal.sub_event() != CMD_MODE_LINE_ind) {
        return LogSignalError(signal, "CMD_MODE_PRIMITIVE with unknown subevent in CmdModeSignalHandler");
      }
      if (sources()) OnLine(signal);
      return;
    default:
      LogSignalError(signal, "Unknown signal Event %X, subevent %X in CmdModeSignalHandler", signal.event(),
                     signal.sub_event());
  }
}
