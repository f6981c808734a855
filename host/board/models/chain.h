// The cables between the shelves of a system. Each shelf is a board program on a machine of its own, and the
// cables are datagram sockets in a folder that all machines share.
#pragma once

#include <deque>
#include <functional>
#include <map>

#include "lib/qsf/io.h"
#include "lib/wire/bytes.h"

namespace board {

class Chain {
 public:
  enum class Cable : uint8_t { kMultilink, kUart, kVoice };
  using Receiver = std::function<void(unsigned from_shelf, ByteView bytes)>;

  // Shelves count from 1.
  Chain(unsigned shelf, unsigned shelves);
  Chain(const Chain&) = delete;

  unsigned shelf() const { return shelf_; }
  unsigned shelves() const { return shelves_; }
  bool is_first() const { return shelf_ == 1; }
  bool is_last() const { return shelf_ == shelves_; }

  void Listen(Cable cable, Receiver receiver) { receivers_[cable] = std::move(receiver); }

  // What is sent to a shelf that is switched off is lost.
  void Send(unsigned to_shelf, Cable cable, ByteView bytes);

  // Tries again what a busy shelf has not taken yet.
  void Flush();

 private:
  void Deliver(ByteView datagram);
  void ReceiveAll();

  unsigned shelf_;
  unsigned shelves_;
  std::map<Cable, Receiver> receivers_;
  std::map<unsigned, std::deque<Bytes>> backlogs_;
  Fd socket_;
  IoHandler on_readable_;
};

}  // namespace board
