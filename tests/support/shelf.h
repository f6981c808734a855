// A whole shelf of real programs: the log and configuration daemons, the EMD service, the simulated board,
// and qgap with all the interface processes that it starts. The test's target needs
// add_dependencies(<name>_test programs).
//
//   Shelf shelf{{.board = {"--card", "3=blank"}, .keys = {{"sip.port", "5070"}}}};
//   ASSERT_TRUE(shelf.FinishStartUp());
//   EmdConnection emd;
//
// Each further shelf of a chain is on a Machine: {.board = {"--shelf", "2/3"}, .machine = &machine}.
#pragma once

#include <optional>

#include "tests/support/board.h"

namespace test {

// Moves the clock of the whole sandbox on in steps, and lets the programs work after each, until the
// condition holds. It suits what is reached through a row of timers. False when it still fails after `limit`
// and then after kPatience of real time.
[[nodiscard]] bool JumpUntil(const std::function<bool()>& condition,
                             std::chrono::milliseconds limit = std::chrono::minutes{10},
                             std::chrono::milliseconds step = std::chrono::seconds{1});

struct ShelfOptions {
  Command board;                                          // options of the simulated board
  std::vector<std::pair<std::string, std::string>> keys;  // set before the server starts
  Command server;                                         // options of qgap
  const Machine* machine = nullptr;                       // null: the test's own
  bool start_server = true;                               // else the test calls StartServer
};

class Shelf {
 public:
  // Returns when the server listens for its interface processes.
  explicit Shelf(ShelfOptions options = {});
  ~Shelf();

  // On the master: jumps over the waits of the start-up. After the first the chain is complete, the listeners
  // are open and the card slots are attached. After the second the cards have settled and the first SIP
  // registrations are due.
  [[nodiscard]] bool AttachCards() const;
  [[nodiscard]] bool FinishStartUp() const;

  // Starts the server, after StopServer again. It ends with all its interface processes.
  void StartServer();
  void StopServer();

  Program& server() { return server_; }
  const SimulatedBoard& board() const { return *board_; }

  // What the server and its interface processes have logged since it was started, down to kLogInfo.
  bool Logged(std::string_view text) const { return server_.Printed(text); }

  // These act on the shelf's own machine.
  [[nodiscard]] Program Start(const Command& command) const;
  Outcome Run(const std::string& shell_line) const;
  std::string Path(const std::string& path) const;
  void SetKey(const std::string& key, const std::string& value) const;

  // The process id, on that machine, of the running program of that name; 0 when there is none.
  pid_t PidOf(const std::string& name) const;
  bool HasInterfaceProcesses() const;

 private:
  void StartDaemon(const std::string& name, std::string_view socket_name);

  ShelfOptions options_;
  std::vector<Program> daemons_;
  std::optional<SimulatedBoard> board_;
  Program server_;
};

}  // namespace test
