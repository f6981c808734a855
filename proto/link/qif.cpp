/*
 * Holds the names, port and keep-alive options of the QIF link. The functions share no state: the
 * port is worked out from the environment at each call, and the socket options come from one
 * table.
 */
#include "proto/link/qif.h"

#include <netinet/in.h>
#include <netinet/tcp.h>

#include "lib/qsf/log.h"
#include "lib/qsf/text.h"
#include "lib/qsockaddr/socket.h"

namespace {

constexpr uint16_t kBasePort = 57001;

struct SocketOption {
  const char* name;
  int level;
  int option;
  int value;
};

// clang-format off
constexpr SocketOption kKeepAliveOptions[] = {
    {"SO_KEEPALIVE",  SOL_SOCKET,  SO_KEEPALIVE,  1},
    {"TCP_KEEPCNT",   IPPROTO_TCP, TCP_KEEPCNT,   1},
    {"TCP_KEEPIDLE",  IPPROTO_TCP, TCP_KEEPIDLE,  30},
    {"TCP_KEEPINTVL", IPPROTO_TCP, TCP_KEEPINTVL, 30},
};
// clang-format on

}  // namespace

const char* QifInterfaceName(uint32_t interface) {
  switch (interface) {
    case SCM_INTERFACE: return "SCM_INTERFACE";
    case SIO_INTERFACE: return "SIO_INTERFACE";
    case TSI_INTERFACE: return "TSI_INTERFACE";
    case WEB_INTERFACE: return "WEB_INTERFACE";
    case ANALOG_INTERFACE: return "ANALOG_INTERFACE";
    case MULTILINK_INTERFACE: return "MULTILINK_INTERFACE";
    case FILE_GEN_INTERFACE: return "FILE_GEN_INTERFACE";
    case MR_INTERFACE: return "MR_INTERFACE";
    case TAP_INTERFACE: return "TAP_INTERFACE";
    // QAP_INTERFACE has no case and ends here too.
    default: return "UNKNOWN_INTERFACE";
  }
}

uint16_t QifLinkPort() {
  // The sum is cut to 16 bits: an offset of 10000 gives 67001 - 65536 = 1465.
  return static_cast<uint16_t>(kBasePort +
                               static_cast<uint16_t>(EnvironmentNumber("VXR5400_INTF_PORT_OFFSET", 0)));
}

void SetQifKeepAlive(int socket) {
  // After 30 idle seconds one probe goes out, and 30 more without an answer end the connection. A
  // failed option does not stop the rest.
  for (const SocketOption& option : kKeepAliveOptions) {
    if (!SetSocketOption(socket, option.level, option.option, option.value)) {
      LogMessage(kLogCritical, "Set %s failed: %m", option.name);
    }
  }
}
