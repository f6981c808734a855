#include "proto/link/media_resource.h"

namespace mr_link {

SockAddr PbToSockAddr(const MediaResource__SockAddr* message) {
  if (!message || (message->family != AF_INET && message->family != AF_INET6)) return {};
  const auto family = static_cast<int>(message->family);
  const SockAddr address = SockAddr::FromIp(pb::BytesOf(message->address), message->port);
  return address.family() == family ? address : SockAddr::Any(family, message->port);
}

MediaResource__SockAddr* SockAddrToPb(pb::Arena& arena, const SockAddr& address) {
  auto& message = arena.New(media_resource__sock_addr__init);
  if (address.family() != 0) PB_SET(message, family, address.family());
  if (address.port() != 0) PB_SET(message, port, address.port());
  if (!q_sockaddr_is_any(address)) PB_SET(message, address, arena.Data(address.ip()));
  return &message;
}

}  // namespace mr_link
