// One request and its answer, outside the event loop.
#include "lib/qsf/blocking_call.h"

#include <poll.h>
#include <sys/socket.h>

#include <cerrno>

namespace {

// The peer needs real time to answer, so this wait does not follow the framework's clock.
using Clock = std::chrono::steady_clock;

// Repeats `transfer` on what is left of `bytes` until all are through.
template <typename Span, typename Transfer>
bool TransferAll(pollfd ready, Span bytes, Clock::time_point deadline, Transfer transfer) {
  while (!bytes.empty()) {
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
    if (left.count() <= 0) return false;
    if (poll(&ready, 1, static_cast<int>(left.count())) <= 0) continue;
    const ssize_t count = transfer(ready.fd, bytes.data(), bytes.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
    if (count == 0 || (count < 0 && errno != EAGAIN && errno != EINTR)) return false;
    if (count > 0) bytes = bytes.subspan(static_cast<size_t>(count));
  }
  return true;
}

}  // namespace

std::optional<Bytes> CallAndWait(int socket, ByteView request, uint32_t answer_type, size_t max_length,
                                 std::chrono::milliseconds timeout) {
  const Clock::time_point deadline = Clock::now() + timeout;
  const auto receive = [&](MutableBytes bytes) {
    return TransferAll({socket, POLLIN}, bytes, deadline, recv);
  };

  FrameHeader header{};
  if (!TransferAll({socket, POLLOUT}, request, deadline, send) || !receive(wire::MutableBytesOf(header))) {
    return std::nullopt;
  }
  if (header.type != answer_type || header.length < sizeof header || header.length > max_length)
    return std::nullopt;
  Bytes body(header.length - sizeof header);
  if (!receive(body)) return std::nullopt;
  return body;
}
