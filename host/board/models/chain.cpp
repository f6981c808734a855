/*
 * Carries datagrams between shelves over local sockets, each tagged with its cable and the sending
 * shelf. Send queues a datagram for its destination and Flush empties the queues as far as the
 * sockets take them; arriving ones go through Deliver to the receiver registered for the cable.
 */
#include "host/board/models/chain.h"

#include <sys/socket.h>
#include <sys/un.h>

#include <cerrno>
#include <cstdio>

#include "host/launcher/layout.h"
#include "lib/qsf/text.h"
#include "lib/wire/reader.h"
#include "lib/wire/writer.h"

namespace board {
namespace {

constexpr size_t kMaxDatagram = 32 * 1024;
constexpr size_t kMaxBacklog = 4096;

// Late voice is of no use, and must not crowd out the signals behind it.
constexpr size_t kMaxBacklogForVoice = 32;

struct ShelfAddress : sockaddr_un {
  explicit ShelfAddress(unsigned shelf) : sockaddr_un{.sun_family = AF_UNIX} {
    Format("%s/shelf-%u", launcher::kSharedFolder, shelf).copy(sun_path, sizeof sun_path - 1);
  }
  const sockaddr* get() const { return reinterpret_cast<const sockaddr*>(this); }
};

}  // namespace

Chain::Chain(unsigned shelf, unsigned shelves) : shelf_(shelf), shelves_(shelves) {
  // A lone shelf needs no socket, since what it sends to itself is delivered directly.
  if (shelves == 1) return;
  socket_.reset(socket(AF_UNIX, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
  const ShelfAddress own{shelf};
  // A socket file left from an earlier run would make bind fail.
  unlink(own.sun_path);
  if (bind(socket_.get(), own.get(), sizeof own) != 0) perror(own.sun_path);
  on_readable_ = RegisterIOHandler(
      socket_.get(), EPOLLIN, [this](uint32_t) { ReceiveAll(); }, "chain");
}

void Chain::Send(unsigned to_shelf, Cable cable, ByteView bytes) {
  wire::Writer datagram;
  datagram.u8(static_cast<uint8_t>(cable)).u8(shelf_).bytes(bytes);
  if (to_shelf == shelf_) return Deliver(datagram.view());
  // The queue to a shelf is shared by all cables, so with 32 datagrams of any kind waiting, voice
  // is dropped while signals still join, up to 4096.
  const size_t limit = cable == Cable::kVoice ? kMaxBacklogForVoice : kMaxBacklog;
  if (backlogs_[to_shelf].size() < limit) backlogs_[to_shelf].push_back(datagram.ToBytes());
  Flush();
}

void Chain::Flush() {
  for (auto& [shelf, backlog] : backlogs_) {
    for (; !backlog.empty(); backlog.pop_front()) {
      const ShelfAddress address{shelf};
      const Bytes& datagram = backlog.front();
      // Only a full receiver keeps its datagram for a later try, and the break moves on to the
      // next shelf. Any other failure discards the datagram, as success does.
      if (sendto(socket_.get(), datagram.data(), datagram.size(), 0, address.get(), sizeof address) < 0 &&
          errno == EAGAIN)
        break;
    }
  }
}

void Chain::Deliver(ByteView datagram) {
  wire::Reader in{datagram};
  const auto receiver = receivers_.find(Cable{in.u8()});
  const unsigned from_shelf = in.u8();
  if (in.ok() && receiver != receivers_.end()) receiver->second(from_shelf, in.rest());
}

void Chain::ReceiveAll() {
  uint8_t datagram[kMaxDatagram];
  for (ssize_t size = 0; (size = recv(socket_.get(), datagram, sizeof datagram, 0)) >= 0;) {
    Deliver({datagram, static_cast<size_t>(size)});
  }
}

}  // namespace board
