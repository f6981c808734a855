// Requests that test the messaging features of a handset, chosen by its number, as an outside messaging
// application would send them; and the two sub menus for a handset's group numbers and its memory.
#include "lib/qsf/text.h"
#include "proto/emd/msf.h"
#include "server/admin/console/console.h"
#include "server/apps/messaging/switches.h"

namespace console {
namespace {

constexpr EmdSubEvent MSF_PARTIAL_CLEAR_req = 0x58;
constexpr size_t kDnLimit = 24;
constexpr size_t kConnectTextLimit = 33;
constexpr size_t kMaxGroupNumbers = 16;
constexpr size_t kMaxOptionalBytes = 35;
constexpr uint8_t kStatusType = 0x15;
constexpr size_t kStatusTestLimit = 301;
constexpr size_t kStatusTestFallback = 100;
constexpr uint8_t kDefaultClearOption1 = 0x70;
constexpr uint8_t kElementAllGroupNumbers = 6;
constexpr uint8_t kElementOneGroupNumber = 5;
constexpr uint8_t kActionWrite = 7;
constexpr uint8_t kActionRead = 8;
constexpr char kRetryText[] = "Warning Life line lost! Get out NOW!";

// One set for the whole server, shared by all sources.
struct HandsetTestSettings {
  std::string dn = "100";
  std::array<uint8_t, kMaxGroupNumbers> groups{0x02, 0x04, 0x06, 0x08, 0x0A, 0x0C, 0x0E, 0x10,
                                               0x11, 0x13, 0x14, 0x20, 0x30, 0x40, 0x80, 0xFF};
  uint16_t group_count = kMaxGroupNumbers;
  uint8_t action = kActionRead;
  uint8_t element_type = kElementAllGroupNumbers;
  uint16_t element_number = 0;
  std::array<uint8_t, kMaxOptionalBytes> optional = [] {
    std::array<uint8_t, kMaxOptionalBytes> values{};
    for (size_t i = 0; i < values.size(); ++i) values[i] = static_cast<uint8_t>(i + 1);
    return values;
  }();
  uint8_t optional_count = 16;
  uint8_t retry_counter = 2;
};

HandsetTestSettings& settings() {
  static HandsetTestSettings kept;
  return kept;
}

// clang-format off
constexpr std::array<std::pair<const char*, const char*>, 8> kOption1Texts{{
    {"Opt1 bit 0 Set: Will clear incoming call list ",  "Opt1 bit 0 Not set: Will not clear incoming call list "},
    {"Opt1 bit 1 Set: Will clear outgoing call list ",  "Opt1 bit 1 Not set: Will not clear outgoing call list "},
    {"Opt1 bit 2 Set: Will clear missed call list ",    "Opt1 bit 2 Not set: Will not clear missed call list "},
    {"Opt1 bit 3 Set: Will clear voice msg waiting ",   "Opt1 bit 3 Not set: Will not clear voice msg waiting "},
    {"Opt1 bit 4 Set: Will clear message in box ",      "Opt1 bit 4 Not set: Will not clear message in box "},
    {"Opt1 bit 5 Set: Will clear message out box ",     "Opt1 bit 5 Not set: Will not clear message out box "},
    {"Opt1 bit 6 Set: Will clear message task list ",   "Opt1 bit 6 Not set: Will not clear message task list "},
    {"Opt1 bit 7 Set: Will clear message templates \n", "Opt1 bit 7 Not set: Will not clear message templates \n"},
}};
constexpr std::array<std::pair<const char*, const char*>, 3> kOption2Texts{{
    {"Opt2 bit 0 Set: Will clear internal phone book ", "Opt2 bit 0 Not set: Will not clear internal phone book "},
    {"Opt2 bit 1 Set: Will clear shortcut settings ",   "Opt2 bit 1 Not set: Will not clear o shortcut settings "},
    {"Opt2 bit 2 Set: Will clear subscriptions \n",     "Opt2 bit 2 Not set: Will not clear subscriptions \n"},
}};
// clang-format on

// Every request of a handset test begins with the DN and its NUL.
void SendToHandset(const Line& line, std::string_view dn, EmdSubEvent sub_event, ByteView rest = {},
                   const Injection& how = {}) {
  InjectEmd(line, MsfEvent, sub_event, wire::Writer{}.text(dn).bytes(rest).view(), how);
}

void CmdModeSendConnectReq(const Line& line, std::string_view text) {
  SendToHandset(line, settings().dn, PPNVMEditSetupReq,
                wire::Writer{}.text(text.substr(0, kConnectTextLimit)).view());
}

void CmdModeSendCloseReq(const Line& line) { SendToHandset(line, settings().dn, PPNVMEditRelReq); }

void SendNvmEdit(const Line& line, uint8_t action, uint8_t type, uint16_t number, ByteView optional) {
  SendToHandset(line, settings().dn, PPNVMEditDataReq,
                wire::Writer{}.u8(action).u8(type).le16(number).bytes(optional).view());
}

void CmdModeReadGroupNumbers(const Line& line) {
  SendNvmEdit(line, kActionRead, kElementAllGroupNumbers, 0, {});
}

void CmdModeWriteGroupNumbers(const Line& line) {
  const HandsetTestSettings& kept = settings();
  SendNvmEdit(line, kActionWrite, kElementAllGroupNumbers, 0, ByteView{kept.groups}.first(kept.group_count));
}

void CmdModeSendNvmEditReq(const Line& line) {
  const HandsetTestSettings& kept = settings();
  SendNvmEdit(line, kept.action, kept.element_type, kept.element_number,
              ByteView{kept.optional}.first(kept.optional_count));
}

void CmdModeSendMsfReq(const Line& line, EmdSubEvent sub_event, ByteView payload) {
  InjectEmd(line, MsfEvent, sub_event, payload);
}

void PrintGroupNumbers(const CmdModeInstance& instance) {
  HandsetTestSettings& kept = settings();
  kept.group_count = std::min<uint16_t>(kept.group_count, kMaxGroupNumbers);
  std::string text = "MSF group numbers:";
  for (size_t i = 0; i < kept.group_count; ++i) text += Format(" %d", kept.groups[i]);
  CmdModeOutput(instance, "%s\n", text.c_str());
}

std::string FirstWord(const Line& line) { return Scanner{line.Argument()}.Word(kDnLimit); }

void LeaveHandsetTest(Line& line) {
  app_ss::Switches().nvm_trace = false;
  ReturnToMainMenu(line.instance);
}

// The group-number sub menu.

void SetGroupDn(Line& line) {
  settings().dn = FirstWord(line);
  CmdModeOutput(line.instance, "New DN : %s \n", settings().dn.c_str());
}

void SetGroupNumbers(Line& line) {
  Scanner scanner{line.Argument()};
  HandsetTestSettings& kept = settings();
  uint16_t count = 0;
  for (std::optional<long> number; count < kMaxGroupNumbers && (number = scanner.Number());)
    kept.groups[count++] = static_cast<uint8_t>(*number);
  kept.group_count = count;
  PrintGroupNumbers(line.instance);
}

void ViewGroupNumbers(Line& line) {
  CmdModeOutput(line.instance, "DN: %s\n", settings().dn.c_str());
  PrintGroupNumbers(line.instance);
}

void ConnectForGroupNumbers(Line& line) { CmdModeSendConnectReq(line, "System edit of broadcast grp no."); }
void ReadGroupNumbers(Line& line) { CmdModeReadGroupNumbers(line); }
void WriteGroupNumbers(Line& line) { CmdModeWriteGroupNumbers(line); }
void Close(Line& line) { CmdModeSendCloseReq(line); }

// clang-format off
constexpr Command kGroupNumberCommands[] = {
    {'D', SetGroupDn},
    {'N', SetGroupNumbers},
    {'V', ViewGroupNumbers},
    {'E', ConnectForGroupNumbers},
    {'R', ReadGroupNumbers},
    {'W', WriteGroupNumbers},
    {'C', Close},
    {'Q', LeaveHandsetTest},
};
// clang-format on

// The memory sub menu.

std::optional<long> HexArgument(const Line& line) { return Scanner{line.Argument()}.Number(16); }

void SetNvmDn(Line& line) { settings().dn = FirstWord(line); }

void SetElementType(Line& line) {
  if (const auto value = HexArgument(line)) settings().element_type = static_cast<uint8_t>(*value);
}

void SetElementNumber(Line& line) {
  if (const auto value = HexArgument(line)) settings().element_number = static_cast<uint16_t>(*value);
}

void SetAction(Line& line) {
  if (const auto value = HexArgument(line)) settings().action = static_cast<uint8_t>(*value);
}

void SetOptionalCount(Line& line) {
  const auto value = HexArgument(line);
  if (!value) return;
  settings().optional_count = static_cast<uint8_t>(std::clamp<long>(*value, 0, kMaxOptionalBytes));
}

void ConnectForNvmEdit(Line& line) { CmdModeSendConnectReq(line, "Please wait updating EEPROM"); }
void SendNvmEdit(Line& line) { CmdModeSendNvmEditReq(line); }

const char* ElementTypeName(uint8_t type) {
  if (type == kElementAllGroupNumbers) return "Broadcast group numbers (up to 32 numbers)";
  if (type == kElementOneGroupNumber) return "Broadcast group number (one number - Element number is offset)";
  return "Unknown element type";
}

const char* ActionName(uint8_t action) {
  if (action == kActionWrite) return "Writer to PP's NVM";
  if (action == kActionRead) return "Read from PP's NVM";
  return "Unknown action";
}

void ViewNvmEdit(Line& line) {
  const HandsetTestSettings& kept = settings();
  const CmdModeInstance& instance = line.instance;
  CmdModeOutput(instance, "\nPP Non Volatile Memory edit:");
  CmdModeOutput(instance, "Receiver ID (DN): <<%s>> ", kept.dn.c_str());
  CmdModeOutput(instance, "Element type . . . . : 0x%02X - %s", kept.element_type,
                ElementTypeName(kept.element_type));
  CmdModeOutput(instance, "Element number . . . : 0x%02X ", kept.element_number);
  CmdModeOutput(instance, "Action . . . . . . . : 0x%02X - %s", kept.action, ActionName(kept.action));
  std::string data;
  if (kept.optional_count > 0) data = " Data:";
  for (size_t i = 0; i < kept.optional_count; ++i) data += Format(" 0x%02X", kept.optional[i]);
  CmdModeOutput(instance, "Number of optional data bytes: 0x%02X, %s \n", kept.optional_count, data.c_str());
}

// clang-format off
constexpr Command kNvmEditCommands[] = {
    {'D', SetNvmDn},
    {'T', SetElementType},
    {'N', SetElementNumber},
    {'A', SetAction},
    {'O', SetOptionalCount},
    {'E', ConnectForNvmEdit},
    {'S', SendNvmEdit},
    {'C', Close},
    {'V', ViewNvmEdit},
    {'Q', LeaveHandsetTest},
};
// clang-format on

}  // namespace

void GroupNumberLine(Line& line) { RunCommand(line, kGroupNumberCommands, CmdModeGroupNumberMenu); }
void NvmEditLine(Line& line) { RunCommand(line, kNvmEditCommands, CmdModeNvmEditMenu); }

void EnterGroupNumberMenu(Line& line) {
  app_ss::Switches().nvm_trace = true;
  Enter(line.instance, kGroupNumberMenu, CmdModeGroupNumberMenu);
}

void EnterNvmEditMenu(Line& line) {
  app_ss::Switches().nvm_trace = true;
  Enter(line.instance, kNvmEditMenu, CmdModeNvmEditMenu);
}

void HandsetPartialClear(Line& line) {
  Scanner scanner{line.Argument()};
  const std::string dn = scanner.Word(kDnLimit);
  const CmdModeInstance& instance = line.instance;
  if (dn.empty()) {
    CmdModeOutput(instance, "Command format 'M DN option1 option2' ");
    return CmdModeOutput(instance,
                         "Ex. 'M 9197 70 00' to clear message & task lists on phone with local "
                         "extension 9197 \n");
  }
  const auto option1 = static_cast<uint8_t>(scanner.NumberOr(kDefaultClearOption1, 16));
  const auto option2 = static_cast<uint8_t>(scanner.NumberOr(0, 16));
  SendToHandset(line, dn, MSF_PARTIAL_CLEAR_req, wire::Writer{}.u8(option1).u8(option2).view(),
                {.with_origin = false, .printed = false});
  for (size_t bit = 0; bit < kOption1Texts.size(); ++bit) {
    const auto& [set, not_set] = kOption1Texts[bit];
    OutputText(instance, option1 & (1U << bit) ? set : not_set);
  }
  for (size_t bit = 0; bit < kOption2Texts.size(); ++bit) {
    const auto& [set, not_set] = kOption2Texts[bit];
    OutputText(instance, option2 & (1U << bit) ? set : not_set);
  }
  CmdModeOutput(instance, "PpPartielClearReq to %s with Option1: 0x%02X, Option2: 0x%02X \n", dn.c_str(),
                option1, option2);
}

void CmdModeSendPpStatusReq(Line& line) {
  const std::string argument = line.Argument();
  Scanner scanner{argument};
  const std::string dn = scanner.Word(kDnLimit);
  if (dn.empty()) {
    CmdModeOutput(line.instance, "PPStatusReq internal test function.\n");
    return CmdModeOutput(line.instance, "Will send StatusType 0x%02X to a handset\n", kStatusType);
  }
  scanner.SkipBlanks();
  const std::optional<long> number = scanner.Number();
  if (!number) {
    const size_t position = line.ArgumentStart() + scanner.position();
    const char found = position < line.text.size() ? line.text[position] : '\0';
    return CmdModeOutput(line.instance, "PPStatusReq internal test ERR: i = %zu, data = %c.\n", position,
                         found);
  }
  auto count = static_cast<size_t>(*number);
  if (*number < 0 || count > kStatusTestLimit) count = kStatusTestFallback;
  std::string test_bytes;
  for (int i = 0; i < 10; ++i) test_bytes += "0123456789ABCDEFGHIJabcdefghij";
  test_bytes += "0";
  SendToHandset(line, dn, PP_STATUS_req,
                wire::Writer{}.u8(kStatusType).chars(std::string_view{test_bytes}.substr(0, count)).view());
}

void CmdModeSendRetryConfigReq(Line& line) {
  uint8_t& c = settings().retry_counter;
  c = static_cast<uint8_t>((c + 1) % 4);
  const uint8_t first = c == 0 ? 0 : 1;
  const uint8_t second = c >= 2 ? 1 : 0;
  SendToHandset(line, FirstWord(line), PP_RETRY_CONFIG_req,
                wire::Writer{}
                    .u8(first)
                    .u8(second)
                    .u8(static_cast<uint8_t>(c + 2))
                    .u8(0x7F)
                    .u8(static_cast<uint8_t>(c + 6))
                    .u8(0x02)
                    .u8(0x0F)
                    .u8(0x10)
                    .text(kRetryText)
                    .view());
}

void CmdModeSendHeartbeatConfigReq(Line& line) {
  Scanner scanner{line.Argument()};
  const std::string dn = scanner.Word(kDnLimit);
  const bool off = Contains(ToLower(scanner.Rest()), "off");
  const Bytes on_bytes{0x03, 0x2D, 0x00, 0x0F, 0x00};
  const Bytes off_bytes{0x00, 0x00, 0x00};
  SendToHandset(line, dn, PP_HEARTBEAT_CONFIG_req, off ? off_bytes : on_bytes);
}

void CmdModeSendHeartbeatRes(Line& line) { SendToHandset(line, FirstWord(line), PP_HEARTBEAT_res); }

void PauseDigitConversion(Line& line) {
  const std::string word = WordArgument(line);
  if (word == "OFF") {
    CmdModeSendMsfReq(line, MSF_CHG_PAUSE_DIGIT_REQ, wire::Writer{}.u8(0).view());
  } else if (word == "ON") {
    CmdModeSendMsfReq(line, MSF_CHG_PAUSE_DIGIT_REQ, wire::Writer{}.u8(1).view());
  } else {
    CmdModeOutput(line.instance,
                  "Function to enable/disable converting 's' 'S' 'p' 'P' ',' 'w' & 'W' to pause "
                  "value 0x05\n");
    CmdModeSendMsfReq(line, MSF_CHG_PAUSE_DIGIT_REQ, {});
  }
  CmdModeOutput(line.instance, "%s MSF_CHG_PAUSE_DIGIT_REQ send \n", "CommandModeHandler");
}

}  // namespace console
