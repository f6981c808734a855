/*
 * Opens a raw pseudo-terminal pair and puts a symbolic link to its far end in place of any file at
 * the path.
 */
#include "tests/support/pseudo_terminal.h"

#include <gtest/gtest.h>
#include <pty.h>

namespace test {

PseudoTerminal::PseudoTerminal(const std::string& path) {
  int near = -1, far = -1;
  termios raw{};
  cfmakeraw(&raw);
  EXPECT_EQ(openpty(&near, &far, nullptr, &raw, nullptr), 0);
  near_.reset(near);
  far_.reset(far);
  unlink(path.c_str());
  EXPECT_EQ(symlink(ttyname(far), path.c_str()), 0) << path;
}

}  // namespace test
