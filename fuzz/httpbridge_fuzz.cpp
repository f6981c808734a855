// fuzz options: -max_len=16384
// What the bridge server answers the HTTP bridge CGI, as the CGI reads it and writes the HTTP response: the
// head, body pieces (chunked for HTTP/1.1 when no length is known), the end and error pages, and messages of
// unknown type or impossible length. The input is a byte that picks the request's method and protocol (some
// are refused before the server is asked), then
// the server's stream, which a thread of the target sends as the server would: it takes the request and
// writes the input, in pieces, and hangs up. The response is written to /dev/null.
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <thread>

#include "lib/platform/fd.h"
#include "lib/wire/bytes.h"
#include "proto/web/http_bridge.h"
#include "webfront/httpbridge/bridge.h"

namespace {

constexpr size_t kPiece = 1000;  // so that the CGI meets messages split across its reads

struct Answer {
  std::mutex mutex;
  Bytes bytes;
};
// Never destroyed: the server thread may still be sending the last answer when the replay returns and the
// program's statics go.
Answer& answer = *new Answer;

Fd Listen() {
  Fd listener{socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0)};
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::memcpy(address.sun_path + 1, kHttpBridgeServerName, sizeof(kHttpBridgeServerName) - 1);
  if (!listener || bind(listener.get(), reinterpret_cast<const sockaddr*>(&address), sizeof(address)) != 0 ||
      listen(listener.get(), 4) != 0)
    abort();
  return listener;
}

// The server's end of one run: the request is read whole, the answer sent, and the connection closed.
void Serve(int listener) {
  for (;;) {
    const Fd connection{accept(listener, nullptr, nullptr)};
    if (!connection) continue;
    uint8_t request[sizeof(BridgeMessageHeader) + sizeof(BridgeRequest)];
    for (size_t got = 0; got < sizeof(request);) {
      const ssize_t read = recv(connection.get(), request + got, sizeof(request) - got, 0);
      if (read <= 0) break;
      got += static_cast<size_t>(read);
    }
    const std::lock_guard lock{answer.mutex};
    for (ByteView rest = answer.bytes; !rest.empty();) {
      const ssize_t sent = send(connection.get(), rest.data(), std::min(rest.size(), kPiece), MSG_NOSIGNAL);
      if (sent <= 0) break;
      rest = rest.subspan(static_cast<size_t>(sent));
    }
  }
}

// The response goes nowhere, and the replay's own report still reaches the console.
class Muted {
 public:
  Muted() : saved_(dup(STDOUT_FILENO)) {
    std::fflush(stdout);
    const Fd null{open("/dev/null", O_WRONLY | O_CLOEXEC)};
    dup2(null.get(), STDOUT_FILENO);
  }
  ~Muted() {
    std::fflush(stdout);
    dup2(saved_.get(), STDOUT_FILENO);
  }

 private:
  Fd saved_;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const bool started = [] {
    std::thread{Serve, Listen().release()}.detach();
    return true;
  }();
  (void)started;
  if (size == 0) return 0;
  const uint8_t choice = data[0];
  {
    const std::lock_guard lock{answer.mutex};
    answer.bytes.assign(data + 1, data + size);
  }
  const Muted muted;
  const char* const method = choice & 4 ? "PUT" : choice & 1 ? "post" : "GET";
  const char* const protocol = choice & 8 ? "HTTP/2" : choice & 2 ? "HTTP/1.0" : "HTTP/1.1";
  httpbridge::ProcessRequest(
      {.method = method, .protocol = protocol, .script_name = "/cgi-bin/page", .query_string = "a=1&b=2"});
  return 0;
}
