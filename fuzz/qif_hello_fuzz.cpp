// fuzz options: -max_len=4096
// What an interface process sends the server when it connects on the QIF link: its hello, which the server
// accepts or refuses, and then the frames of a link that is up. Each input is one connection over loopback to
// the server's own listener, closed at the end.
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>

#include <cstdio>

#include "fuzz/support/server.h"
#include "proto/link/qif.h"

namespace {

constexpr int kAttempts = 5;
constexpr int kPatienceMs = 200;

// Loopback answers at once, unless the port that was picked is still waiting after the server's close of an
// earlier connection: then another is tried.
Fd Connect() {
  const sockaddr_in server{
      .sin_family = AF_INET, .sin_port = htons(QifLinkPort()), .sin_addr = {htonl(INADDR_LOOPBACK)}};
  for (int attempt = 0; attempt < kAttempts; ++attempt) {
    Fd client{socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0)};
    if (!client) break;
    connect(client.get(), reinterpret_cast<const sockaddr*>(&server), sizeof server);
    pollfd writable{.fd = client.get(), .events = POLLOUT};
    int error = 0;
    socklen_t length = sizeof error;
    if (poll(&writable, 1, kPatienceMs) != 1 ||
        getsockopt(client.get(), SOL_SOCKET, SO_ERROR, &error, &length) != 0 || error != 0)
      continue;
    // Closed by a reset, so that a run of inputs leaves no ports waiting at this end.
    const linger reset{.l_onoff = 1, .l_linger = 0};
    setsockopt(client.get(), SOL_SOCKET, SO_LINGER, &reset, sizeof reset);
    return client;
  }
  perror("connecting to the server");
  abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::StartServerProcesses({INTERFACE_HANDLER_PROCESS_ID, IF_MULTILINK_PROCESS_ID});
  const Fd client = Connect();
  fuzz::Settle();
  for (ByteView rest{data, size}; !rest.empty();) {
    const ssize_t sent = send(client.get(), rest.data(), rest.size(), MSG_NOSIGNAL);
    if (sent <= 0) break;  // the server has closed the connection
    rest = rest.subspan(sent);
    fuzz::Settle();
  }
  fuzz::Settle();
  uint8_t answer[256];
  while (recv(client.get(), answer, sizeof answer, MSG_DONTWAIT) > 0) {
  }
  return 0;
}
