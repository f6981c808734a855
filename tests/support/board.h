// The simulated board as a program, for tests of what reaches the drivers through lib/platform. The test's
// target needs add_dependencies(<name>_test board). "board --help" lists the options and the commands.
//
//   SimulatedBoard board{{"--card", "3=blank"}};
//   board.Operate("pin 8 1");
//   EXPECT_EQ(board.Number("tsi 27"), 75);
#pragma once

#include <string>

#include "tests/support/sandbox.h"

namespace test {

// Where the other end of /dev/ttyS1 is while a board runs.
inline constexpr char kSerialFarEnd[] = "/var/board/serial";

class SimulatedBoard {
 public:
  // Both return when the drivers are loaded.
  explicit SimulatedBoard(const Command& options = {});
  SimulatedBoard(const Machine& machine, const Command& options);

  // Unloads the drivers; the test fails unless that ends well.
  ~SimulatedBoard();

  // The command's output. The test fails when it is refused.
  std::string Operate(const std::string& command) const;
  int Number(const std::string& command) const;

  // Whether a driver serves this file of /sys or /proc just now.
  bool HasAttribute(const std::string& path) const;

  // What the drivers have logged.
  std::string Log() const { return program_.Output(); }
  pid_t pid() const { return program_.pid(); }

 private:
  SimulatedBoard(Program program, std::string socket);

  Program program_;
  std::string socket_;
};

}  // namespace test
