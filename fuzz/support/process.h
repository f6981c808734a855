// For targets whose parsers run inside a process: the framework as a product program has it, with the
// console quiet, since what hostile input provokes would bury the fuzzer's own output.
#pragma once

#include "lib/qsf/qsf.h"

namespace fuzz {

inline void InitProcess(std::string_view program_name) {
  static const bool initialised = (QSFInit(program_name), QSFSetConsoleLogLevel(-1), true);
  (void)initialised;
}

// Delivers what the input made the process send, so that nothing piles up from one input to the next.
inline void Settle() {
  while (QSFRunOnce(std::chrono::milliseconds{0})) {
  }
}

}  // namespace fuzz
