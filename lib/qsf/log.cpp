#include "lib/qsf/log.h"

#include <pthread.h>
#include <sys/socket.h>
#include <unistd.h>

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

// The pid goes into every record, and asking the kernel for it each time costs a system call.
std::atomic<pid_t> own_pid = 0;

pid_t OwnPid() {
  pid_t pid = own_pid.load(std::memory_order_relaxed);
  if (pid == 0) own_pid.store(pid = getpid(), std::memory_order_relaxed);
  return pid;
}

struct Log {
  Log() {
    pthread_atfork(nullptr, nullptr, [] { own_pid = 0; });
  }

  std::atomic<int> console_level = EnvironmentNumber("QSF_CONSOLE_LEVEL", kLogInfo);
  // Connected to the daemon once a record has reached it, so that the kernel need not look its name up
  // for each one.
  const Fd socket = NewUnixDatagramSocket();
  std::atomic<bool> connected = false;
  std::mutex mutex;  // for the observer
  std::function<void(int, std::string_view)> observer;
};

Log& state() { return qsf::Immortal<Log>(); }

// A record that the daemon is not there for, or has no room for, is lost. A daemon that has started again
// is found by its name.
void SendToDaemon(LogRecordHeader::Kind kind, int level, std::string_view text) {
  LogRecordHeader header{.kind = kind, .level = static_cast<uint8_t>(level)};
  header.pid = OwnPid();
  header.time = GetTime().count();
  header.program = QSFProgramName();

  Octets<sizeof(LogRecordHeader) + kMaxLogTextLength> buffer;
  wire::Writer out{buffer};
  out.record(header).chars(text.substr(0, kMaxLogTextLength));
  Log& log = state();
  if (log.connected.load(std::memory_order_relaxed)) {
    if (send(log.socket.get(), out.view().data(), out.size(), MSG_NOSIGNAL) >= 0 || errno == EAGAIN) return;
    log.connected = false;
  }
  if (SendToAbstractSocket(log.socket, kLogSocketName, out.view()))
    log.connected = ConnectSocketTo(log.socket, kLogSocketName);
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
