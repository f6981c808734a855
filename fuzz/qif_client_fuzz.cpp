// fuzz options: -max_len=4096
// What the server sends an interface process on its QIF link, as the client end of the link reads it: the
// accept, shutdown frames of each reason and signal frames, with the shelf position and the framework's
// requests that the link serves itself, in the time-slot interchange's program (the reference form of the
// link). Each input is one connection from the process's own client to a listener of the target's over
// loopback, which sends the input and then closes by a reset.
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>

#include <cstdio>
#include <cstdlib>

#include "fuzz/support/process.h"
#include "lib/platform/fd.h"
#include "qif/timeslot/process.h"
#include "qif/timeslot/switch.h"

namespace {

constexpr int kPatienceMs = 2000;

Fd Listen() {
  Fd listener{socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0)};
  const int on = 1;
  const sockaddr_in address{
      .sin_family = AF_INET, .sin_port = htons(QifLinkPort()), .sin_addr = {htonl(INADDR_LOOPBACK)}};
  if (!listener || setsockopt(listener.get(), SOL_SOCKET, SO_REUSEADDR, &on, sizeof on) != 0 ||
      bind(listener.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
      listen(listener.get(), 4) != 0) {
    perror("listening for the interface process");
    abort();
  }
  return listener;
}

void Start() {
  QifRegisterProcess(timeslot::Program(), {.server = "127.0.0.1"}, timeslot::QifTsiIfHandler);
  SetMyShelfNo(kUnknownShelf);
}

// The client's connect is blocking and has been queued by the time it returns.
Fd AcceptClient(const Fd& listener) {
  pollfd readable{.fd = listener.get(), .events = POLLIN};
  if (poll(&readable, 1, kPatienceMs) == 1) {
    Fd server{accept4(listener.get(), nullptr, nullptr, SOCK_CLOEXEC)};
    if (server) return server;
  }
  perror("accepting the interface process");
  abort();
}

void Drain(const Fd& server) {
  uint8_t sent[1024];
  while (recv(server.get(), sent, sizeof sent, MSG_DONTWAIT) > 0) {
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::InitProcess("qif_tsi");
  static const Fd listener = Listen();
  static const bool started = (Start(), true);
  (void)started;

  QifClientConnect();
  const Fd server = AcceptClient(listener);
  fuzz::Settle();
  Drain(server);  // the hello
  for (ByteView rest{data, size}; !rest.empty();) {
    const ssize_t sent = send(server.get(), rest.data(), rest.size(), MSG_NOSIGNAL);
    if (sent <= 0) break;  // the process has closed the link
    rest = rest.subspan(sent);
    fuzz::Settle();
    Drain(server);
  }
  const linger reset{.l_onoff = 1, .l_linger = 0};
  setsockopt(server.get(), SOL_SOCKET, SO_LINGER, &reset, sizeof reset);
  QifClientShutdown(Reconnect::kNo);  // also withdraws the reconnect timer that a lost link started
  fuzz::Settle();
  timeslot::CloseTsiDevices();
  return 0;
}
