// Device nodes on the board: the plain system calls.
#include "lib/platform/device.h"

#include <sys/ioctl.h>

#include "lib/platform/fd.h"

namespace platform {

// Passes each call to the system call on the owned descriptor. A closed device has no State, so
// descriptor() gives -1 and the calls fail with EBADF.
struct Device::State {
  Fd node;
};

// Defaulted here because unique_ptr can delete State only where it is complete.
Device::Device() = default;
Device::Device(Device&&) noexcept = default;
Device& Device::operator=(Device&&) noexcept = default;
Device::~Device() = default;

Device Device::Open(const std::string& path, int flags) {
  Device device;
  // State exists only after a successful open, which is what operator bool tests.
  if (Fd node{open(path.c_str(), flags | O_CLOEXEC)})
    device.state_ = std::make_unique<State>(std::move(node));
  return device;
}

int Device::descriptor() const { return state_ ? state_->node.get() : -1; }

ssize_t Device::Read(std::span<uint8_t> buffer) { return read(descriptor(), buffer.data(), buffer.size()); }

ssize_t Device::Write(std::span<const uint8_t> bytes) {
  return write(descriptor(), bytes.data(), bytes.size());
}

int Device::Ioctl(uint32_t request, unsigned long value) { return ioctl(descriptor(), request, value); }

int Device::IoctlWithBytes(uint32_t request, std::span<uint8_t> record) {
  return ioctl(descriptor(), request, record.data());
}

}  // namespace platform
