#include "lib/qsf/stream.h"

#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>

#include "lib/qsf/io.h"

namespace {

constexpr size_t kMaxReadSize = 16384;

}  // namespace

const char* StreamEnd::text() const {
  switch (cause) {
    case kClosedByPeer: return "closed by the peer";
    case kCutShort: return "closed by the peer in the middle of a message";
    case kFailed: return strerror(error);
    case kPeerStalled: return "the peer does not read";
    case kRefused: return "unacceptable message";
  }
  return "";
}

// Shared between the handle and the running callback, so that the handle can be dropped in one.
class Stream::Connection : public std::enable_shared_from_this<Connection> {
 public:
  Connection(Fd socket, Options options)
      : options_(std::move(options)),
        connecting_(options_.on_connected != nullptr),
        socket_(std::move(socket)) {
    fcntl(fd(), F_SETFL, fcntl(fd(), F_GETFL) | O_NONBLOCK);
    // Or the second of two messages would wait for the peer's delayed acknowledgement. Unix sockets refuse
    // it.
    const int on = 1;
    setsockopt(fd(), IPPROTO_TCP, TCP_NODELAY, &on, sizeof(on));
    watched_ = WantedEvents();
    handler_ = RegisterIOHandler(
        fd(), watched_, [this](uint32_t events) { shared_from_this()->OnReady(events); }, options_.name);
    if (!handler_) Close();
  }

  int fd() const { return socket_.get(); }
  size_t queued() const { return unsent_.size(); }

  bool Send(ByteView bytes) {
    if (!socket_ || failure_) return false;
    if (!connecting_ && unsent_.empty()) bytes = bytes.subspan(Write(bytes));
    if (!failure_ && unsent_.size() + bytes.size() > options_.max_queued) EndSoon({StreamEnd::kPeerStalled});
    if (failure_) return false;
    unsent_.insert(unsent_.end(), bytes.begin(), bytes.end());
    UpdateWatch();
    return true;
  }

  void Close() {
    RemoveIOHandler(handler_);
    socket_.reset();
  }

 private:
  void OnReady(uint32_t events) {
    if (connecting_ && !failure_) FinishConnecting();
    if (socket_ && !failure_ && (events & ~EPOLLOUT)) Read();
    if (socket_ && !failure_ && !unsent_.empty())
      unsent_.erase(unsent_.begin(), unsent_.begin() + Write(unsent_));
    if (!socket_) return;
    if (failure_) return End(*failure_);
    UpdateWatch();
  }

  void FinishConnecting() {
    int error = 0;
    socklen_t size = sizeof(error);
    getsockopt(fd(), SOL_SOCKET, SO_ERROR, &error, &size);
    if (error != 0) return End({StreamEnd::kFailed, error});
    connecting_ = false;
    options_.on_connected();
  }

  void Read() {
    if (options_.message_length) return ReadOneMessage();
    if (Receive(kMaxReadSize)) HandOver();
  }

  // The header of one message and then its rest, each with one read of what the socket holds now.
  void ReadOneMessage() {
    size_t length = options_.message_length(received_);
    while (received_.size() < length) {
      if (!Receive(length - received_.size()) || received_.size() < length) return;
      const size_t taken = Offer(received_);
      if (!socket_) return;
      if (taken > received_.size()) return End({StreamEnd::kRefused});
      if (taken > 0) {
        received_.erase(received_.begin(), received_.begin() + static_cast<ptrdiff_t>(taken));
        return;
      }
      length = options_.message_length(received_);
    }
    // A receiver that waits for no more than it has would wait for ever.
    End({StreamEnd::kRefused});
  }

  // Adds up to `most` bytes of what the socket holds. False when it held nothing or the stream has ended.
  bool Receive(size_t most) {
    std::array<uint8_t, kMaxReadSize> block;
    const ssize_t size = recv(fd(), block.data(), std::min(most, block.size()), 0);
    if (size == 0) End({received_.empty() ? StreamEnd::kClosedByPeer : StreamEnd::kCutShort});
    if (size < 0 && errno != EAGAIN && errno != EINTR) End({StreamEnd::kFailed, errno});
    if (size <= 0) return false;
    received_.insert(received_.end(), block.begin(), block.begin() + size);
    return true;
  }

  void HandOver() {
    ByteView rest = received_;
    while (socket_ && !rest.empty()) {
      const size_t taken = Offer(rest);
      if (taken == 0) break;
      if (taken > rest.size()) return End({StreamEnd::kRefused});
      rest = rest.subspan(taken);
    }
    received_.erase(received_.begin(), received_.end() - static_cast<ptrdiff_t>(rest.size()));
  }

  size_t Offer(ByteView received) { return options_.on_data ? options_.on_data(received) : received.size(); }

  // How much the socket took.
  ptrdiff_t Write(ByteView bytes) {
    const ssize_t written = send(fd(), bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (written >= 0) return written;
    if (errno != EAGAIN && errno != EINTR) EndSoon({StreamEnd::kFailed, errno});
    return 0;
  }

  // The shutdown makes the socket ready, so the end is reported from the loop and not to the sender's face.
  void EndSoon(StreamEnd end) {
    failure_ = end;
    shutdown(fd(), SHUT_RDWR);
  }

  void End(StreamEnd end) {
    if (!socket_) return;
    Close();
    if (options_.on_end) options_.on_end(end);
  }

  uint32_t WantedEvents() const { return connecting_ || !unsent_.empty() ? EPOLLIN | EPOLLOUT : EPOLLIN; }

  void UpdateWatch() {
    if (watched_ == WantedEvents()) return;
    watched_ = WantedEvents();
    ModifyIOHandler(handler_, watched_);
  }

  const Options options_;
  bool connecting_;
  std::optional<StreamEnd> failure_;  // met while sending and not yet reported
  Bytes received_;
  Bytes unsent_;
  uint32_t watched_ = 0;
  Fd socket_;
  IoHandler handler_;
};

Stream::Stream(Fd socket, Options options)
    : connection_(std::make_shared<Connection>(std::move(socket), std::move(options))) {}

Stream& Stream::operator=(Stream&& other) noexcept {
  const auto replaced = std::exchange(connection_, std::move(other.connection_));
  if (replaced && replaced != connection_) replaced->Close();
  return *this;
}

Stream::~Stream() {
  if (connection_) connection_->Close();
}

bool Stream::is_open() const { return fd() >= 0; }

int Stream::fd() const { return connection_ ? connection_->fd() : -1; }

size_t Stream::queued() const { return connection_ ? connection_->queued() : 0; }

bool Stream::Send(ByteView bytes) { return connection_ && connection_->Send(bytes); }
