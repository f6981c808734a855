/*
 * Binds the shared pb address conversions to this link's message type, whose initialiser the
 * outgoing direction has to supply.
 */
#include "proto/link/media_resource.h"

#include "proto/link/socket_address.h"

namespace mr_link {

SockAddr PbToSockAddr(const MediaResource__SockAddr* message) { return pb::ToSockAddr(message); }

MediaResource__SockAddr* SockAddrToPb(pb::Arena& arena, const SockAddr& address) {
  return pb::FromSockAddr(arena, media_resource__sock_addr__init, address);
}

}  // namespace mr_link
