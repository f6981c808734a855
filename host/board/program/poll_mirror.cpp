#include "host/board/program/poll_mirror.h"

#include <sys/epoll.h>
#include <sys/socket.h>

namespace board {
namespace {

// A socket is writable while it holds less than a quarter of its send buffer, which is 4608 bytes at the
// least.
constexpr size_t kBlockingSize = 2048;
constexpr char kFiller[kBlockingSize] = {};

void Put(const Fd& from, size_t size) { send(from.get(), kFiller, size, 0); }

void Take(const Fd& at) {
  char byte = 0;
  recv(at.get(), &byte, 1, 0);
}

}  // namespace

PollMirror::PollMirror() {
  int ends[2] = {-1, -1};
  socketpair(AF_UNIX, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0, ends);
  shown_.reset(ends[0]);
  hidden_.reset(ends[1]);
  const int smallest = 0;
  setsockopt(shown_.get(), SOL_SOCKET, SO_SNDBUF, &smallest, sizeof smallest);
}

// What ends goes first, so that the edge of what begins does not show it any more.
bool PollMirror::Show(unsigned events, bool woken) {
  const bool readable = events & (EPOLLIN | EPOLLERR | EPOLLHUP);
  const bool writable = events & EPOLLOUT;
  if (readable_ && !readable) Take(shown_);
  if (writable_ && !writable) Put(shown_, kBlockingSize);

  if (readable && (!readable_ || woken)) Put(hidden_, 1);
  if (readable && readable_ && woken) Take(shown_);
  if (writable && writable_ && woken) Put(shown_, 1);
  if (writable && (!writable_ || woken)) Take(hidden_);
  const bool began = (readable && !readable_) || (writable && !writable_);
  readable_ = readable;
  writable_ = writable;
  return began;
}

}  // namespace board
