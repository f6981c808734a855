// The clocks on a PC: the host's, plus offsets that the programs of a sandbox share through mapped files.
// Each program learns of a jump through a named pipe, which reaches across network and pid namespaces.
#include "lib/platform/clock.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/random.h>
#include <sys/stat.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <memory>
#include <string>

#include "host/platform/clock_control.h"
#include "lib/platform/fd.h"

namespace platform {
namespace {

using std::chrono::milliseconds;
using Offset = std::atomic<int64_t>;  // in milliseconds
static_assert(Offset::is_always_lock_free);

// Not in the shared folder: a media card that sets its time leaves the server's alone.
constexpr char kWallOffsetFile[] = "/run/wall-clock-offset";
constexpr std::string_view kPipePrefix = "program-";

std::string InClockFolder(std::string_view name) { return std::string{kClockFolder} + '/' += name; }

bool InSandbox() { return access(kClockFolder, W_OK) == 0; }

// The offset that `path` holds, or one of this program's own where there is no sandbox.
Offset& MapOffset(const std::string& path) {
  const Fd file{InSandbox() ? open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666) : -1};
  const bool shared = file && ftruncate(file.get(), sizeof(Offset)) == 0;
  void* memory = mmap(nullptr, sizeof(Offset), PROT_READ | PROT_WRITE,
                      shared ? MAP_SHARED : MAP_PRIVATE | MAP_ANONYMOUS, shared ? file.get() : -1, 0);
  if (memory == MAP_FAILED) abort();
  return *static_cast<Offset*>(memory);
}

Offset& JumpOffset() {
  static Offset& offset = MapOffset(InClockFolder("offset"));
  return offset;
}

Offset& WallOffset() {
  static Offset& offset = MapOffset(kWallOffsetFile);
  return offset;
}

// The host's monotonic time at which this program's clock was stopped; 0 while it runs.
std::atomic<int64_t> frozen_at = 0;
// The same for the wall clock: the host's time since 1970.
std::atomic<int64_t> wall_frozen_at = 0;

template <typename Clock>
milliseconds HostTime() {
  return std::chrono::duration_cast<milliseconds>(Clock::now().time_since_epoch());
}

template <typename Clock>
milliseconds JumpedTime() {
  return HostTime<Clock>() + milliseconds{JumpOffset().load()};
}

milliseconds JumpedWallTime() {
  const int64_t frozen = wall_frozen_at;
  return frozen != 0 ? milliseconds{frozen + JumpOffset().load()} : JumpedTime<std::chrono::system_clock>();
}

// Opens for reading and writing, so that the pipe never reports its end.
int OpenPipe(const std::string& path) { return open(path.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC); }

int MakePrivatePipe() {
  int ends[2];
  if (pipe2(ends, O_CLOEXEC) != 0) return -1;
  const Fd reader{ends[0]}, writer{ends[1]};
  return OpenPipe("/proc/self/fd/" + std::to_string(reader.get()));
}

// The pipe gets its final name only when it is open: one without a reader counts as left behind.
int MakeNamedPipe() {
  uint64_t unique = 0;
  if (getrandom(&unique, sizeof unique, 0) < 0) return -1;
  const std::string draft = InClockFolder("new-" + std::to_string(unique));
  if (mkfifo(draft.c_str(), 0666) != 0) return -1;
  const int pipe = OpenPipe(draft);
  rename(draft.c_str(), InClockFolder(std::string{kPipePrefix} + std::to_string(unique)).c_str());
  return pipe;
}

// A pipe that is full will wake its reader anyway.
void Wake(int pipe) { [[maybe_unused]] const ssize_t written = write(pipe, "j", 1); }

void WakeProgram(const std::string& path) {
  const Fd probe{open(path.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC)};
  if (probe) {
    // Being a reader too rules out SIGPIPE, should the program end just now.
    Wake(Fd{OpenPipe(path)}.get());
  } else if (errno == ENXIO) {
    unlink(path.c_str());
  }
}

}  // namespace

milliseconds MonotonicNow() {
  const int64_t frozen = frozen_at;
  return frozen != 0 ? milliseconds{frozen + JumpOffset().load()} : JumpedTime<std::chrono::steady_clock>();
}

milliseconds WallNow() { return JumpedWallTime() + milliseconds{WallOffset().load()}; }

bool SetWallClock(milliseconds since_epoch) {
  WallOffset() = (since_epoch - JumpedWallTime()).count();
  return true;
}

int ClockJumpDescriptor() {
  static const int pipe = InSandbox() ? MakeNamedPipe() : MakePrivatePipe();
  return pipe;
}

void AcknowledgeClockJump() {
  char bytes[256];
  while (read(ClockJumpDescriptor(), bytes, sizeof bytes) > 0) {
  }
}

void FreezeMonotonicClock() { frozen_at = HostTime<std::chrono::steady_clock>().count(); }

void FreezeWallClock() { wall_frozen_at = HostTime<std::chrono::system_clock>().count(); }

void ThawWallClock() { wall_frozen_at = 0; }

void JumpClock(milliseconds distance) {
  JumpOffset() += distance.count();
  const std::unique_ptr<DIR, int (*)(DIR*)> folder{opendir(kClockFolder), closedir};
  if (!folder) return Wake(ClockJumpDescriptor());
  while (const dirent* entry = readdir(folder.get())) {
    if (std::string_view{entry->d_name}.starts_with(kPipePrefix)) WakeProgram(InClockFolder(entry->d_name));
  }
}

}  // namespace platform
