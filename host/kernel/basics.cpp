// The log, memory and modules.
#include <malloc.h>
#include <cerrno>
#include <cstring>
#include <map>

#include "host/kernel/internal.h"
#include "host/kernel/kernel.h"
#include "lib/qsf/text.h"

namespace kernel {
namespace {

// The level of a message without a prefix, the same as KERN_WARNING.
constexpr int kDefaultLevel = 4;

std::function<void(int, const std::string&)> log_sink;
// Kept between messages for the sake of KERN_CONT.
int last_level = kDefaultLevel;

struct Module {
  int (*init)() = nullptr;
  void (*exit)() = nullptr;
  bool loaded = false;
};

// The modules announce themselves before main.
std::map<std::string, Module>& Modules() {
  // Built at the first call, so it exists for whichever constructor comes first, whatever the
  // order in which the source files are initialised.
  static std::map<std::string, Module> modules;
  return modules;
}

void Log(std::string text) {
  // "<3>disk" is logged at level 3 as "disk". A text shorter than 3 characters cannot hold a
  // prefix, and the size is tested before the characters are read.
  const bool has_level = text.size() >= 3 && text[0] == '<' && text[2] == '>';
  if (!has_level || text[1] != 'c') last_level = has_level ? text[1] - '0' : kDefaultLevel;
  if (log_sink) log_sink(last_level, has_level ? text.substr(3) : text);
}

std::map<Failing, unsigned> failing;  // the calls to go until the one that fails

}  // namespace

// Counted from 1: with 3, two calls succeed and the third fails. A new count replaces one that is
// still running.
void FailCall(Failing kind, unsigned nth) { failing[kind] = nth; }

bool CallFails(Failing kind) {
  const auto found = failing.find(kind);
  if (found == failing.end() || --found->second > 0) return false;
  // Forgotten once it has struck, so the calls after it succeed again.
  failing.erase(found);
  return true;
}

void SetLog(std::function<void(int, const std::string&)> log) { log_sink = std::move(log); }

int LoadModule(const std::string& name) {
  const auto found = Modules().find(name);
  if (found == Modules().end()) return -ENOENT;
  Module& module = found->second;
  if (module.loaded) return -EEXIST;
  const int result = module.init();
  // A positive result also counts as success and is turned into 0. After a failure the module
  // stays unloaded and can be tried again.
  module.loaded = result >= 0;
  return module.loaded ? 0 : result;
}

int UnloadModule(const std::string& name) {
  const auto found = Modules().find(name);
  if (found == Modules().end() || !found->second.loaded) return -ENOENT;
  // A module that announced no exit function can never be unloaded, and open files hold it in
  // place, since its code would still be called through them.
  if (!found->second.exit || ModuleHasOpenFiles(name)) return -EBUSY;
  found->second.exit();
  found->second.loaded = false;
  return 0;
}

}  // namespace kernel

// The entry is made by whichever of the two comes first, so their order does not matter.
void set_module_init(const char* module, int (*init)()) { kernel::Modules()[module].init = init; }
void set_module_exit(const char* module, void (*exit)()) { kernel::Modules()[module].exit = exit; }

int vprintk(const char* format, va_list arguments) {
  kernel::Log(FormatV(format, arguments));
  return 0;
}

int printk(const char* format, ...) {
  kernel::Log(FORMAT_ARGUMENTS(format));
  return 0;
}

void panic(const char* format, ...) {
  fprintf(stderr, "Kernel panic: %s\n", FORMAT_ARGUMENTS(format).c_str());
  abort();
}

// Returns what was stored, not what the full text needs: with a size of 4, "hello" becomes "hel"
// and the result is 3. A size of 0 leaves early, as size - 1 would wrap.
int scnprintf(char* buffer, size_t size, const char* format, ...) {
  if (size == 0) return 0;
  const size_t length = FORMAT_ARGUMENTS(format).copy(buffer, size - 1);
  buffer[length] = '\0';
  return static_cast<int>(length);
}

ssize_t strscpy(char* to, const char* from, size_t size) {
  const ssize_t length = scnprintf(to, size, "%s", from);
  // The text was cut if the source goes on after the copied part. With a size of 4, "hello" has an
  // 'l' there and gives -E2BIG, while "abc" ends there and gives 3.
  return from[length] == '\0' ? length : -E2BIG;
}

void* kmalloc(size_t size, gfp_t flags) {
  // Comes before the allocation is tried, so a call from a context that must not sleep is caught
  // even when memory is plentiful.
  if (flags == GFP_KERNEL) might_sleep();
  return kernel::CallFails(kernel::Failing::kAllocation) ? nullptr : malloc(size);
}

void* kzalloc(size_t size, gfp_t flags) {
  void* memory = kmalloc(size, flags);
  return memory ? memset(memory, 0, size) : nullptr;
}

void* kmemdup(const void* original, size_t size, gfp_t flags) {
  void* memory = kmalloc(size, flags);
  return memory ? memcpy(memory, original, size) : nullptr;
}
// The records about the block are dropped before it is freed, because malloc may hand out the same
// address again and the usable size can be asked only of a live block.
void kfree(const void* memory) {
  if (!memory) return;
  kernel::ForgetShared(memory, malloc_usable_size(const_cast<void*>(memory)));
  kernel::ForgetStores(memory, malloc_usable_size(const_cast<void*>(memory)));
  free(const_cast<void*>(memory));
}
