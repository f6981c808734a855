// The automatic restarts that the configuration menu edits: the whole system's, kept in a key, and the wired
// base stations' at a fixed time (method B) or after hours without calls (method C).
#include "lib/qsf/config.h"
#include "lib/qsf/text.h"
#include "server/admin/console/console.h"
#include "server/rfp/wired.h"

namespace console {
namespace {

constexpr char kAutoRestartKey[] = "installation.auto_restart";
constexpr std::array<uint8_t, 6> kAutoRestartDefaults{0, 20, 2, 15, 2, 1};
constexpr uint16_t kDefaultIdleHours = 72;
constexpr size_t kListEntriesPerOutput = 15;
constexpr size_t kListPrefixEntries = 4;

enum Mode : uint8_t { kDaily = 1, kWeekly = 2, kMonthly = 3 };

constexpr const char* kWeekdays[] = {"Sunday",   "Monday", "Tuesday", "Wednesday",
                                     "Thursday", "Friday", "Saturday"};

// enabled, day of month, hour, minute, weekday, mode
enum Field : size_t { kEnabled, kDay, kHour, kMinute, kWeekday, kMode };

void EntryLines(const CmdModeInstance& instance) {
  CmdModeOutput(instance, "Enter D hh:mm for daily restart at hh:mm                  ex. 'D 13.45' \n");
  CmdModeOutput(instance, "Enter W d hh:mm for weekly restart at d weekday at hh:mm  ex. 'W 1 13.45' \n");
  CmdModeOutput(instance, "for restart every Monday 1:45 pm. (Sunday is zero and Saturday is six) \n");
  CmdModeOutput(instance, "Enter M d hh:mm for monthly restart at d day at hh:mm     ex. 'M 18 13.45' \n");
}

void WrongWord(Line& line) { WrongCharacter(line.instance, CmdModeConfigurationMenu); }

// The argument of A, B and C: R, ON or OFF.
enum class Choice { kRead, kOn, kOff, kOther };

Choice ChoiceOf(const Line& line) {
  const std::string word = WordArgument(line);
  if (word == "R") return Choice::kRead;
  if (word == "ON") return Choice::kOn;
  if (word == "OFF") return Choice::kOff;
  return Choice::kOther;
}

// A time entry: "D hh.mm", "W d hh.mm" or "M d hh.mm". What the line does not give stays as it was.
struct TimeEntry {
  char letter = 0;
  Mode mode = kDaily;
  long day_or_weekday = 0;
  long hour = 0;
  long minute = 0;
};

std::optional<TimeEntry> ReadTimeEntry(const Line& line, long day_or_weekday, long hour, long minute) {
  TimeEntry entry{line.text.empty() ? '\0' : line.text[0], kDaily, day_or_weekday, hour, minute};
  switch (toupper(static_cast<unsigned char>(entry.letter))) {
    case 'D': entry.mode = kDaily; break;
    case 'W': entry.mode = kWeekly; break;
    case 'M': entry.mode = kMonthly; break;
    default: return std::nullopt;
  }
  Scanner scanner{line.text.substr(1)};
  if (entry.mode != kDaily) {
    const auto number = scanner.Number();
    if (!number) return entry;
    entry.day_or_weekday = *number;
  }
  const auto hours = scanner.Number();
  if (!hours) return entry;
  entry.hour = *hours;
  if (scanner.Peek() != '.') return entry;
  scanner.Skip();
  entry.minute = scanner.NumberOr(entry.minute);
  return entry;
}

std::string RstLine() {
  const auto& values = Console().auto_restart;
  return Format("RSTenabled %d, RSTday_week_or_month %d, RSTweekday %d, RSTday %d, RSThour %d, RSTminut %d ",
                values[kEnabled], values[kMode], values[kWeekday], values[kDay], values[kHour],
                values[kMinute]);
}

void ReadAutoRestart(const CmdModeInstance& instance) {
  const auto values = Console().auto_restart;
  if (values[kEnabled] == 0) {
    CmdModeOutput(instance, "Automatic restart of corvanix DECT server is disabled \n");
    CmdModeOutput(instance, "Options: \nDaily restart at hh:mm  ");
    CmdModeOutput(instance, "Weekly restart at d weekday at hh:mm  ");
    return CmdModeOutput(instance, "Monthly restart at d day at hh:mm  \n");
  }
  if (values[kEnabled] != 1) {
    CmdModeOutput(instance, "%s", RstLine().c_str());
    CmdModeOutput(instance, "Error in variable in Automatic restart function - disabling the function \n");
    return CmdModeSetAutoRestart(0, values[kDay], values[kHour], values[kMinute], values[kWeekday],
                                 values[kMode]);
  }
  CmdModeOutput(instance, "Automatic restart of corvanix DECT server is enabled \n");
  switch (values[kMode]) {
    case kDaily: return CmdModeOutput(instance, "Each day at %02d:%02d \n", values[kHour], values[kMinute]);
    case kWeekly:
      return CmdModeOutput(instance, "Each week on %ss at %02d:%02d \n", kWeekdays[values[kWeekday] % 7],
                           values[kHour], values[kMinute]);
    case kMonthly:
      return CmdModeOutput(instance, "Each month on day number %d at %02d:%02d \n", values[kDay],
                           values[kHour], values[kMinute]);
    default:
      CmdModeOutput(instance, "%s", RstLine().c_str());
      CmdModeOutput(instance, "Error in setting - setting will be cleaned up\n");
      const auto& d = kAutoRestartDefaults;
      CmdModeSetAutoRestart(d[kEnabled], d[kDay], d[kHour], d[kMinute], d[kWeekday], d[kMode]);
  }
}

// Sends the numbers whose flag is set, 15 entries to an output with the prefix counted as 4.
void PrintRfpList(const CmdModeInstance& instance, const char* prefix, const Octets<kWiredRfpCount>& flags) {
  std::string text = prefix;
  size_t entries = kListPrefixEntries;
  for (size_t rfp = 0; rfp < flags.size(); ++rfp) {
    if (!flags[rfp]) continue;
    text += Format(" %zu,", rfp);
    if (++entries < kListEntriesPerOutput) continue;
    OutputText(instance, text);
    text.clear();
    entries = 0;
  }
  CmdModeOutput(instance, "%s\n", text.c_str());
}

// Blanks and commas between numbers; an A sets the all flag instead. Numbers past the last RFP are ignored.
void ReadRfpList(Scanner& scanner, uint8_t& all, Octets<kWiredRfpCount>& flags) {
  const auto skip = [&] {
    while (scanner.Peek() == ' ' || scanner.Peek() == ',' || scanner.Peek() == '\t') scanner.Skip();
  };
  skip();
  if (scanner.Peek() == 'A' || scanner.Peek() == 'a') {
    all = 1;
    return;
  }
  all = 0;
  while (isdigit(static_cast<unsigned char>(scanner.Peek()))) {
    const long rfp = scanner.NumberOr(0);
    if (rfp >= 0 && static_cast<size_t>(rfp) < flags.size()) flags[static_cast<size_t>(rfp)] = 1;
    skip();
  }
}

void ReadFixedTimeRestart(const CmdModeInstance& instance) {
  const RfpAutoResetB& b = GetRfpAutoResetB();
  if (!b.enabled) {
    CmdModeOutput(instance, "Automatic restart of digital base stations time interval is disabled \n");
    CmdModeOutput(instance, "Options: \nDaily restart at hh.mm  ");
    CmdModeOutput(instance, "Weekly restart at d weekday at hh.mm  ");
    return CmdModeOutput(instance, "Monthly restart at d day at hh.mm  \n");
  }
  CmdModeOutput(instance, "Automatic restart of digital base stations with time interval is enabled ");
  switch (b.period) {
    case kDaily: CmdModeOutput(instance, "Each day at %d:%02d ", b.hour, b.minute); break;
    case kWeekly:
      CmdModeOutput(instance, "Each week on %ss at %02d:%02d ", kWeekdays[b.weekday % 7], b.hour, b.minute);
      break;
    case kMonthly:
      CmdModeOutput(instance, "Each month on day number %d at %02d:%02d ", b.day_of_month, b.hour, b.minute);
      break;
    default: break;
  }
  if (b.all) return CmdModeOutput(instance, "Enabled for all RFPs\n");
  PrintRfpList(instance, "RFP numbers:", b.selected);
}

void ReadIdleTimeRestart(const CmdModeInstance& instance) {
  const RfpAutoResetC& c = GetRfpAutoResetC();
  if (!c.enabled) {
    return CmdModeOutput(instance,
                         "Automatic restart of digital base stations without calls in xx hours is "
                         "disabled \n");
  }
  CmdModeOutput(instance,
                "Automatic restart of digital base stations without calls i %d hours is enabled for: ",
                c.hours.value());
  if (c.all) return CmdModeOutput(instance, " all RFPs\n");
  PrintRfpList(instance, "RFP numbers: ", c.selected);
}

void BackToConfiguration(CmdModeInstance& instance) {
  CmdModeConfigurationMenu(instance);
  instance.state = kConfigurationMenu;
}

}  // namespace

void CmdModeSetAutoRestart(long enabled, long day, long hour, long minute, long weekday, long mode) {
  const auto clamp = [](long value, long high) {
    return static_cast<uint8_t>(std::clamp<long>(value, 0, high));
  };
  std::array<uint8_t, 6> values{};
  values[kEnabled] = enabled > 1 || enabled < 0 ? 0 : static_cast<uint8_t>(enabled);
  values[kDay] = clamp(day, 31);
  if ((day & 0xFF) == 0 || values[kDay] == 0) values[kDay] = 1;
  values[kHour] = clamp(hour, 23);
  values[kMinute] = clamp(minute, 59);
  values[kWeekday] = clamp(weekday, 6);
  values[kMode] = clamp(mode, 3);
  if ((mode & 0xFF) == 0 || values[kMode] == 0) values[kMode] = 3;
  Console().auto_restart = values;
  ConfigSetString(kAutoRestartKey, Format("%d,%d,%d,%d,%d,%d", values[kEnabled], values[kDay], values[kHour],
                                          values[kMinute], values[kWeekday], values[kMode]));
}

void AutoRestart(Line& line) {
  switch (ChoiceOf(line)) {
    case Choice::kRead: return ReadAutoRestart(line.instance);
    case Choice::kOn:
      EntryLines(line.instance);
      line.instance.state = kAutoRestartEntry;
      return;
    case Choice::kOff:
      CmdModeSetAutoRestart(0, 0, 0, 0, 0, 0);
      return CmdModeOutput(line.instance, "Automatic restart of corvanix DECT server is disabled \n");
    case Choice::kOther: return WrongWord(line);
  }
}

void AutoRestartEntryLine(Line& line) {
  const auto& values = Console().auto_restart;
  const bool monthly = !line.text.empty() && toupper(static_cast<unsigned char>(line.text[0])) == 'M';
  if (const auto entry =
          ReadTimeEntry(line, monthly ? values[kDay] : values[kWeekday], values[kHour], values[kMinute])) {
    const long day = entry->mode == kMonthly ? entry->day_or_weekday : values[kDay];
    const long weekday = entry->mode == kWeekly ? entry->day_or_weekday : values[kWeekday];
    CmdModeSetAutoRestart(1, day, entry->hour, entry->minute, weekday, entry->mode);
  }
  BackToConfiguration(line.instance);
}

void FixedTimeRestart(Line& line) {
  RfpAutoResetB& b = GetRfpAutoResetB();
  switch (ChoiceOf(line)) {
    case Choice::kRead: return ReadFixedTimeRestart(line.instance);
    case Choice::kOn:
      EntryLines(line.instance);
      b.enabled = 1;
      b.all = 1;
      b.period = kWeekly;
      b.weekday = 0;
      b.hour = 1;
      b.minute = 1;
      SaveRfpAutoResetConfig();
      line.instance.state = kRfpFixedTimeEntry;
      return;
    case Choice::kOff:
      CmdModeOutput(line.instance, "Automatic restart of digital base stations at fixed time is disabled \n");
      b.enabled = 0;
      b.selected.fill(0);
      SaveRfpAutoResetConfig();
      return;
    case Choice::kOther: return WrongWord(line);
  }
}

void RfpFixedTimeEntryLine(Line& line) {
  RfpAutoResetB& b = GetRfpAutoResetB();
  const bool monthly = !line.text.empty() && toupper(static_cast<unsigned char>(line.text[0])) == 'M';
  const auto entry = ReadTimeEntry(line, monthly ? b.day_of_month : b.weekday, b.hour, b.minute);
  if (!entry) return BackToConfiguration(line.instance);
  b.period = entry->mode;
  if (entry->mode == kMonthly) b.day_of_month = static_cast<uint8_t>(entry->day_or_weekday);
  if (entry->mode == kWeekly) b.weekday = static_cast<uint8_t>(entry->day_or_weekday);
  b.hour = static_cast<uint8_t>(entry->hour);
  b.minute = static_cast<uint8_t>(entry->minute);
  b.enabled = 1;
  SaveRfpAutoResetConfig();
  const CmdModeInstance& instance = line.instance;
  CmdModeOutput(instance, "Mode %d :  %c %d : %d \n", entry->mode, entry->letter, b.hour, b.minute);
  CmdModeOutput(instance, "Type either 'A' for all or rfp numbers separated by ',' \n");
  CmdModeOutput(instance, "Example 1: A\n");
  CmdModeOutput(instance, "Example 2: 12, 13, 15, 18, 17, 18\n");
  line.instance.state = kRfpFixedTimeList;
}

void RfpFixedTimeListLine(Line& line) {
  RfpAutoResetB& b = GetRfpAutoResetB();
  Scanner scanner{line.text};
  ReadRfpList(scanner, b.all, b.selected);
  SaveRfpAutoResetConfig();
  BackToConfiguration(line.instance);
}

void IdleTimeRestart(Line& line) {
  RfpAutoResetC& c = GetRfpAutoResetC();
  const CmdModeInstance& instance = line.instance;
  switch (ChoiceOf(line)) {
    case Choice::kRead: return ReadIdleTimeRestart(instance);
    case Choice::kOn:
      CmdModeOutput(instance, "Type hours of without calls before reseting RFPs\n");
      CmdModeOutput(instance, "then either 'A' for all or rfp numbers separated by ',' \n");
      CmdModeOutput(instance, "Example 1: 72, A\n");
      CmdModeOutput(instance, "Example 2: 72, 12, 13, 15, 18, 17, 18\n");
      c.enabled = 1;
      c.all = 1;
      c.hours = kDefaultIdleHours;
      SaveRfpAutoResetConfig();
      line.instance.state = kRfpIdleTimeEntry;
      return;
    case Choice::kOff:
      CmdModeOutput(instance,
                    "Automatic restart of digital base stations without calls in xx hours is disabled \n");
      c.enabled = 0;
      c.selected.fill(0);
      SaveRfpAutoResetConfig();
      return;
    case Choice::kOther: return WrongWord(line);
  }
}

void RfpIdleTimeEntryLine(Line& line) {
  RfpAutoResetC& c = GetRfpAutoResetC();
  Scanner scanner{line.text};
  const auto hours = static_cast<uint16_t>(scanner.NumberOr(c.hours.value()));
  c.hours = hours;
  ReadRfpList(scanner, c.all, c.selected);
  SetRfpAutoResetCountdowns(hours);
  SaveRfpAutoResetConfig();
  BackToConfiguration(line.instance);
}

}  // namespace console
