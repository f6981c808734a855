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
  bool tells_user = false;         // what it prints at its start is for the user, such as a first password
};

// In the order of their start.
std::vector<Service> Services();

}  // namespace launcher
