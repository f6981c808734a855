// A pseudo-terminal in raw mode whose far end stands at a path of the board, such as a serial port or a
// card's node, for the program under test to open. The test talks through the near end.
#pragma once

#include <string>

#include "lib/platform/fd.h"

namespace test {

class PseudoTerminal {
 public:
  explicit PseudoTerminal(const std::string& path);

  int near() const { return near_.get(); }
  int far() const { return far_.get(); }

 private:
  Fd near_;
  Fd far_;
};

}  // namespace test
