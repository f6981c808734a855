// A descriptor that is readable and writable exactly when a driver's file is, for a program's poll or epoll.
// It is one end of a socket pair, which the board works from both sides: a datagram towards it makes it
// readable, and one from it, left unread, fills its send buffer.
#pragma once

#include "lib/platform/fd.h"

namespace board {

class PollMirror {
 public:
  PollMirror();

  int descriptor() const { return shown_.get(); }

  // With `woken`, an edge-triggered epoll also hears again of the events that held before. Gives whether
  // an event began, which a program that watches the file acts on.
  bool Show(unsigned events, bool woken);

 private:
  Fd shown_;
  Fd hidden_;
  bool readable_ = false;
  bool writable_ = true;
};

}  // namespace board
