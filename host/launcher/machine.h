// A further machine on the sandbox's LAN, such as a media card or a second shelf.
#pragma once

#include <string>

#include "host/launcher/program.h"

namespace launcher {

// It has a board file tree, processes and an eth0 of its own, and shares the jumping clock. Dropping the
// handle switches it off.
class Machine {
 public:
  // `address` is a free one of the LAN. Returns when the machine is up, or has failed to come up.
  Machine(const std::string& name, const std::string& address);

  bool up() const { return init_ != 0; }
  const std::string& address() const { return address_; }

  [[nodiscard]] Program Start(const Command& command, StartOptions options = {}) const;

  // Where the caller finds a file of this machine. An absolute link on the way leads back to the caller's
  // tree.
  std::string Path(const std::string& path) const;

 private:
  std::string address_;
  Program sandbox_;
  pid_t init_ = 0;
};

}  // namespace launcher
