#include "lib/qsf/rtlog.h"

#include <fcntl.h>

#include <atomic>
#include <cstdlib>

#include "lib/platform/fd.h"
#include "lib/qsf/file.h"
#include "lib/qsf/internal.h"
#include "lib/qsf/qsf.h"
#include "lib/qsf/text.h"

namespace {

Fd OpenLogFile() {
  const char* path = getenv("RTLOG_FILE");
  return path ? Fd{open(path, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, kPublicFile)} : Fd{};
}

struct RtLog {
  const int threshold = EnvironmentNumber("RTLOG", kLogWarning);
  const Fd file = OpenLogFile();
  std::atomic<bool> to_qsf = false;
};

RtLog& state() { return qsf::Immortal<RtLog>(); }

}  // namespace

void _rtlog(int level, const char* module, const char* format, ...) {
  if (level > state().threshold) return;
  va_list arguments;
  va_start(arguments, format);
  const std::string text = FormatV(format, arguments);
  va_end(arguments);
  rtlog_message(level, module, text);
}

void rtlog_message(int level, const char* module, std::string_view text) {
  const auto now = GetTime();
  std::string line = Format("%s.%03d %s <%d> [%d] ", FormatLocalTime("%H:%M:%S", now).c_str(),
                            static_cast<int>(now.count() % 1000), module, level, gettid());
  line += text;
  if (!line.ends_with('\n')) line += '\n';

  if (state().file) WriteAll(state().file.get(), wire::AsBytes(line));
  if (level <= state().threshold) WriteAll(STDOUT_FILENO, wire::AsBytes(line));
  if (state().to_qsf) LogMessage(level, "%s: %.*s", module, static_cast<int>(text.size()), text.data());
}

void rtlog_to_qsf(bool on) { state().to_qsf = on; }
