// The system calls: what programs can do with the drivers. Those that enter a driver must be made in a task.
// Failures are negative errno values.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>

namespace kernel {

// A node with fixed numbers. Those of class devices come and go by themselves.
void MakeNode(const std::string& path, unsigned major, unsigned minor);

// Dropping it closes it, which enters the driver too.
class File {
 public:
  virtual ~File() = default;

  // `bytes` is the buffer, and is cut to what was read.
  virtual long Read(std::string& bytes) = 0;
  virtual long Write(std::string bytes) = 0;
  virtual long Seek(int64_t position) = 0;
  virtual long Ioctl(uint32_t request, unsigned long value) = 0;
  virtual long IoctlWith(uint32_t request, std::string& record) = 0;

  // The epoll events that hold now. From then on `on_wake` is called whenever they may have changed.
  virtual unsigned Poll() = 0;
  std::function<void()> on_wake;
};

int Open(const std::string& path, int flags, std::unique_ptr<File>& file);

bool AttributeExists(const std::string& path);
long ReadAttribute(const std::string& path, std::string& text);
long WriteAttribute(const std::string& path, std::string bytes);

// The variables of a hot-plug event, with ACTION, DEVPATH, SUBSYSTEM and, for a node, DEVNAME and MINOR.
using Uevent = std::map<std::string, std::string>;

void SetUeventListener(std::function<void(const Uevent&)> listener);

// A "change" event for every device, as "udevadm trigger" asks for.
void TriggerUevents();

}  // namespace kernel
