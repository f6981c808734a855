#include "server/core/sockets.h"

#include <netinet/in.h>

#include "lib/qsf/log.h"
#include "lib/qsockaddr/socket.h"

void SetSocketQos(int socket, int family, int type_of_service, int priority) {
  // An IPv6 socket needs IP_TOS too, for its IPv4 peers. It comes first because it resets the priority.
  bool ok = SetSocketOption(socket, IPPROTO_IP, IP_TOS, type_of_service);
  if (family == AF_INET6) ok = SetSocketOption(socket, IPPROTO_IPV6, IPV6_TCLASS, type_of_service);
  if (!ok) LogMessage(kLogWarning, "Cannot set type of service %d: %m", type_of_service);
  if (!SetSocketOption(socket, SOL_SOCKET, SO_PRIORITY, priority)) {
    LogMessage(kLogWarning, "Cannot set socket priority %d: %m", priority);
  }
}
