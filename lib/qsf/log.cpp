#include "lib/qsf/log.h"

#include <fcntl.h>
#include <pthread.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>

#include "lib/qsf/internal.h"
#include "lib/qsf/log_protocol.h"
#include "lib/qsf/log_ring.h"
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

// How long the daemon may go without a pass while it is meant to be awake before a writer wakes it anyway:
// it may have died, and a wake-up to a daemon that is gone is how a writer learns to offer the next one
// its ring.
constexpr std::chrono::milliseconds kStalledDaemon{10};

// This program's ring and its end of the wake-up socket. Once the daemon has them, records pass without a
// system call; the daemon is woken only when it has marked itself asleep or seems stalled.
struct Ring {
  Ring() = default;
  Ring(const Ring&) = delete;
  ~Ring() { Unmap(); }

  bool Create();
  bool Offer(const Fd& socket);
  void Wake(bool filling);
  void Unmap() {
    if (memory) munmap(memory, qsf::kLogRingMapSize);
    memory = nullptr;
  }

  void* memory = nullptr;
  Fd memory_file;  // until the daemon has it
  Fd daemon_end;   // the same
  Fd wake;
  int64_t woken_at = 0;
  bool offered = false;
  bool broken = false;  // the daemon is gone, or the ring could not be made
};

bool Ring::Create() {
  memory_file.reset(memfd_create("log", MFD_CLOEXEC | MFD_ALLOW_SEALING));
  if (!memory_file || ftruncate(memory_file.get(), qsf::kLogRingMapSize) != 0 ||
      fcntl(memory_file.get(), F_ADD_SEALS, F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_SEAL) != 0)
    return false;
  void* mapped =
      mmap(nullptr, qsf::kLogRingMapSize, PROT_READ | PROT_WRITE, MAP_SHARED, memory_file.get(), 0);
  if (mapped == MAP_FAILED) return false;
  memory = mapped;
  int ends[2];
  if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0, ends) != 0) return false;
  wake.reset(ends[0]);
  daemon_end.reset(ends[1]);
  // So that the first record wakes the daemon.
  qsf::LogRing{memory}.control().asleep = 1;
  return true;
}

bool Ring::Offer(const Fd& socket) {
  LogRecordHeader header{.kind = LogRecordHeader::kRing};
  header.pid = OwnPid();
  header.time = GetTime().count();
  header.program = QSFProgramName();
  iovec piece{&header, sizeof header};
  const int descriptors[2] = {memory_file.get(), daemon_end.get()};
  alignas(cmsghdr) char control[CMSG_SPACE(sizeof descriptors)] = {};
  msghdr message{
      .msg_iov = &piece, .msg_iovlen = 1, .msg_control = control, .msg_controllen = sizeof control};
  cmsghdr* rights = CMSG_FIRSTHDR(&message);
  rights->cmsg_level = SOL_SOCKET;
  rights->cmsg_type = SCM_RIGHTS;
  rights->cmsg_len = CMSG_LEN(sizeof descriptors);
  std::memcpy(CMSG_DATA(rights), descriptors, sizeof descriptors);
  if (sendmsg(socket.get(), &message, MSG_NOSIGNAL) < 0) return false;
  memory_file.reset();
  daemon_end.reset();
  offered = true;
  return true;
}

// `filling` when the record has just taken the ring past half full: a burst between two passes of the
// daemon would fill it.
void Ring::Wake(bool filling) {
  qsf::LogRingControl& control = qsf::LogRing{memory}.control();
  const int64_t now = qsf::LogRingClock();
  const int64_t stalled = std::chrono::nanoseconds{kStalledDaemon}.count();
  const bool asleep = control.asleep.load(std::memory_order_seq_cst) != 0 && control.asleep.exchange(0) != 0;
  if (!asleep && !filling &&
      (now - control.passed_at.load(std::memory_order_relaxed) < stalled || now - woken_at < stalled))
    return;
  woken_at = now;
  const char nudge = 0;
  if (send(wake.get(), &nudge, 1, MSG_DONTWAIT | MSG_NOSIGNAL) < 0 && errno != EAGAIN) broken = true;
}

struct Log {
  Log() {
    // A child makes a ring of its own, and leaves its parent's to the parent.
    pthread_atfork([] { state().ring_mutex.lock(); }, [] { state().ring_mutex.unlock(); },
                   [] {
                     own_pid = 0;
                     state().ring.reset();
                     state().ring_mutex.unlock();
                   });
  }
  static Log& state() { return qsf::Immortal<Log>(); }

  std::atomic<int> console_level = EnvironmentNumber("QSF_CONSOLE_LEVEL", kLogInfo);
  // Connected to the daemon once a record has reached it, so that the kernel need not look its name up
  // for each one.
  const Fd socket = NewUnixDatagramSocket();
  std::atomic<bool> connected = false;
  std::mutex ring_mutex;
  std::unique_ptr<Ring> ring;
  std::mutex mutex;  // for the observer
  std::function<void(int, std::string_view)> observer;
  std::atomic<bool> observed = false;  // so that a record need not take the mutex while there is none
};

Log& state() { return Log::state(); }

