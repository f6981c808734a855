// The line between a port of the RFP line card and the wired base station at its other end: each end is a
// datagram socket in the folder that all machines share. A datagram is a kind octet and what goes with it.
#pragma once

#include <sys/socket.h>
#include <sys/un.h>

#include <cstdint>
#include <string>

#include "host/launcher/layout.h"
#include "lib/qsf/text.h"

namespace board {

enum class RfpCableKind : uint8_t {
  kMessage = 0,  // one numbered frame's message, code first, either way
  kUp = 1,       // the port has answered the RFP's reset frame: the link carries messages
  kDown = 2,     // the port has switched the RFP off
};

enum class RfpCableEnd : uint8_t { kCard, kStation };

struct RfpCableAddress : sockaddr_un {
  RfpCableAddress(unsigned slot, unsigned port, RfpCableEnd end) : sockaddr_un{.sun_family = AF_UNIX} {
    const char* side = end == RfpCableEnd::kCard ? "card" : "station";
    Format("%s/rfp-%u-%u-%s", launcher::kSharedFolder, slot, port, side).copy(sun_path, sizeof sun_path - 1);
  }
  const sockaddr* get() const { return reinterpret_cast<const sockaddr*>(this); }
};

}  // namespace board
