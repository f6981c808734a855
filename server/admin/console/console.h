// The engineering console: a text command interpreter for trained technicians, reached by EMD text lines from
// any number of sources, each with its own menu. Its replies go back to the source as EMD texts.
#pragma once

#include <algorithm>
#include <array>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "lib/qsf/signal.h"
#include "proto/analog_config.h"
#include "proto/emd/message.h"

namespace console {

// The menu that a source is in.
enum State : uint32_t {
  kNewSource = 0,
  kMainMenu = 1,
  kConfigurationMenu = 3,
  kAutoRestartEntry = 4,
  kRfpFixedTimeEntry = 5,
  kRfpFixedTimeList = 6,
  kRfpIdleTimeEntry = 7,
  kDebugMenu = 8,
  kGroupNumberMenu = 9,
  kNvmEditMenu = 10,
  kAnalogMenu = 11,
  kOkniMenu = 12,
  kRebootQuestion = 13,
  kDieQuestion = 14,
};

// The process id, shelf, card type, card number and port of the sender that typed the lines.
using SourceKey = std::array<uint8_t, 5>;

struct CmdModeInstance {
  uint32_t state = kNewSource;
  SourceKey key{};
};

// One input line as a menu sees it.
struct Line {
  const Signal& signal;
  CmdModeInstance& instance;
  std::string text;  // from the first character that is not a blank, up to the NUL

  char Letter() const;  // upper case, or 0
  // What follows the letter: after one blank the next ones are skipped too, up to `blanks` in all.
  // It ends at CR or LF.
  std::string Argument(size_t blanks = 9) const;
  size_t ArgumentStart(size_t blanks = 9) const;
};

// The argument of a command that takes a word (ON, OFF, R): in upper case, without the blanks behind it, so
// that it is compared whole.
std::string WordArgument(const Line& line);

// A cursor over a text, for numbers and words as the menus read them.
class Scanner {
 public:
  explicit Scanner(std::string text) : text_(std::move(text)) {}

  void SkipBlanks();
  // As strtol does: blanks, a sign, digits of the base (16 also takes "0x", 0 chooses by the prefix).
  // Nothing when no digit follows, and then nothing is taken.
  std::optional<long> Number(int base = 10);
  long NumberOr(long fallback, int base = 10) { return Number(base).value_or(fallback); }
  // Blanks, then the characters up to a blank, CR, LF or the end; at most `limit` of them are kept.
  std::string Word(size_t limit);
  char Peek() const { return at_ < text_.size() ? text_[at_] : '\0'; }
  void Skip(size_t count = 1) { at_ = std::min(text_.size(), at_ + count); }
  std::string_view Rest() const { return std::string_view{text_}.substr(at_); }
  size_t position() const { return at_; }
  bool AtEnd() const { return at_ >= text_.size() || text_[at_] == '\r' || text_[at_] == '\n'; }

