#include "lib/qsf/text.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <iterator>

namespace {

constexpr char kCaseDistance = 'a' - 'A';

char Lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + kCaseDistance) : c; }
char Upper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - kCaseDistance) : c; }

std::string Converted(std::string_view text, char (*convert)(char)) {
  std::string result{text};
  std::transform(result.begin(), result.end(), result.begin(), convert);
  return result;
}

}  // namespace

std::string Format(const char* format, ...) {
  va_list arguments;
  va_start(arguments, format);
  std::string text = FormatV(format, arguments);
  va_end(arguments);
  return text;
}

// A first try that holds a whole SIP message, as the logs of received ones are formatted many times a second.
std::string FormatV(const char* format, va_list arguments) {
  std::array<char, 2048> buffer;
  va_list first_try;
  va_copy(first_try, arguments);
  const size_t length = std::max(vsnprintf(buffer.data(), buffer.size(), format, first_try), 0);
  va_end(first_try);
  if (length < buffer.size()) return {buffer.data(), length};

  std::string text(length, '\0');
  vsnprintf(text.data(), length + 1, format, arguments);
  return text;
}

std::string FormatLocalTime(const char* format, std::chrono::milliseconds time) {
  const time_t seconds = std::chrono::duration_cast<std::chrono::seconds>(time).count();
  tm local{};
  localtime_r(&seconds, &local);
  std::array<char, 128> buffer;
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"  // checked where this function is called
  return {buffer.data(), strftime(buffer.data(), buffer.size(), format, &local)};
#pragma GCC diagnostic pop
}

// Texts are trimmed by the million, mostly of nothing: a plain loop is cheaper than a search of the set for
// each character.
std::string_view Trim(std::string_view text, std::string_view blanks) {
  const auto is_blank = [blanks](char c) { return std::ranges::find(blanks, c) != blanks.end(); };
  size_t first = 0;
  while (first < text.size() && is_blank(text[first])) ++first;
  if (first == text.size()) return text.substr(0, 0);
  size_t last = text.size();
  while (is_blank(text[last - 1])) --last;
  return text.substr(first, last - first);
}

std::vector<std::string_view> Split(std::string_view text, char separator) {
  std::vector<std::string_view> pieces;
  if (text.empty()) return pieces;
  for (size_t end; (end = text.find(separator)) != std::string_view::npos; text.remove_prefix(end + 1)) {
    pieces.push_back(text.substr(0, end));
  }
  pieces.push_back(text);
  return pieces;
}

std::string ToLower(std::string_view text) { return Converted(text, Lower); }

void AppendLower(std::string& to, std::string_view text) {
  std::ranges::transform(text, std::back_inserter(to), Lower);
}

std::string ToUpper(std::string_view text) { return Converted(text, Upper); }

// Names are mostly compared with names of the same case: only characters that differ are folded.
bool EqualsIgnoreCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (a[i] != b[i] && Lower(a[i]) != Lower(b[i])) return false;
  }
  return true;
}

// Every SIP message passes through here several times, so the first character is looked for with memchr,
// in both of its cases, before the rest is compared.
size_t FindIgnoreCase(std::string_view text, std::string_view part) {
  constexpr size_t npos = std::string_view::npos;
  if (part.empty()) return 0;
  if (part.size() > text.size()) return npos;
  const size_t last = text.size() - part.size();  // the last place where the part can start
  const char cases[2] = {Lower(part[0]), Upper(part[0])};
  const auto next_of = [&](char c, size_t from) {
    const void* found = memchr(text.data() + from, c, last + 1 - from);
    return found ? static_cast<size_t>(static_cast<const char*>(found) - text.data()) : npos;
  };
  size_t next[2] = {next_of(cases[0], 0), cases[1] == cases[0] ? npos : next_of(cases[1], 0)};
  const std::string_view rest = part.substr(1);
  while (true) {
    const int which = next[1] < next[0] ? 1 : 0;
    const size_t at = next[which];
    if (at == npos) return npos;
    if (EqualsIgnoreCase(text.substr(at + 1, rest.size()), rest)) return at;
    next[which] = at == last ? npos : next_of(cases[which], at + 1);
  }
}

bool StartsWithIgnoreCase(std::string_view text, std::string_view prefix) {
  return EqualsIgnoreCase(text.substr(0, prefix.size()), prefix);
}

bool Contains(std::string_view text, std::string_view part) {
  return text.find(part) != std::string_view::npos;
}

std::string ReplaceAll(std::string_view text, std::string_view from, std::string_view to) {
  std::string result;
  for (size_t at; !from.empty() && (at = text.find(from)) != std::string_view::npos;) {
    result.append(text.substr(0, at)).append(to);
    text.remove_prefix(at + from.size());
  }
  return result.append(text);
}

long long LeadingNumber(std::string_view text, int base, size_t* used) {
  const std::string copy{text};
  char* end = nullptr;
  const long long number = strtoll(copy.c_str(), &end, base);
  if (used) *used = static_cast<size_t>(end - copy.c_str());
  return number;
}

int EnvironmentNumber(const char* name, int fallback) {
  const char* text = getenv(name);
  return text ? ParseNumber<int>(text).value_or(fallback) : fallback;
}
