// fuzz options: -max_len=4096
// What an interface process sends the server when it connects on the QIF link: its hello, which the server
// accepts or refuses, and then the frames of a link that is up. Each input is one connection over loopback to
// the server's own listener, closed at the end.
#include <netinet/in.h>
#include <sys/socket.h>

#include <cstdio>

#include "fuzz/support/server.h"
#include "proto/link/qif.h"

namespace {

Fd Connect() {
  Fd client{socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)};
  sockaddr_in server{.sin_family = AF_INET, .sin_port = htons(QifLinkPort()), .sin_addr = {htonl(INADDR_LOOPBACK)}};
  if (!client || connect(client.get(), reinterpret_cast<const sockaddr*>(&server), sizeof server) != 0) {
    perror("connecting to the server");
    abort();
  }
  // Closed by a reset, so that a run of inputs leaves no ports waiting.
  const linger reset{.l_onoff = 1, .l_linger = 0};
  setsockopt(client.get(), SOL_SOCKET, SO_LINGER, &reset, sizeof reset);
  return client;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::StartServerProcesses({INTERFACE_HANDLER_PROCESS_ID});
  const Fd client = Connect();
  fuzz::Settle();
  if (send(client.get(), data, size, MSG_NOSIGNAL) != static_cast<ssize_t>(size)) abort();
  fuzz::Settle();
  uint8_t answer[256];
  while (recv(client.get(), answer, sizeof answer, MSG_DONTWAIT) > 0) {
  }
  return 0;
}