 private:
  std::string text_;
  size_t at_ = 0;
};

// output.cpp. CmdModeOutput: the only way that text leaves the console.
void CmdModeOutput(const CmdModeInstance& instance, const char* format, ...)
    __attribute__((format(printf, 2, 3)));
void OutputText(const CmdModeInstance& instance, std::string_view text);

// "\nEMD signal:" and the header and payload of an EMD signal, in hexadecimal and as characters.
void CmdModeDumpEmdSignal(const CmdModeInstance& instance, const Signal& emd);

// An EMD request that looks as if the console's source had sent it, so that the answer goes to that source.
struct Injection {
  ProcessId to = APP_EMD_PROCESS_ID;
  SubEvent qsf_sub_event = EMD_CLIENT_REQUEST;
  bool with_origin = true;
  bool printed = true;
};
void InjectEmd(const Line& line, EmdEvent event, EmdSubEvent sub_event, ByteView payload,
               const Injection& how = {});

// menus.cpp: the boxes that the menus are printed in.
struct MenuRow {
  const char* label;
  const char* syntax;
  const char* description;
};

struct MenuBox {
  std::span<const char* const> head;  // "%s" is the model word, "%-19s" the product label
  const char* columns;
  std::array<size_t, 3> widths;
  std::span<const MenuRow> rows;
  const char* closing;
};

void PrintBox(const CmdModeInstance& instance, const MenuBox& box);
// Replaces "%-19s" by the product label and "%s" by the model word.
std::string FillHead(std::string_view pattern);

void CmdModeMainMenu(const CmdModeInstance& instance);
void CmdModeDisclaimer(const CmdModeInstance& instance);
void CmdModeRebootMenu(const CmdModeInstance& instance);
void CmdModeDieMenu(const CmdModeInstance& instance);
void CmdModeConfigurationMenu(const CmdModeInstance& instance);
void CmdModeDebugMenu(const CmdModeInstance& instance);
void CmdModeGroupNumberMenu(const CmdModeInstance& instance);
void CmdModeNvmEditMenu(const CmdModeInstance& instance);
void CmdModeAnalogSubMenu(const CmdModeInstance& instance);
void CmdModeOkniTestMenu(const CmdModeInstance& instance);

inline constexpr const char kStarLine[] =
    "+**************** TRACE MODE COMMAND INTERPRETER *****************************+\n";
inline constexpr const char kClosingLine[] =
    "+*****************************************************************************+\n";
inline constexpr const char kTestReleaseLine[] =
    "+********** This sub menu is only available in some test releases ************+\n";
inline constexpr const char kStandardColumns[] =
    "+-- Command --+-- Syntax --+-- Description -----------------------------------+\n";

// A menu's commands, by their letter in upper case.
struct Command {
  char letter;
  void (*run)(Line& line);
};

// Runs the command of the line's letter, or answers that there is none and prints the menu again.
void RunCommand(Line& line, std::span<const Command> commands, void (*menu)(const CmdModeInstance&));
void WrongCharacter(const CmdModeInstance& instance, void (*menu)(const CmdModeInstance&));

// 'Q' of a sub menu.
void ReturnToMainMenu(CmdModeInstance& instance);
// The Q of a sub-menu that keeps nothing.
void QuitToMainMenu(Line& line);
void Enter(CmdModeInstance& instance, State state, void (*menu)(const CmdModeInstance&),
           bool disclaimer = true);

// process.cpp: what the console keeps for the whole server.
struct ConsoleState {
  std::string product_label = "Empty";
  uint8_t product_kind = 0;
  // enabled, day of month, hour, minute, weekday, mode
  std::array<uint8_t, 6> auto_restart{0, 20, 2, 15, 2, 1};
};
ConsoleState& Console();
const char* ModelWord();
void CmdModeReadCpuCardKind();
// "corvanix DECT server 5400", with the product kind's name.
const char* ProductName();

// The menus of the states.
void MainMenuLine(Line& line);
void RebootQuestionLine(Line& line);
void DieQuestionLine(Line& line);
void ConfigurationLine(Line& line);
void AutoRestartEntryLine(Line& line);
void RfpFixedTimeEntryLine(Line& line);
void RfpFixedTimeListLine(Line& line);
void RfpIdleTimeEntryLine(Line& line);
void DebugLine(Line& line);
void GroupNumberLine(Line& line);
void NvmEditLine(Line& line);
void AnalogLine(Line& line);
void OkniLine(Line& line);

// names.cpp: names for test users, 20 bytes with NULs behind the text.
using GeneratedName = std::array<uint8_t, 20>;
void CmdModeFixUtf8Name(GeneratedName& name);
std::string CmdModePickFirstName(unsigned number);
std::string CmdModePickSurname(unsigned number);
std::string NameText(const GeneratedName& name);

// test_users.cpp
void CmdModeCreateUsers(const Line& line, unsigned count, unsigned start);
void CmdModeDeleteUsers(const Line& line, unsigned start, unsigned count);
void CmdModeShowUser(const Line& line, long user);

// analog_menu.cpp
void CmdModeAnalogCardMenu(const CmdModeInstance& instance, AbLineSettings settings);
void CmdModeSetAnalogParameter(const CmdModeInstance& instance, int number, int16_t value);

// restart_schedules.cpp: clamps the values, keeps them and writes the key.
void CmdModeSetAutoRestart(long enabled, long day, long hour, long minute, long weekday, long mode);
void AutoRestart(Line& line);
void FixedTimeRestart(Line& line);
void IdleTimeRestart(Line& line);

// Commands that the main menu shares with the sub menus' parts.
void CmdModeListUsers(Line& line);
void EnterGroupNumberMenu(Line& line);
void EnterNvmEditMenu(Line& line);
void EnterAnalogMenu(Line& line);
void EnterOkniMenu(Line& line);
void HandsetPartialClear(Line& line);
void CmdModeSendPpStatusReq(Line& line);
void CmdModeSendRetryConfigReq(Line& line);
void CmdModeSendHeartbeatConfigReq(Line& line);
void CmdModeSendHeartbeatRes(Line& line);
void PauseDigitConversion(Line& line);

}  // namespace console
