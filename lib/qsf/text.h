// Everyday operations on texts. Letter case is that of ASCII, whatever the locale.
#pragma once

#include <charconv>
#include <chrono>
#include <cstdarg>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

std::string Format(const char* format, ...) __attribute__((format(printf, 1, 2)));
std::string FormatV(const char* format, va_list arguments) __attribute__((format(printf, 1, 0)));

// A time since 1970 as local time, in a strftime format.
std::string FormatLocalTime(const char* format, std::chrono::milliseconds time)
    __attribute__((format(strftime, 1, 0)));

std::string_view Trim(std::string_view text, std::string_view blanks = " \t\r\n");

// Every piece between separators, empty ones too. An empty text has no pieces.
std::vector<std::string_view> Split(std::string_view text, char separator);

std::string ToLower(std::string_view text);
void AppendLower(std::string& to, std::string_view text);
std::string ToUpper(std::string_view text);
bool EqualsIgnoreCase(std::string_view a, std::string_view b);
bool StartsWithIgnoreCase(std::string_view text, std::string_view prefix);
// Where `part` first stands in `text`, in any case; npos when it does not.
size_t FindIgnoreCase(std::string_view text, std::string_view part);
bool Contains(std::string_view text, std::string_view part);
std::string ReplaceAll(std::string_view text, std::string_view from, std::string_view to);

// The whole text as a number that fits T.
template <typename T>
std::optional<T> ParseNumber(std::string_view text, int base = 10) {
  T value{};
  const char* const end = text.data() + text.size();
  const auto [stop, error] = std::from_chars(text.data(), end, value, base);
  if (error != std::errc{} || stop != end) return std::nullopt;
  return value;
}

// The number at the start of the text, as strtoll reads it: 0 when there is none. Base 0 goes by the prefix.
// `used`, when given, gets the number of characters read (blanks before the number too): 0 for none.
long long LeadingNumber(std::string_view text, int base = 10, size_t* used = nullptr);

// The environment variable as a number, or `fallback` when it is not set or is no number.
int EnvironmentNumber(const char* name, int fallback);
