// A byte stream on the event loop: a TCP or Unix connection that never blocks in either direction.
#pragma once

#include <functional>
#include <memory>

#include "lib/platform/fd.h"
#include "lib/wire/bytes.h"

// Why a stream ended.
struct StreamEnd {
  enum Cause {
    kClosedByPeer,
    kCutShort,     // closed by the peer in the middle of a message
    kFailed,       // connecting, reading or writing failed with `error`
    kPeerStalled,  // more was waiting to be sent than the stream may hold
    kRefused,      // the receiver would not take what arrived
  };

  Cause cause;
  int error = 0;

  const char* text() const;
};

// An owning handle: dropping it closes the socket, even from inside one of its callbacks. Callbacks only ever
// come from the loop, never from inside Send.
class Stream {
 public:
  static constexpr size_t kRefuse = SIZE_MAX;

  struct Options {
    std::string name;

    // Gets all that has arrived and was not yet taken. Returns how much it takes (it is then called again for
    // the rest), 0 to wait for more, or kRefuse to end the stream. It must bound what it waits for.
    std::function<size_t(ByteView received)> on_data;

    // For a receiver that takes one message for each readable event, so that a busy peer cannot hold the
    // loop from the other handlers: how long the message that `received` begins is, or the length of its
    // header while that is not whole. The stream reads no further than that, offers on_data what it has each
    // time it gets there (so a header can be refused before its body is read), and leaves what follows the
    // message in the socket for the next event. on_data takes a whole message at once: what it left would
    // wait in the stream, where no readable event comes for it.
    std::function<size_t(ByteView received)> message_length;

    // The last callback; the handle is no longer open.
    std::function<void(StreamEnd)> on_end;

    // Given for a socket whose connect() is still under way. What is sent before then is held back.
    std::function<void()> on_connected;

    size_t max_queued = 1 << 20;
  };

  Stream() = default;

  // Of an empty Fd comes a stream that is not open and never calls back.
  Stream(Fd socket, Options options);
  Stream(Stream&&) = default;
  Stream& operator=(Stream&& other) noexcept;
  ~Stream();

  bool is_open() const;
  int fd() const;         // -1 unless open
  size_t queued() const;  // bytes that the socket has not taken yet

  // Sends or queues all of `bytes`. False when the stream is not open or is now about to end.
  bool Send(ByteView bytes);

  void Close() { *this = {}; }

 private:
  class Connection;
  std::shared_ptr<Connection> connection_;
};
