// Finds the number to call back in a page's text (a room, a bed, an extension), and may cut it out.
#include <algorithm>

#include "qif/paging/paging.h"

namespace paging {
namespace {

// clang-format off
constexpr size_t kNumberLimit       = 24;
constexpr size_t kRunWithHashLimit  = 23;
constexpr size_t kHashedNumberLimit = 16;
constexpr int    kTraceLevel        = 3;
// clang-format on

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

size_t DigitRun(const std::string& text, size_t start) {
  size_t end = start;
  while (end < text.size() && IsDigit(text[end])) ++end;
  return end - start;
}

std::string RunAt(const std::string& text, size_t start, size_t run) {
  return text.substr(start, std::min(run, kNumberLimit));
}

// The letter that marks a number, in first-digit mode the first character of the text.
char Marker() { return static_cast<char>(Config().position_letter); }

int CommonEnd(std::string& text, std::string& number, size_t start, size_t span) {
  const TapConfig& config = Config();
  if (span == 0) return 1;
  if (config.cbn_add_hash == 1) number = number.substr(0, kHashedNumberLimit) + '#';
  if (start == 0) return 0;
  if (text[start - 1] == Marker()) {
    --start;
    ++span;
  }
  if (!config.remove_cbn_from_text) return 0;
  if (start + span < text.size() && text[start + span] == ' ') ++span;
  if (start > 0 && text[start - 1] == ' ') {
    --start;
    ++span;
  }
  text.erase(start, span);
  return 0;
}

int FirstDigitAtMarker(std::string& text, std::string& number) {
  const size_t run = DigitRun(text, 1);
  number = RunAt(text, 1, run);
  const bool blank_after = 1 + run < text.size() && text[1 + run] == ' ';
  text.erase(0, 1 + run + (blank_after ? 1 : 0));
  if (Recording())
    TapTrace(kTraceLevel, "%s: 'C'+'Z' pos: %d,  cbnlen %d, CBN: '%s', text: '%s' \n", "ExtractCallBackNo", 1,
             static_cast<int>(run), number.c_str(), text.c_str());
  if (Config().cbn_add_hash == 1 && run < kRunWithHashLimit) number += '#';
  return run > 0 ? 0 : 1;
}

int FirstDigit(std::string& text, std::string& number) {
  const TapConfig& config = Config();
  const auto first = std::find_if(text.begin(), text.end(), IsDigit);
  if (first == text.end()) return 1;
  const auto start = static_cast<size_t>(first - text.begin());
  const size_t run = DigitRun(text, start);
  number = RunAt(text, start, run);
  if (Recording())
    TapTrace(kTraceLevel, "%s: 'C' pos: %d,  cbnlen %d, CBN: '%s' \n", "ExtractCallBackNo",
             static_cast<int>(start), static_cast<int>(run), number.c_str());
  size_t span = run;
  const size_t after = start + run;
  if (std::string_view{text}.substr(after).starts_with(config.cbn_segment)) {
    size_t skip = after + config.cbn_segment.size();
    if (skip < text.size() && text[skip] == ':') ++skip;
    const size_t second = DigitRun(text, skip);
    if (second > 0)
      number = (number + config.cbn_segment_replace + text.substr(skip, second)).substr(0, kNumberLimit);
    span = skip + second - start;
    if (Recording())
      TapTrace(kTraceLevel, "%s: 'C' added cbnlen %d, CBN: '%s' \n", "ExtractCallBackNo",
               static_cast<int>(span), number.c_str());
  }
  return CommonEnd(text, number, start, span);
}

int AfterLetter(std::string& text, std::string& number) {
  const size_t letter = text.find(Marker());
  if (letter == std::string::npos) return 1;
  const size_t start = letter + 1;
  const size_t run = DigitRun(text, start);
  number = RunAt(text, start, run);
  if (Recording())
    TapTrace(kTraceLevel, "%s: 'S' pos: %d,  cbnlen %d, CBN: '%s' \n", "ExtractCallBackNo",
             static_cast<int>(start), static_cast<int>(run), number.c_str());
  return CommonEnd(text, number, start, run);
}

int AtPosition(std::string& text, std::string& number) {
  const size_t start = Config().position_letter;
  if (start >= text.size()) return 1;
  const size_t run = DigitRun(text, start);
  number = RunAt(text, start, run);
  if (Recording())
    TapTrace(kTraceLevel, "%s: 'P' pos: %d,  cbnlen %d, CBN: '%s' \n", "ExtractCallBackNo",
             static_cast<int>(start), static_cast<int>(run), number.c_str());
  return CommonEnd(text, number, start, run);
}

}  // namespace

int ExtractCallBackNo(std::string& text, std::string& number) {
  number.clear();
  const TapConfig& config = Config();
  if (!config.extract_cbn) return 1;
  switch (config.cbn_start) {
    case 'C':
      if (!text.empty() && text[0] == Marker()) return FirstDigitAtMarker(text, number);
      return FirstDigit(text, number);
    case 'S': return AfterLetter(text, number);
    case 'P': return AtPosition(text, number);
    default: TapTrace(kTraceLevel, "%s: '%c' \n", "ExtractCallBackNo", config.cbn_start); return 1;
  }
}

}  // namespace paging
