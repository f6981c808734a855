// The configuration menu: configuration keys, system options and database links, one command for each.
#include "lib/qsf/config.h"
#include "lib/qsf/text.h"
#include "proto/emd/system_options.h"
#include "server/admin/admin.h"
#include "server/admin/console/console.h"
#include "server/admin/options/settings.h"
#include "server/apps/messaging/switches.h"
#include "server/db/db.h"

namespace console {
namespace {

constexpr size_t kKeyArgumentBlanks = 13;
constexpr size_t kDnLimit = 24;
constexpr uint8_t kMaxTxLevel = 250;
constexpr EmdSubEvent kTxPowerReq = 0xBE;
constexpr char kRebootNote[] = "New setting will be active after reboot of DECT Server\n";
constexpr char kOldReleaseCodesKey[] = "RS232.shelf1.card0.port1.useoldfmsfreleasecodes";
constexpr char kBusyToneKey[] = "app_db.ab_always_onhook_on_busytone";
constexpr char kPauseMultiplierKey[] = "msf.pause_digit_multiplier";
constexpr char kRs232CreateKey[] = "app_db.allow_rs232_create_change";
constexpr char kCollectGroupsKey[] = "system_event.disable_collect_broadcast_grp_no";
constexpr char kMaxTraceLevelKey[] = "rs232.max_trace_level";
constexpr char kMaxCodedTraceLevelKey[] = "rs232.max_coded_trace_level";
constexpr char kSwitchingPermitsKey[] = "system_event.internal_switching_permits";
constexpr char kFastReleaseKey[] = "MSF.PPStatusDoFastRelease";
constexpr char kHoMaskKey[] = "dect.radio.HoMask";
constexpr char kHandoverInfoKey[] = "dect.radio.HandoverInfo";
constexpr char kAcousticFeedbackKey[] = "system_event.acustic_feedback_on_release";

// The argument of the commands that take a key's value, or nothing when it holds no printable character.
std::optional<std::string> Given(const Line& line) {
  std::string argument = line.Argument(kKeyArgumentBlanks);
  if (argument.empty() || static_cast<unsigned char>(argument[0]) <= 0x1F) return std::nullopt;
  return argument;
}

long NumberAfterLetter(const Line& line) {
  return Scanner{line.text.substr(std::min<size_t>(1, line.text.size()))}.NumberOr(0);
}

// Writes a key that takes effect after a restart, and says so when the value changes.
void WriteRebootKey(const Line& line, const char* key, bool value, bool fallback) {
  const bool changed = ConfigGetBool(key, fallback) != value;
  ConfigSetBool(key, value);
  if (changed) CmdModeOutput(line.instance, kRebootNote);
}

void PpTime(Line& line) {
  const bool shown = GetSendDateTime();
  CmdModeOutput(line.instance, "%s%s", ProductName(),
                shown ? " System time is shown in PP that supports that feature\n"
                      : " System time is NOT shown in PP\n");
}

void WritePpTime(Line& line) {
  const bool on = NumberAfterLetter(line) == 1;
  admin::SetSendDateTime(on);
  if (on) {
    CmdModeOutput(line.instance, "Turn PP off and on again to see system time in PP.\n");
    return CmdModeOutput(line.instance, "System time is now shown in\tPP that supports that feature.\n");
  }
  CmdModeOutput(line.instance, "Turn PP off and on again to see system time disappear in PP.\n");
  CmdModeOutput(line.instance, "System time is now disabled in PP.\n");
}

void OldReleaseCodes(Line& line) {
  const CmdModeInstance& instance = line.instance;
  if (const auto argument = Given(line)) {
    const bool on = Scanner{*argument}.NumberOr(0) == 1;
    WriteRebootKey(line, kOldReleaseCodesKey, on, true);
    return CmdModeOutput(instance,
                         on ? "MSF release codes will be changed to old codes, if old VXR 1100 MSF "
                              "protocol is chossen.\n"
                            : "MSF release codes will NOT be changed to old codes, even if old VXR 1100 "
                              "MSF protocol is chossen.\n");
  }
  CmdModeOutput(instance,
                ConfigGetBool(kOldReleaseCodesKey, true)
                    ? "If old VXR 1100 MSF protocol is used then some newer release codes are changed  to "
                      "old ones on the RS232 interface.\n"
                    : "The MSF release codes is passed thought without been changed\n");
  CmdModeOutput(instance,
                "Some old 3rd part applications developed for the VXR1100 have problems with the newer "
                "release code.\n");
  CmdModeOutput(instance, "therefor they are changed to older codes known in VXR 1100\n");
  CmdModeOutput(instance,
                "If you use the old VXR1100 MSF protocol and want to have the newr release codes then "
                "you can disable by writing the command'\n");
  CmdModeOutput(instance, "'o 0'\n");
}

void BusyToneRelease(Line& line) {
  const CmdModeInstance& instance = line.instance;
  constexpr char kPbxLine[] = "(This can on some PBX disturb call hold, park, transfer & forward)\n";
  if (const auto argument = Given(line)) {
    const bool on = Scanner{*argument}.NumberOr(0) > 0;
    WriteRebootKey(line, kBusyToneKey, on, false);
    if (!on) {
      return CmdModeOutput(instance,
                           "Now only try to detect busy tone on analogue line if incoming call is auto "
                           "answered\n");
    }
    CmdModeOutput(instance,
                  "Now always try to detect busy tone and release incoming call on analogue lines\nas "
                  "they were auto answered\n");
    return CmdModeOutput(instance, kPbxLine);
  }
  if (!ConfigGetBool(kBusyToneKey, false)) {
    return CmdModeOutput(instance,
                         "Only try to detect busy tone on analogue line if incoming call is auto "
                         "answered\n");
  }
  CmdModeOutput(instance,
                "Always try to detect busy tone and release incoming call on analogue lines\nas they "
                "were auto answered\n");
  CmdModeOutput(instance, kPbxLine);
}

void PauseMultiplier(Line& line) {
  const auto argument = Given(line);
  if (argument && isdigit(static_cast<unsigned char>((*argument)[0]))) {
    const long times = Scanner{*argument}.NumberOr(0);
    const long stored = std::clamp<long>(times, 1, 10);
    ConfigSetInt(kPauseMultiplierKey, stored);
    return CmdModeOutput(line.instance, "Pause in call back number will be repeated %ld times %s\n", stored,
                         stored == times ? " " : "(Truncated)");
  }
  CmdModeOutput(line.instance, "Pause in call back number will be repeated %d times %s\n",
                ConfigGetInt(kPauseMultiplierKey, 1), " ");
}

void Rs232Create(Line& line) {
  const CmdModeInstance& instance = line.instance;
  if (const auto argument = Given(line)) {
    const bool on = Scanner{*argument}.NumberOr(0) == 1;
    WriteRebootKey(line, kRs232CreateKey, on, false);
    return CmdModeOutput(instance,
                         on ? "Creating & changing user data via a RS232 connection is now not blocked\n"
                            : "Creating & changing user data via a RS232 connection is now blocked\n");
  }
  CmdModeOutput(instance, ConfigGetBool(kRs232CreateKey, false)
                              ? "Creating & changing user data via a RS232 connection is  not blocked\n"
                              : "Creating & changing user data via a RS232 connection is blocked\n");
}

void CollectionLines(const CmdModeInstance& instance) {
  CmdModeOutput(instance, "It is done as a background task, if configuration in a handset changes then \n");
  CmdModeOutput(instance, "it may take some time before DECT server information is  updated \n");
}

void CollectGroupNumbers(Line& line) {
  const CmdModeInstance& instance = line.instance;
  if (const auto argument = Given(line)) {
    const bool disabled = Scanner{*argument}.NumberOr(0) == 1;
    if (ConfigGetBool(kCollectGroupsKey, true) != disabled) app_ss::Switches().collection_disabled = disabled;
    ConfigSetBool(kCollectGroupsKey, disabled);
    if (disabled)
      return CmdModeOutput(instance,
                           "Now collect broadcast group number configurations from handsets is disabled.\n");
    CmdModeOutput(instance,
                  "Now: DECT server will collect broadcast group number configurations from handsets\n");
    return CollectionLines(instance);
  }
  if (ConfigGetBool(kCollectGroupsKey, true)) {
    return CmdModeOutput(instance,
                         "Collect broadcast group number configurations from handsets is disabled.\n");
  }
  CmdModeOutput(instance, "DECT server will collect broadcast group number configurations from handsets\n");
  CollectionLines(instance);
}

void CmdModeSendTxPowerReq(const Line& line, size_t length, long handset, long base_station) {
  const auto level = [](long value) { return static_cast<uint8_t>(std::clamp<long>(value, 0, kMaxTxLevel)); };
  wire::Writer payload;
  if (length == 2) payload.u8(level(handset)).u8(level(base_station));
  InjectEmd(line, SystemOptionsEvent, kTxPowerReq, payload.view());
}

void TxPower(Line& line) {
  const CmdModeInstance& instance = line.instance;
  if (const auto argument = Given(line)) {
    Scanner scanner{*argument};
    const long handset = scanner.NumberOr(0);
    const long base_station = scanner.NumberOr(0);
    CmdModeOutput(instance, "Set TX levels PP: %ld, RFP %ld \n", handset, base_station);
    CmdModeOutput(instance, "RFP TX level will write into digital RFP and then power cycled.\n");
    CmdModeOutput(instance, "PP TX level will be send to PP in next location registration.\n");
    return CmdModeSendTxPowerReq(line, 2, handset, base_station);
  }
  CmdModeOutput(instance, "Read TX levels (possible values: 1, 3, 10, 25, 50, 100 250 mW) \n");
  CmdModeSendTxPowerReq(line, 0, 0, 0);
}

void RepeaterMode(Line& line) {
  const CmdModeInstance& instance = line.instance;
  if (const auto argument = Given(line)) {
    const auto mode = static_cast<int16_t>(Scanner{*argument}.NumberOr(0));
    constexpr int16_t kModes[] = {0, 1, 3, 8, 16, 32};
    if (mode > 32) {
      CmdModeOutput(instance, "Value %d is to high \n", mode);
    } else if (std::find(std::begin(kModes), std::end(kModes), mode) == std::end(kModes)) {
      CmdModeOutput(instance, "Value should be either 0 1 3 8 16 or 32 - NOT: %d \n", mode);
    } else {
      admin::SetHoMaskAndLal(mode);
    }
  }
  if (GetRfpClusterSize() != 0) {
    return CmdModeOutput(instance, "No repeaters, RFP cluster size %d (HO %02X LAL %02X )\n",
                         GetRfpClusterSize(), GetHoMask(), GetLal());
  }
  int repeaters = 15;
  switch (GetHoMask()) {
    case 0xFF: repeaters = 0; break;
    case 0x7F: repeaters = 1; break;
    case 0x3F: repeaters = 3; break;
    case 0x1F: repeaters = 7; break;
    default: break;
  }
  CmdModeOutput(instance, "Max %d repeater per RFP (HO mask 0x%02X LAL %02X)\n", repeaters, GetHoMask(),
                GetLal());
}

// A single digit up to `highest`, stored in the key; anything else leaves it.
void StoreDigit(const Line& line, const char* key, char highest) {
  const std::string argument = line.Argument();
  if (!argument.empty() && argument[0] >= '0' && argument[0] <= highest) ConfigSetInt(key, argument[0] - '0');
}

void MaxTraceLevel(Line& line) {
  StoreDigit(line, kMaxTraceLevelKey, '5');
  CmdModeOutput(line.instance,
                "TraceMessageInd events with levels above %d will be block from RS232 port on Master "
                "shelf.\n",
                ConfigGetInt(kMaxTraceLevelKey, 2));
}

void MaxCodedTraceLevel(Line& line) {
  StoreDigit(line, kMaxCodedTraceLevelKey, '1');
  CmdModeOutput(line.instance,
                ConfigGetInt(kMaxCodedTraceLevelKey, 1) == 1
                    ? "PPCallAction events will not be blocked from RS232 port on Master shelf.\n"
                    : "PPCallAction events will be blocked from RS232 port on Master shelf.\n");
}

void SwitchingPermits(Line& line) {
  const CmdModeInstance& instance = line.instance;
  const std::string raw = line.Argument();
  const std::string argument{Trim(raw)};
  if (!argument.empty() && (argument[0] == 'R' || argument[0] == 'r')) {
    CmdModeOutput(instance, "Internal switching permits: 0x%02x\n", GetInternalSwitchingPermits());
    CmdModeOutput(instance, "8 bits are describing the switching permits\n");
    CmdModeOutput(instance, "bit 0: level 1:Allow D2D <-> (AB/SIP) ");
    CmdModeOutput(instance, "bit 1: level 2: when using R-key/internal-key  allow AB<->SIP ");
    CmdModeOutput(instance, "bit 2: don't care ");
    CmdModeOutput(instance,
                  "bit 3: level 3: Not implemented yet (when interface is failing use internal "
                  "switching)\n");
    CmdModeOutput(instance, "bit 4: don't care ");
    CmdModeOutput(instance, "bit 5: level 4: use internal switching when possible ");
    CmdModeOutput(instance, "bit 6: don't care ");
    CmdModeOutput(instance, "bit 7: don't care\n");
  } else {
    const long value = Scanner{argument}.NumberOr(0, 16);
    if (value < 0 || value > 0xFF) return CmdModeOutput(instance, "Wrong value or character \n");
    admin::SetInternalSwitchingPermits(static_cast<uint8_t>(value));
    // The setter widens the value to all the levels below it, in the key.
    CmdModeOutput(instance, "Internal switching permits has been set to: 0x%02x\n",
                  static_cast<uint8_t>(ConfigGetInt(kSwitchingPermitsKey, 0)));
  }
  CmdModeOutput(instance,
                "Internal switching is only done between two corvanix developed portable parts!\n"
                "Internal switching only supports basic call setup. No support for Hold, Transfer .. "
                "etc.\n");
}

void HandsetSharing(Line& line) {
  Scanner scanner{line.Argument()};
  scanner.SkipBlanks();
  const char kind = static_cast<char>(toupper(static_cast<unsigned char>(scanner.Peek())));
  scanner.Skip();
  if (kind == 'H') {
    const long handset_user = scanner.NumberOr(0);
    const long line_user = scanner.NumberOr(0);
    CmdModeOutput(line.instance, "'H' add line (%ld) to PP (%ld) \n", line_user, handset_user);
    db_set_LinkedUser(static_cast<UserId>(handset_user), static_cast<UserId>(line_user));
    return;
  }
  if (kind == 'L') {
    const long line_user = scanner.NumberOr(0);
    const std::string dn = scanner.Word(kDnLimit);
    CmdModeOutput(line.instance, "'l' add PP (%s) to line (%ld) \n", dn.c_str(), line_user);
    db_add_SharedNumber(static_cast<UserId>(line_user), dn);
    return;
  }
  CmdModeOutput(line.instance, "Use 'Y L line userid DN' to add a handset to a line. \n");
  CmdModeOutput(line.instance, "Use 'Y H HSUserId line userid' to add a line to a handset. \n");
}

void FastRelease(Line& line) {
  const std::string argument = line.Argument();
  if (!argument.empty() && (argument[0] == '0' || argument[0] == '1')) {
    const bool on = argument[0] == '1';
    if (ConfigGetBool(kFastReleaseKey, false) != on) {
      ConfigSetBool(kFastReleaseKey, on);
      CmdModeOutput(line.instance, "Reboot the server to make change active \n");
    }
  }
  CmdModeOutput(line.instance,
                ConfigGetBool(kFastReleaseKey, false)
                    ? "Server will make a fast release on received PPStatus from PP \n"
                    : "Server will wait up to 14 seconds on response from either Server or PP after "
                      "receiving an outgoing PPStatus from PP \n");
}

void HoMask(Line& line) {
  Scanner scanner{line.text.substr(std::min<size_t>(1, line.text.size()))};
  const long mode = scanner.NumberOr(0);
  const long value = scanner.NumberOr(0, 16);
  if (mode == 0) {
    return CmdModeOutput(line.instance, "Read: dect.radio.HoMask = 0x%02x (default value is 0x3F)\n",
                         ConfigGetInt(kHoMaskKey, 63));
  }
  if (mode == 1 && ((value & 0xFFBF) == 0x3F || value == 0xFF)) {
    ConfigSetInt(kHoMaskKey, value);
    return CmdModeOutput(line.instance, "Write: Set dect.radio.HoMask = 0x%02lx \n", value);
  }
  CmdModeOutput(line.instance, "dect.radio.HoMask can only be 0x3F or 0x7F or 0xFF  (you typed 0x%02lx )\n",
                value);
}

void HandoverInfo(Line& line) {
  Scanner scanner{line.text.substr(std::min<size_t>(1, line.text.size()))};
  const long mode = scanner.NumberOr(0);
  if (mode == 0) {
    return CmdModeOutput(line.instance, "Read: dect.radio.HandoverInfo = 0x%02x (default value is 0x03)\n",
                         ConfigGetInt(kHandoverInfoKey, 3));
  }
  const auto value = static_cast<uint16_t>(scanner.NumberOr(0, 16));
  ConfigSetInt(kHandoverInfoKey, value);
  CmdModeOutput(line.instance, "Write: Set dect.radio.HandoverInfo = 0x%02x \n", value);
}

void AcousticFeedback(Line& line) {
  const long choice = NumberAfterLetter(line);
  if (choice == 0) {
    return CmdModeOutput(line.instance,
                         "Server is currently %s acoustic feedback to handsets, when calls are released\n",
                         ConfigGetInt(kAcousticFeedbackKey, 0) == 0 ? "sending" : "Not sending");
  }
  // The key says whether the feedback is left out.
  ConfigSetInt(kAcousticFeedbackKey, choice == 1 ? 0 : 1);
  CmdModeOutput(line.instance, choice == 1 ? "Sending acoustic feedback to handsets - Enabled\n"
                                           : "Sending acoustic feedback to handsets- Disabled\n");
}

// clang-format off
constexpr Command kConfigurationCommands[] = {
    {'G', PpTime},
    {'W', WritePpTime},
    {'O', OldReleaseCodes},
    {'H', BusyToneRelease},
    {'A', AutoRestart},
    {'B', FixedTimeRestart},
    {'C', IdleTimeRestart},
    {'P', PauseMultiplier},
    {'R', Rs232Create},
    {'N', CollectGroupNumbers},
    {'T', TxPower},
    {'L', RepeaterMode},
    {'M', MaxTraceLevel},
    {'E', MaxCodedTraceLevel},
    {'S', SwitchingPermits},
    {'Y', HandsetSharing},
    {'X', FastRelease},
    {'F', HoMask},
    {'I', HandoverInfo},
    {'D', AcousticFeedback},
    {'Q', QuitToMainMenu},
};
// clang-format on

}  // namespace

void ConfigurationLine(Line& line) { RunCommand(line, kConfigurationCommands, CmdModeConfigurationMenu); }

}  // namespace console
