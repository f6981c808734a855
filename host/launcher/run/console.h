// The engineering console at the prompt of scripts/run: each line after "console" goes to the server as one
// console line through the EMD service's port, and the console's texts are shown as they come.
#pragma once

#include <string>
#include <string_view>

#include "lib/platform/fd.h"

namespace launcher {

class ConsoleLink {
 public:
  // False when the EMD service cannot be reached.
  bool Send(std::string_view line);

  // The texts that have come since the last call.
  std::string Take();

 private:
  Fd stream_;
  std::string received_;
};

}  // namespace launcher
