/*
 * Runs the "board" program, on its own or inside a given Machine, and talks to it over a socket,
 * with one CallOnce for each request. The public constructors both lead to the private one, which
 * waits until the socket accepts a connection, so requests can follow at once.
 */
#include "tests/support/board.h"

#include <gtest/gtest.h>

#include "host/platform/board_link.h"

namespace test {
namespace {

Command BoardCommand(Command options) {
  options.insert(options.begin(), "board");
  return options;
}

}  // namespace

SimulatedBoard::SimulatedBoard(const Command& options)
    : SimulatedBoard(Program{BoardCommand(options)}, board_link::kSocket) {}

SimulatedBoard::SimulatedBoard(const Machine& machine, const Command& options)
    : SimulatedBoard(machine.Start(BoardCommand(options)), machine.Path(board_link::kSocket)) {}

SimulatedBoard::SimulatedBoard(Program program, std::string socket)
    : program_(std::move(program)), socket_(std::move(socket)) {
  // An early exit of the program ends the wait too; the second Running() then turns that exit into
  // a test failure.
  EXPECT_TRUE(WaitUntil([this] { return !program_.Running() || board_link::Connect(socket_); }) &&
              program_.Running())
      << "the board did not come up";
}

SimulatedBoard::~SimulatedBoard() {
  // The request to go off must precede Wait, which expects the program to end with status 0.
  board_link::CallOnce({.kind = board_link::Kind::kOperateHardware, .data = "off"}, socket_);
  EXPECT_EQ(program_.Wait(), 0);
}

std::string SimulatedBoard::Operate(const std::string& command) const {
  const board_link::Message answer =
      board_link::CallOnce({.kind = board_link::Kind::kOperateHardware, .data = command}, socket_);
  EXPECT_EQ(answer.value, 0) << "board " << command;
  return answer.data;
}

// Unlike in Operate, a nonzero answer is a plain "no" here and does not fail the test.
bool SimulatedBoard::HasAttribute(const std::string& path) const {
  return board_link::CallOnce({.kind = board_link::Kind::kFindAttribute, .data = path}, socket_).value == 0;
}

int SimulatedBoard::Number(const std::string& command) const { return atoi(Operate(command).c_str()); }

}  // namespace test
