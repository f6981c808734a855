// A library that a program loads when it first needs it rather than at its start. Those that only a feature
// which few systems use calls (with all that they pull in) would otherwise cost every start their loading,
// relocation and set-up.
#pragma once

#include <string>

class SharedLibrary {
 public:
  // Loads it, by its file name as the loader finds it; logs when it cannot.
  explicit SharedLibrary(std::string name);

  explicit operator bool() const { return handle_ != nullptr; }

  // What the library calls `symbol`, as a `T*`: a function of type T, or a variable. Null, and logged, when
  // the library has none or is not loaded.
  template <typename T>
  T* Find(const char* symbol) const {
    return reinterpret_cast<T*>(Address(symbol));
  }

  // Whether it is loaded and had every symbol that it was asked for.
  bool HasAll() const { return handle_ != nullptr && !lacks_; }

 private:
  void* Address(const char* symbol) const;

  std::string name_;
  void* handle_;  // never closed: a library may leave threads, handlers and its global state behind
  mutable bool lacks_ = false;
};