// The socket may still be connected to a daemon that has gone, so a refusal is tried once more by name.
bool OfferRing(Log& log, Ring& ring) {
  for (int attempt = 0; attempt < 2; ++attempt) {
    if (!log.connected.load(std::memory_order_relaxed))
      log.connected = ConnectSocketTo(log.socket, kLogSocketName);
    if (!log.connected) return false;
    if (ring.Offer(log.socket)) return true;
    log.connected = false;
  }
  return false;
}

// A record that the daemon is not there for, or has no room for, is lost. A daemon that has started again
// is found by its name and offered a new ring.
void SendToDaemon(LogRecordHeader::Kind kind, int level, std::string_view text) {
  LogRecordHeader header{.kind = kind, .level = static_cast<uint8_t>(level)};
  header.pid = OwnPid();
  header.time = GetTime().count();
  header.program = QSFProgramName();
  text = text.substr(0, kMaxLogTextLength);

  Log& log = state();
  std::unique_lock lock{log.ring_mutex};
  // A wake-up that finds the daemon gone has left the record in its ring, so it goes to the next daemon.
  for (int attempt = 0; attempt < 2; ++attempt) {
    if (log.ring && log.ring->broken && log.ring->offered) log.ring.reset();
    if (!log.ring) {
      log.ring = std::make_unique<Ring>();
      if (!log.ring->Create()) log.ring->broken = true;
    }
    Ring& ring = *log.ring;
    if (ring.broken) break;
    if (!ring.offered && !OfferRing(log, ring)) return;
    const qsf::LogRing shared{ring.memory};
    const bool below_half = shared.Filled() < qsf::kLogRingSize / 2;
    shared.Put(wire::BytesOf(header), wire::AsBytes(text));
    ring.Wake(below_half && shared.Filled() >= qsf::kLogRingSize / 2);
    if (!ring.broken) return;
    log.connected = false;
  }
  if (!log.ring->broken || log.ring->offered) return;
  lock.unlock();

  // Without shared memory, as a datagram.
  Octets<sizeof(LogRecordHeader) + kMaxLogTextLength> buffer;
  wire::Writer out{buffer};
  out.record(header).chars(text);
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
  if (!state().observed.load()) return;
  const std::lock_guard lock{state().mutex};
  if (state().observer) state().observer(level, text);
}

// Room for the longest text that a record carries and the NUL that formatting adds.
using RecordRoom = std::array<char, kMaxLogTextLength + 1>;

// The prefix and the formatted arguments, formatted once into `room`. A text longer than a record carries
// is formatted again whole into `whole`: the console and the observer show all of it.
std::string_view FormatRecord(RecordRoom& room, std::string& whole, std::string_view prefix, bool up_to_nul,
                              const char* format, va_list arguments) {
  const int saved_errno = errno;  // for a "%m" in the second try
  int length = -1;
  if (prefix.size() < room.size()) {
    std::copy(prefix.begin(), prefix.end(), room.data());
    va_list first_try;
    va_copy(first_try, arguments);
    length = vsnprintf(room.data() + prefix.size(), room.size() - prefix.size(), format, first_try);
    va_end(first_try);
  }
  std::string_view text;
  if (length >= 0 && prefix.size() + static_cast<size_t>(length) < room.size()) {
    text = {room.data(), prefix.size() + static_cast<size_t>(length)};
  } else if (length < 0 && prefix.size() < room.size()) {
    text = {room.data(), prefix.size()};  // a format that fails gives nothing
  } else {
    errno = saved_errno;
    whole.assign(prefix).append(FormatV(format, arguments));
    text = whole;
  }
  if (!up_to_nul) return text;
  const std::string_view formatted = text.substr(prefix.size());
  return text.substr(0, prefix.size() + formatted.substr(0, formatted.find('\0')).size());
}

void WriteFormatted(int level, std::string_view prefix, bool up_to_nul, const char* format,
                    va_list arguments) {
  const int saved_errno = errno;
  RecordRoom room;
  std::string whole;
  Write(level, FormatRecord(room, whole, prefix, up_to_nul, format, arguments));
  errno = saved_errno;
}

}  // namespace

void LogMessage(int level, const char* format, ...) {
  va_list arguments;
  va_start(arguments, format);
  WriteFormatted(level, {}, false, format, arguments);
  va_end(arguments);
}

void LogMessageV(int level, std::string_view prefix, const char* format, va_list arguments) {
  WriteFormatted(level, prefix, true, format, arguments);
}

void LogText(int level, std::initializer_list<std::string_view> pieces) {
  const int saved_errno = errno;
  size_t length = 0;
  for (const std::string_view piece : pieces) length += piece.size();
  RecordRoom room;
  std::string whole;  // for a text longer than a record carries: the console and the observer show it all
  if (length > kMaxLogTextLength) whole.reserve(length);
  char* end = room.data();
  for (const std::string_view piece : pieces) {
    if (length > kMaxLogTextLength) {
      whole.append(piece);
    } else if (!piece.empty()) {
      end = std::copy(piece.begin(), piece.end(), end);
    }
  }
  Write(level, length > kMaxLogTextLength ? std::string_view{whole} : std::string_view{room.data(), length});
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
  state().observed = static_cast<bool>(observer);
  state().observer = std::move(observer);
}

void __AssertFail(const char* condition, const char* file, int line) {
  LogMessage(kLogEmergency, "Assertion '%s' failed at %s:%d", condition, file, line);
  abort();
}
