// Finding this machine's own addresses.
#include <ifaddrs.h>

#include <memory>

#include "lib/platform/fd.h"
#include "lib/qsockaddr/sockaddr.h"

namespace {

// Connecting a UDP socket sends nothing; it only makes the kernel choose a route.
SockAddr SourceTowards(const SockAddr& destination) {
  if (destination.ip().empty()) return {};
  const Fd probe{socket(destination.family(), SOCK_DGRAM | SOCK_CLOEXEC, 0)};
  if (!probe || connect(probe.get(), destination.native(), q_sockaddr_len(destination)) != 0) return {};
  return q_sockaddr_socket_local(probe.get()).WithPort(0);
}

SockAddr LastInterfaceAddress() {
  ifaddrs* first = nullptr;
  if (getifaddrs(&first) != 0) return {};
  const std::unique_ptr<ifaddrs, decltype(&freeifaddrs)> list{first, freeifaddrs};

  SockAddr last;
  for (const ifaddrs* entry = first; entry; entry = entry->ifa_next) {
    const SockAddr address = SockAddr::FromNative(entry->ifa_addr);
    if (address.ip().empty() || address.is_loopback() || address.is_ipv6_link_local()) continue;
    if (address.is_ipv6() || !last.is_ipv6()) last = address;
  }
  return last;
}

}  // namespace

SockAddr q_sockaddr_local(const SockAddr& destination) {
  const SockAddr source = SourceTowards(destination);
  return q_sockaddr_is_any(source) || source.is_ipv6_link_local() ? LastInterfaceAddress() : source;
}

SockAddr q_sockaddr_socket_local(int fd) {
  SockAddr address;
  socklen_t length = sizeof address;
  return getsockname(fd, address.native(), &length) == 0 ? address : SockAddr{};
}
