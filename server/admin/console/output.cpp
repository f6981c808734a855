// What leaves the console: its texts, the requests that it makes for its sources, and the reading of lines.
#include <cctype>
#include <cstdarg>
#include <cstdlib>

#include "lib/qsf/text.h"
#include "server/admin/console/console.h"

namespace console {
namespace {

constexpr EmdSubEvent kConsoleText = 0x20;
constexpr size_t kFormatBuffer = 5000;
constexpr size_t kPieceLimit = 960;
constexpr size_t kSecondPieceLimit = 920;
constexpr char kBreakMarker[] = "..<break, string was to long>..";
constexpr size_t kDumpBytesPerLine = 16;

void SendPiece(const CmdModeInstance& instance, std::string_view piece) {
  Signal signal = NewEmdSignal(CommandmodeEvent, kConsoleText, wire::Writer{}.text(piece).view());
  SignalHeader& header = signal.header();
  header.OrgSrcProcessId = instance.key[0];
  header.OrgSrcShelfNo = instance.key[1];
  header.OrgSrcCardType = instance.key[2];
  header.OrgSrcCardNo = instance.key[3];
  header.OrgSrcPortNumber = instance.key[4];
  SendSignal(std::move(signal), APP_EMD_PROCESS_ID, APP_EMD_PRIMITIVE, EMD_FROM_CMD_MODE);
}

}  // namespace

void OutputText(const CmdModeInstance& instance, std::string_view text) {
  text = text.substr(0, kFormatBuffer - 1);
  if (text.size() <= kPieceLimit) return SendPiece(instance, text);
  SendPiece(instance, text.substr(0, kPieceLimit));
  std::string second = kBreakMarker;
  second += text.substr(kPieceLimit, kSecondPieceLimit - second.size());
  SendPiece(instance, second);
}

void CmdModeOutput(const CmdModeInstance& instance, const char* format, ...) {
  va_list arguments;
  va_start(arguments, format);
  const std::string text = FormatV(format, arguments);
  va_end(arguments);
  OutputText(instance, text);
}

void CmdModeDumpEmdSignal(const CmdModeInstance& instance, const Signal& emd) {
  CmdModeOutput(instance, "\nEMD signal:\n");
  const ByteView message = emd.payload();
  for (size_t start = 0; start < message.size(); start += kDumpBytesPerLine) {
    std::string hex;
    std::string chars;
    for (size_t i = start; i < std::min(message.size(), start + kDumpBytesPerLine); ++i) {
      const uint8_t byte = message[i];
      hex += Format("%02X ", byte);
      chars += byte >= '0' && byte <= 'z' ? static_cast<char>(byte) : '.';
      if (i - start == 7) {
        hex += ' ';
        chars += ' ';
      }
    }
    CmdModeOutput(instance, "%-50s   %s \n", hex.c_str(), chars.c_str());
  }
}

void InjectEmd(const Line& line, EmdEvent event, EmdSubEvent sub_event, ByteView payload,
               const Injection& how) {
  Signal request = NewEmdSignal(event, sub_event, payload);
  if (how.with_origin) CopyEmdHeader(request, line.signal);
  if (how.printed) CmdModeDumpEmdSignal(line.instance, request);
  SendSignal(std::move(request), how.to, APP_EMD_PRIMITIVE, how.qsf_sub_event);
}

char Line::Letter() const {
  return text.empty() ? '\0' : static_cast<char>(toupper(static_cast<unsigned char>(text[0])));
}

size_t Line::ArgumentStart(size_t blanks) const {
  size_t at = std::min<size_t>(1, text.size());
  if (at < text.size() && text[at] == ' ') {
    for (size_t skipped = 0; skipped < blanks && at < text.size() && text[at] == ' '; ++skipped) ++at;
  }
  return at;
}

std::string Line::Argument(size_t blanks) const {
  std::string argument = text.substr(ArgumentStart(blanks));
  return argument.substr(0, argument.find_first_of("\r\n"));
}

std::string WordArgument(const Line& line) {
  std::string word = ToUpper(line.Argument());
  word.erase(word.find_last_not_of(" \t") + 1);
  return word;
}

void Scanner::SkipBlanks() {
  while (at_ < text_.size() && (text_[at_] == ' ' || text_[at_] == '\t')) ++at_;
}

std::optional<long> Scanner::Number(int base) {
  const char* start = text_.c_str() + at_;
  char* end = nullptr;
  const long number = strtol(start, &end, base);
  if (end == start) return std::nullopt;
  at_ += static_cast<size_t>(end - start);
  return number;
}

std::string Scanner::Word(size_t limit) {
  SkipBlanks();
  std::string word;
  for (; at_ < text_.size() && text_[at_] != ' ' && text_[at_] != '\t' && text_[at_] != '\r' &&
         text_[at_] != '\n';
       ++at_) {
    if (word.size() < limit) word.push_back(text_[at_]);
  }
  return word;
}

void WrongCharacter(const CmdModeInstance& instance, void (*menu)(const CmdModeInstance&)) {
  CmdModeOutput(instance, "Wrong character written!! Try again!\n");
  menu(instance);
}

void RunCommand(Line& line, std::span<const Command> commands, void (*menu)(const CmdModeInstance&)) {
  const char letter = line.Letter();
  for (const Command& command : commands) {
    if (command.letter == letter) return command.run(line);
  }
  WrongCharacter(line.instance, menu);
}

void Enter(CmdModeInstance& instance, State state, void (*menu)(const CmdModeInstance&), bool disclaimer) {
  instance.state = state;
  menu(instance);
  if (disclaimer) CmdModeDisclaimer(instance);
}

void ReturnToMainMenu(CmdModeInstance& instance) {
  CmdModeDisclaimer(instance);
  CmdModeMainMenu(instance);
  instance.state = kMainMenu;
}

void QuitToMainMenu(Line& line) { ReturnToMainMenu(line.instance); }

}  // namespace console
