// The programs that make up a running system.
#pragma once

#include <functional>
#include <vector>

#include "host/launcher/program.h"

namespace launcher {

struct Service {
  const char* name;  // as the user is told
  Command command;
  std::function<bool()> is_ready;  // the next service starts only then
};

// In the order of their start.
std::vector<Service> Services();

}  // namespace launcher
