// One end of a line between two machines of the simulation, whose ends are datagram sockets in the folder
// that all machines share. A receiver holds only ten datagrams (net.unix.max_dgram_qlen) of a sender that it
// is not connected to, and those of its own peer for as long as the sender's buffer has room. So each end
// sends through a socket connected to the other: a board that its host holds up then finds the frames of half
// a second or more waiting, where it would otherwise find a tenth of a second's. The product's own sockets
// keep the kernel's rule. An end connected to one that has gone refuses that one's successor (EPERM) until it
// sends itself, so only a line that both ends send on every frame period is connected.
#pragma once

#include <sys/socket.h>
#include <sys/un.h>

#include <cerrno>

#include "lib/wire/bytes.h"

namespace board {

// 0 when sent; EAGAIN when the other end has no room; another errno when it is off. A socket connected to an
// end that has gone is refused once, and then connected to the end that is there now.
inline int SendToOtherEnd(int fd, const sockaddr_un& other, ByteView datagram) {
  for (int attempt = 0; attempt < 2; ++attempt) {
    if (send(fd, datagram.data(), datagram.size(), MSG_DONTWAIT) >= 0) return 0;
    if (errno != ENOTCONN && errno != ECONNREFUSED) return errno;
    if (connect(fd, reinterpret_cast<const sockaddr*>(&other), sizeof other) != 0) return errno;
  }
  return errno;
}

}  // namespace board
