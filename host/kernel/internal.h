// What the layer's own files share.
#pragma once

#include <functional>
#include <span>
#include <string>

#include "host/kernel/api/devices.h"
#include "host/kernel/api/tasks.h"
#include "host/kernel/kernel.h"

namespace kernel {

bool CallFails(Failing kind);  // counts the call

// Tasks
bool RunReadyTasks();                                      // one turn each; false when none was ready
void RunAtomically(const std::function<void()>& handler);  // an interrupt or a timer
const void* Context();                                     // the running task; null in a handler
std::span<const void* const> LocksHeld();                  // by the running context
bool LockedOrMasked();  // a spinlock held or interrupts masked, beyond what a running handler has
void CheckQueue(const wait_queue_head_t* queue);
void ForgetShared(const void* start, size_t size);  // it was freed

// What the running task's stores to memory have not yet released to other CPUs.
void RecordStore(const void* to, size_t size);
void ForgetStores(const void* start, size_t size);  // it was freed
void StoresOutliveTask(const void* task);           // which has ended and released nothing

// For as long as it lives, `buffer` is the running task's user memory.
class UserMemory {
 public:
  explicit UserMemory(std::span<char> buffer);
  ~UserMemory();
  static bool Holds(const void* address, size_t size);
};

// Hardware
bool ServeInterrupts();      // each pending one once; false when there was none
void DeliverPostedWrites();  // of the accessors without barriers, in their order
void RemoveClocks();
void RemoveDeviceTree();

// Files
void WakePollers(wait_queue_head_t* queue);
bool ModuleHasOpenFiles(const std::string& module);
void RemoveNode(const std::string& path);

struct Attribute {
  umode_t mode;
  std::function<long(std::string& text)> read;
  std::function<long(std::span<char> bytes, size_t offset)> write;  // a page at most; how much it took
};

int AddAttribute(const std::string& path, Attribute attribute);
void RemoveAttribute(const std::string& path);
void RemoveAttributesBelow(const std::string& folder);

// The driver model
std::string FolderOf(const device* dev);
std::string FolderOf(const bus_type* bus);
std::string FolderOf(const device_driver* driver);

}  // namespace kernel

// The text of a variadic function's format and arguments.
#define FORMAT_ARGUMENTS(format)                   \
  ({                                               \
    va_list arguments;                             \
    va_start(arguments, format);                   \
    std::string text = FormatV(format, arguments); \
    va_end(arguments);                             \
    std::move(text);                               \
  })
