// The line between a port of the RFP line card and the wired base station at its other end: each end is a
// datagram socket in the folder that all machines share, one for the messages and one for the voice, so that
// a burst of voice never crowds out a message. A datagram is a kind octet and what goes with it.
#pragma once

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <string>

#include "host/board/models/line_end.h"
#include "host/board/models/time_slots.h"
#include "host/launcher/layout.h"
#include "lib/platform/fd.h"
#include "lib/qsf/text.h"
#include "lib/wire/writer.h"

namespace board {

enum class RfpCableKind : uint8_t {
  kMessage = 0,  // one numbered frame's message, code first, either way
  kUp = 1,       // the port has answered the RFP's reset frame: the link carries messages
  kDown = 2,     // the port has switched the RFP off
  kVoice = 3,    // one frame period of the port's voice channels, each way (below)
  kHello = 4,    // a station has come to the line's end: the card answers kUp if the link carries messages
};

// The line's voice channels: a port's channel c is the shelf's time slot 32 slot + 4 port + c. A kVoice
// datagram holds one VoiceFrame for each, channel 0 first. The card sends one every frame period while the
// RFP is powered, and the station sends one every frame period on its own clock, with what its handsets said,
// while it is up.
inline constexpr unsigned kRfpVoiceChannels = 4;
inline constexpr size_t kRfpVoiceBytes = kRfpVoiceChannels * sizeof(VoiceFrame);
inline constexpr size_t kRfpCableDatagram = 1 + kRfpVoiceBytes;  // the largest

enum class RfpCableEnd : uint8_t { kCard, kStation };
enum class RfpCableWire : uint8_t { kMessages, kVoice };

struct RfpCableAddress : sockaddr_un {
  RfpCableAddress(unsigned slot, unsigned port, RfpCableEnd end, RfpCableWire wire = RfpCableWire::kMessages)
      : sockaddr_un{.sun_family = AF_UNIX} {
    const char* side = end == RfpCableEnd::kCard ? "card" : "station";
    const char* carries = wire == RfpCableWire::kVoice ? "-voice" : "";
    Format("%s/rfp-%u-%u-%s%s", launcher::kSharedFolder, slot, port, side, carries)
        .copy(sun_path, sizeof sun_path - 1);
  }
  const sockaddr* get() const { return reinterpret_cast<const sockaddr*>(this); }
};

// This end of one wire, bound afresh; none, and logged, when it cannot be bound.
inline Fd BindRfpCableEnd(const RfpCableAddress& own) {
  Fd fd{socket(AF_UNIX, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0)};
  unlink(own.sun_path);
  if (bind(fd.get(), own.get(), sizeof own) == 0) return fd;
  perror(own.sun_path);
  return {};
}

// One datagram of `kind` from this end of a wire to the other. The voice wire's end is connected to the
// other, so that a board that its host holds up finds more than ten frame periods waiting (line_end.h). The
// messages wire's is not: an end connected to one that has gone refuses that one's successor until it sends
// itself, and the first word after a start, the station's hello or the card's kUp, must be heard at once.
inline void SendOnRfpCable(const Fd& fd, const RfpCableAddress& other, RfpCableKind kind, ByteView body) {
  const Bytes datagram = wire::ToBytes(wire::Writer{}.u8(static_cast<uint8_t>(kind)).bytes(body).view());
  if (kind == RfpCableKind::kVoice)
    SendToOtherEnd(fd.get(), other, datagram);
  else
    sendto(fd.get(), datagram.data(), datagram.size(), 0, other.get(), sizeof other);
}

}  // namespace board
