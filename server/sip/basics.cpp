#include "server/sip/basics.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cstring>

#include "lib/qsf/log.h"
#include "lib/qsf/text.h"

namespace sip {
namespace {

// "source:function:line: ", put together without formatting, as a trace line is written on every step of
// a registration. Empty when it does not fit or a name is missing; the source unit and the function are names
// in the code, so it nearly always does.
std::string_view PrefixOf(const TracePoint& where, std::array<char, 256>& room) {
  if (!where.source || !where.function) return {};
  const size_t source = strlen(where.source);
  const size_t function = strlen(where.function);
  constexpr size_t kLineDigits = 12;  // with a sign
  if (source + function + kLineDigits + 4 > room.size()) return {};
  char* end = std::copy_n(where.source, source, room.data());
  *end++ = ':';
  end = std::copy_n(where.function, function, end);
  *end++ = ':';
  end = std::to_chars(end, room.data() + room.size(), where.line).ptr;
  *end++ = ':';
  *end++ = ' ';
  return {room.data(), static_cast<size_t>(end - room.data())};
}

}  // namespace

void LogTrace(TracePoint where, const char* format, ...) {
  std::array<char, 256> room;
  const std::string_view prefix = PrefixOf(where, room);
  va_list arguments;
  va_start(arguments, format);
  if (!prefix.empty()) {
    LogMessageV(kLogTrace, prefix, format, arguments);
  } else {
    const std::string text = FormatV(format, arguments);
    LogMessage(kLogTrace, "%s:%s:%d: %s", where.source, where.function, where.line, text.c_str());
  }
  va_end(arguments);
}

}  // namespace sip
