// Serves the kernel to the programs of a machine, as the other end of host/platform, and keeps its time in
// step with theirs. It runs in the event loop and knows nothing of the hardware.
#pragma once

#include <functional>
#include <list>
#include <memory>
#include <optional>

#include "host/kernel/user_space.h"
#include "lib/qsf/io.h"
#include "lib/qsf/timer.h"

namespace board {

class Server {
 public:
  // Takes an operator's command line; gives its output, or nothing when it is wrong.
  using Operator = std::function<std::optional<std::string>(const std::string& line)>;

  explicit Server(Operator operate);
  Server(const Server&) = delete;
  ~Server();  // closes every file

  bool Listen();

 private:
  class Connection;

  void Accept();
  void CatchUp();
  std::optional<std::chrono::milliseconds> AwaitedAnswer(std::chrono::milliseconds now) const;
  void AnnounceCard(const kernel::Uevent& event);

  Operator operate_;
  Fd listener_;
  IoHandler on_connection_;
  std::list<Connection> connections_;
  std::chrono::milliseconds caught_up_to_;
  Timer next_event_;
};

}  // namespace board
