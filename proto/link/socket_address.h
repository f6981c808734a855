// Socket addresses in messages. Each schema has its own `SockAddr`, with the same three fields.
#pragma once

#include "lib/qsockaddr/sockaddr.h"
#include "proto/protobuf.h"

namespace pb {

// An absent message is the empty address; IP bytes of the wrong length give the family's "any".
template <typename Message>
SockAddr ToSockAddr(const Message* message) {
  if (!message || (message->family != AF_INET && message->family != AF_INET6)) return {};
  const auto family = static_cast<int>(message->family);
  const SockAddr address = SockAddr::FromIp(BytesOf(message->address), message->port);
  return address.family() == family ? address : SockAddr::Any(family, message->port);
}

template <typename Message>
Message* FromSockAddr(Arena& arena, void (*init)(Message*), const SockAddr& address) {
  Message& message = arena.New(init);
  if (address.family() != 0) PB_SET(message, family, address.family());
  if (address.port() != 0) PB_SET(message, port, address.port());
  if (!q_sockaddr_is_any(address)) PB_SET(message, address, arena.Data(address.ip()));
  return &message;
}

}  // namespace pb
