#include "server/sip/basics.h"

#include "lib/qsf/log.h"
#include "lib/qsf/text.h"

namespace sip {

void LogTrace(TracePoint where, const char* format, ...) {
  va_list arguments;
  va_start(arguments, format);
  const std::string text = FormatV(format, arguments);
  va_end(arguments);
  LogMessage(kLogTrace, "%s:%s:%d: %s", where.source, where.function, where.line, text.c_str());
}

}  // namespace sip
