#include "lib/qsockaddr/socket.h"

#include <netinet/in.h>

#include <algorithm>
#include <cerrno>

namespace {

constexpr std::array<uint8_t, 12> kMappedIpv4Prefix{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF};

Fd NewSocket(const SockAddr& address, int type) {
  Fd fd{socket(address.family(), type | SOCK_NONBLOCK | SOCK_CLOEXEC, 0)};
  if (fd && address.is_ipv6()) SetSocketOption(fd.get(), IPPROTO_IPV6, IPV6_V6ONLY, 0);
  return fd;
}

bool Bind(const Fd& fd, const SockAddr& local) {
  return bind(fd.get(), local.native(), q_sockaddr_len(local)) == 0;
}

}  // namespace

SockAddr Unmapped(const SockAddr& address) {
  if (!address.is_ipv6() ||
      !std::equal(kMappedIpv4Prefix.begin(), kMappedIpv4Prefix.end(), address.ip().begin())) {
    return address;
  }
  return SockAddr::FromIp(address.ip().last(SockAddr::kIpv4Size), address.port());
}

Fd ListenTcp(const SockAddr& local, int backlog) {
  Fd fd = NewSocket(local, SOCK_STREAM);
  if (!fd || !SetSocketOption(fd.get(), SOL_SOCKET, SO_REUSEADDR, 1)) return {};
  if (!Bind(fd, local) || listen(fd.get(), backlog) != 0) return {};
  return fd;
}

Fd ListenTcpOnAnyAddress(uint16_t port) {
  Fd fd = ListenTcp(SockAddr::Any(AF_INET6, port));
  return fd || errno != EAFNOSUPPORT ? std::move(fd) : ListenTcp(SockAddr::Any(AF_INET, port));
}

Fd AcceptConnection(const Fd& listener, SockAddr* peer) {
  sockaddr_storage storage{};
  socklen_t size = sizeof(storage);
  auto* const address = reinterpret_cast<sockaddr*>(&storage);
  Fd fd{accept4(listener.get(), address, &size, SOCK_NONBLOCK | SOCK_CLOEXEC)};
  if (peer) *peer = Unmapped(SockAddr::FromNative(address));
  return fd;
}

Fd ConnectTcp(const SockAddr& remote) {
  Fd fd = NewSocket(remote, SOCK_STREAM);
  if (!fd || (connect(fd.get(), remote.native(), q_sockaddr_len(remote)) != 0 && errno != EINPROGRESS))
    return {};
  return fd;
}

Fd BindUdp(const SockAddr& local) {
  Fd fd = NewSocket(local, SOCK_DGRAM);
  if (!fd || !Bind(fd, local)) return {};
  return fd;
}

bool SetSocketOption(int fd, int level, int option, int value) {
  return setsockopt(fd, level, option, &value, sizeof(value)) == 0;
}
