// The home of a state record whose parts refer to those of other records.
#pragma once

namespace qsf {

// Such a record is never destroyed: handles in other static records may outlive them at exit.
// Making one is kept out of line, so that finding it costs next to nothing.
template <typename T>
[[gnu::always_inline]] inline T& Immortal() {
  static T* const instance = []() __attribute__((noinline, cold)) { return new T; }
  ();
  return *instance;
}

}  // namespace qsf
