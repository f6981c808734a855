#include "lib/qsf/log.h"

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <mutex>

#include "lib/qsf/internal.h"
#include "lib/qsf/log_protocol.h"
#include "lib/qsf/qsf.h"
#include "lib/qsf/system.h"
#include "lib/qsf/text.h"
#include "lib/qsf/unix_socket.h"
#include "lib/wire/writer.h"

namespace {

struct Log {
  std::atomic<int> console_level = EnvironmentNumber("QSF_CONSOLE_LEVEL", kLogInfo);
  const Fd socket = NewUnixDatagramSocket();
  std::mutex mutex;  // for the observer
  std::function<void(int, std::string_view)> observer;
};

Log& state() { return qsf::Immortal<Log>(); }

// A record that the daemon is not there for, or has no room for, is lost.
void SendToDaemon(LogRecordHeader::Kind kind, int level, std::string_view text) {
  LogRecordHeader header{.kind = kind, .level = static_cast<uint8_t>(level)};
  header.pid = getpid();
  header.time = GetTime().count();
  header.program = QSFProgramName();

  Octets<sizeof(LogRecordHeader) + kMaxLogTextLength> buffer;
  wire::Writer out{buffer};
  out.record(header).chars(text.substr(0, kMaxLogTextLength));
  SendToAbstractSocket(state().socket, kLogSocketName, out.view());
}

void WriteToConsole(int level, std::string_view text) {
  const auto now = GetTime();
  fprintf(stderr, "%s.%03d %s <%d> %.*s\n", FormatLocalTime("%H:%M:%S", now).c_str(),
          static_cast<int>(now.count() % 1000), QSFProgramName().c_str(), level,
          static_cast<int>(text.size()), text.data());
}

void Write(int level, std::string_view text) {
  while (text.ends_with('\n')) text.remove_suffix(1);
  if (level <= state().console_level) WriteToConsole(level, text);
  SendToDaemon(LogRecordHeader::kRecord, level, text);
  const std::lock_guard lock{state().mutex};
  if (state().observer) state().observer(level, text);
}

}  // namespace

void LogMessage(int level, const char* format, ...) {
  const int saved_errno = errno;
  va_list arguments;
  va_start(arguments, format);
  const std::string text = FormatV(format, arguments);
  va_end(arguments);
  Write(level, text);
  errno = saved_errno;
}

void LogTriggerDump(const char* format, ...) {
  va_list arguments;
  va_start(arguments, format);
  const std::string text = FormatV(format, arguments);
  va_end(arguments);
  Write(kLogError, text);
  SendToDaemon(LogRecordHeader::kDumpRequest, kLogError, text + " (software " + GetSoftwarePcs() + ")");
}

void QSFSetConsoleLogLevel(int level) { state().console_level = level; }

void QSFSetLogObserver(std::function<void(int, std::string_view)> observer) {
  const std::lock_guard lock{state().mutex};
  state().observer = std::move(observer);
}

void __AssertFail(const char* condition, const char* file, int line) {
  LogMessage(kLogEmergency, "Assertion '%s' failed at %s:%d", condition, file, line);
  abort();
}
