// Loaded into a peer over UDP, it gives each datagram socket that the peer opens a receive buffer that holds
// a whole burst of answers, as a machine tuned for that load would by its default buffer size. A network
// namespace keeps the host's default and will not take another.
#include <dlfcn.h>
#include <sys/socket.h>

namespace {

constexpr int kReceiveBytes = 64 << 20;

using SocketFunction = int (*)(int, int, int);

}  // namespace

extern "C" int socket(int domain, int type, int protocol) {
  static const auto next = reinterpret_cast<SocketFunction>(dlsym(RTLD_NEXT, "socket"));
  const int fd = next(domain, type, protocol);
  if (fd >= 0 && (type & ~(SOCK_NONBLOCK | SOCK_CLOEXEC)) == SOCK_DGRAM &&
      (domain == AF_INET || domain == AF_INET6)) {
    // Beyond the namespace's ceiling where that is allowed, else up to it.
    if (setsockopt(fd, SOL_SOCKET, SO_RCVBUFFORCE, &kReceiveBytes, sizeof kReceiveBytes) != 0)
      setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &kReceiveBytes, sizeof kReceiveBytes);
  }
  return fd;
}
