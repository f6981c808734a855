// The QIF link: one TCP connection between each interface process and the server. After the hello and its
// answer, frames of type kQifSignalFrame carry signals both ways.
#pragma once

#include "lib/qifcommon/qifcommon.h"

inline constexpr uint32_t kQifProtocolVersion = 87;

enum QifInterface : uint8_t {
  SCM_INTERFACE = 0,
  SIO_INTERFACE = 1,
  TSI_INTERFACE = 2,
  WEB_INTERFACE = 3,
  ANALOG_INTERFACE = 4,
  MULTILINK_INTERFACE = 6,
  QAP_INTERFACE = 7,  // the server itself
  FILE_GEN_INTERFACE = 9,
  MR_INTERFACE = 11,
  TAP_INTERFACE = 14,
};

// "SCM_INTERFACE" and so on, or "UNKNOWN_INTERFACE".
const char* QifInterfaceName(uint32_t interface);

// The client's first frame.
struct QifHello {
  static constexpr uint32_t kType = 80;

  FrameHeader header{sizeof(QifHello), kType};
  be32 version;
  be32 interface;
  be32 card;
};
static_assert(sizeof(QifHello) == 20);

struct QifAccept {
  static constexpr uint32_t kType = 81;

  FrameHeader header{sizeof(QifAccept), kType};
  be32 interface;
  be32 card;
};
static_assert(sizeof(QifAccept) == 16);

enum QifShutdownReason : uint32_t {
  INTF_SHUTDOWN_UNKNOWN = 0,
  INTF_SHUTDOWN_DISABLED = 3,
  INTF_SHUTDOWN_REBOOT = 4,
};

struct QifShutdown {
  static constexpr uint32_t kType = 82;

  FrameHeader header{sizeof(QifShutdown), kType};
  be32 reason;
  be32 retry_seconds = 120;  // clients keep their own pace
  be32 interface;
  be32 card;
};
static_assert(sizeof(QifShutdown) == 24);

// 57001 plus the environment's VXR5400_INTF_PORT_OFFSET.
uint16_t QifLinkPort();

// Both ends give up on a silent peer after a minute. An option that cannot be set is logged.
void SetQifKeepAlive(int socket);
