// Device nodes on a PC: calls to the drivers in the simulated board. A path that no board serves is opened as
// a file of the sandbox, such as a terminal or a pipe, and knows no ioctl.
#include "lib/platform/device.h"

#include <algorithm>
#include <cerrno>
#include <mutex>

#include "host/platform/board_link.h"

namespace platform {

using board_link::Kind;
using board_link::Message;

struct Device::State {
  ~State() {
    // Waiting for the answer lets the driver's release finish first, as close(2) does.
    if (link && getpid() == opener) Call({.kind = Kind::kClose});
  }

  Message Call(const Message& request) {
    const std::lock_guard lock{one_call};
    return board_link::Call(link.get(), request);
  }

  // The answer's data goes to `output`.
  int64_t Perform(const Message& request, std::span<uint8_t> output = {}) {
    const Message answer = link ? Call(request) : Message{.value = -ENOTTY};
    std::copy_n(answer.data.begin(), std::min(answer.data.size(), output.size()), output.begin());
    return board_link::ResultOf(answer);
  }

  Fd link;      // closed for a file of the sandbox
  Fd pollable;  // follows the driver's poll state, or is that file
  pid_t opener = getpid();
  std::mutex one_call;
};

namespace {

std::string AsData(std::span<const uint8_t> bytes) {
  return {reinterpret_cast<const char*>(bytes.data()), std::min(bytes.size(), board_link::kMaxData)};
}

int NotOpen() {
  errno = EBADF;
  return -1;
}

}  // namespace

Device::Device() = default;
Device::Device(Device&&) noexcept = default;
Device& Device::operator=(Device&&) noexcept = default;
Device::~Device() = default;

Device Device::Open(const std::string& path, int flags) {
  Fd link = board_link::Connect();
  Fd pollable;
  Message answer{.value = -ENOENT};
  if (link)
    answer = board_link::Call(link.get(), {.kind = Kind::kOpen, .value = flags, .data = path}, &pollable);
  if (answer.value < 0) link.reset();
  if (board_link::ResultOf(answer) < 0 && errno == ENOENT)
    pollable.reset(open(path.c_str(), flags | O_CLOEXEC));

  Device device;
  if (pollable)
    device.state_.reset(
        new State{std::move(link), std::move(pollable)});  // an aggregate: clang 14 has no make_unique for it
  return device;
}

int Device::descriptor() const { return state_ ? state_->pollable.get() : -1; }

ssize_t Device::Read(std::span<uint8_t> buffer) {
  if (!state_ || !state_->link) return read(descriptor(), buffer.data(), buffer.size());
  return state_->Perform({.kind = Kind::kRead, .value = std::ssize(buffer)}, buffer);
}

ssize_t Device::Write(std::span<const uint8_t> bytes) {
  if (!state_ || !state_->link) return write(descriptor(), bytes.data(), bytes.size());
  return state_->Perform({.kind = Kind::kWrite, .data = AsData(bytes)});
}

int Device::Ioctl(uint32_t request, unsigned long value) {
  if (!state_) return NotOpen();
  return static_cast<int>(
      state_->Perform({.kind = Kind::kIoctlValue, .request = request, .value = static_cast<int64_t>(value)}));
}

int Device::IoctlWithBytes(uint32_t request, std::span<uint8_t> record) {
  if (!state_) return NotOpen();
  return static_cast<int>(
      state_->Perform({.kind = Kind::kIoctlRecord, .request = request, .data = AsData(record)}, record));
}

}  // namespace platform
