#include "server/sip/basics.h"

#include <array>
#include <cstdio>

#include "lib/qsf/log.h"
#include "lib/qsf/text.h"

namespace sip {

// The source unit and the function are names in the code, so the prefix nearly always fits; one that does
// not is formatted as a whole.
void LogTrace(TracePoint where, const char* format, ...) {
  std::array<char, 256> prefix;
  const int length =
      snprintf(prefix.data(), prefix.size(), "%s:%s:%d: ", where.source, where.function, where.line);
  va_list arguments;
  va_start(arguments, format);
  if (length >= 0 && static_cast<size_t>(length) < prefix.size()) {
    LogMessageV(kLogTrace, {prefix.data(), static_cast<size_t>(length)}, format, arguments);
  } else {
    const std::string text = FormatV(format, arguments);
    LogMessage(kLogTrace, "%s:%s:%d: %s", where.source, where.function, where.line, text.c_str());
  }
  va_end(arguments);
}

}  // namespace sip
