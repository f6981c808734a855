// Carries TCP connections from a listening socket to another place, byte for byte in both directions, on a
// thread of its own. It takes the web port from the user's machine into the sandbox's private network.
#pragma once

#include <functional>
#include <thread>

#include "lib/platform/fd.h"

namespace launcher {

class Relay {
 public:
  // `connect` opens the far end of each connection that `listener` accepts; an empty Fd refuses it.
  Relay(Fd listener, std::function<Fd()> connect);
  ~Relay();

 private:
  void Run();

  Fd listener_;
  std::function<Fd()> connect_;
  Fd stop_;  // an eventfd
  std::thread thread_;
};

// A TCP socket that listens on 127.0.0.1; empty, with errno set, when the port cannot be had.
Fd ListenOnLoopback(uint16_t port);

// A stream socket connected to a Unix socket file, or to 127.0.0.1; empty when nobody listens.
Fd ConnectToFile(const std::string& path);
Fd ConnectToLoopback(uint16_t port);

// A stream socket that listens on a Unix socket file, which it replaces.
Fd ListenOnFile(const std::string& path);

}  // namespace launcher
