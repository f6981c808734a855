// An open device node of one of the system's drivers. Calls behave as the system calls of the same name:
// -1 with errno on failure, and they block unless the node was opened with O_NONBLOCK.
#pragma once

#include <fcntl.h>
#include <sys/types.h>

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <type_traits>

namespace platform {

class Device {
 public:
  // `flags` are those of open(2); close-on-exec is implied. A failure gives a closed device and sets errno.
  static Device Open(const std::string& path, int flags);

  Device();
  Device(Device&&) noexcept;
  Device& operator=(Device&&) noexcept;
  ~Device();

  explicit operator bool() const { return state_ != nullptr; }
  void Close() { *this = Device{}; }

  // For poll and epoll only, level- or edge-triggered: never read, write or close it. -1 when closed.
  int descriptor() const;

  ssize_t Read(std::span<uint8_t> buffer);
  ssize_t Write(std::span<const uint8_t> bytes);

  // A request without argument, or whose argument is a number.
  int Ioctl(uint32_t request, unsigned long value = 0);

  // A request whose argument points to a record, which the driver may read and change.
  template <typename Record>
  int IoctlWith(uint32_t request, Record& record) {
    static_assert(std::is_trivially_copyable_v<Record> && !std::is_pointer_v<Record>);
    return IoctlWithBytes(request, {reinterpret_cast<uint8_t*>(&record), sizeof record});
  }

  template <typename Record>
  ssize_t WriteRecord(const Record& record) {
    static_assert(std::is_trivially_copyable_v<Record> && !std::is_pointer_v<Record>);
    return Write({reinterpret_cast<const uint8_t*>(&record), sizeof record});
  }

 private:
  struct State;

  int IoctlWithBytes(uint32_t request, std::span<uint8_t> record);

  std::unique_ptr<State> state_;
};

}  // namespace platform
