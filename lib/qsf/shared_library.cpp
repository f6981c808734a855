#include "lib/qsf/shared_library.h"

#include <dlfcn.h>

#include "lib/qsf/log.h"

// Into the global scope, with its functions bound when first called, and looked up there: as a library
// linked to the program would be, so that a function that the program itself defines comes before the
// library's.
SharedLibrary::SharedLibrary(std::string name)
    : name_{std::move(name)}, handle_{dlopen(name_.c_str(), RTLD_LAZY | RTLD_GLOBAL)} {
  if (!handle_) LogMessage(kLogError, "Cannot load %s: %s", name_.c_str(), dlerror());
}

void* SharedLibrary::Address(const char* symbol) const {
  if (!handle_) return nullptr;
  void* const address = dlsym(RTLD_DEFAULT, symbol);
  if (!address) {
    LogMessage(kLogError, "%s has no %s", name_.c_str(), symbol);
    lacks_ = true;
  }
  return address;
}
