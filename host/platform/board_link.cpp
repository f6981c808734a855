/*
 * Carries each message as one packet of a Unix socket: a fixed header, then the data, whose length
 * follows from the packet's size. Call pairs Send with Receive on an open connection, and CallOnce
 * wraps it in a connection that lasts for one request. Failures on this side come back like the
 * board's own, as a negative errno in the answer's value, until ResultOf turns them into -1 and
 * errno.
 */
#include "host/platform/board_link.h"

#include <sys/socket.h>
#include <sys/un.h>

#include <cerrno>
#include <cstring>

namespace board_link {
namespace {

struct Header {
  Kind kind;
  uint32_t request;
  int64_t value;
};

// The bytes are accessed as a cmsghdr, and a plain char array would not promise its alignment.
struct alignas(cmsghdr) DescriptorSpace {
  char bytes[CMSG_SPACE(sizeof(int))] = {};
};

}  // namespace

Fd Connect(const std::string& socket_path) {
  Fd link{socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0)};
  sockaddr_un address{.sun_family = AF_UNIX};
  socket_path.copy(address.sun_path, sizeof address.sun_path - 1);
  while (connect(link.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    if (errno != EINTR) return {};
  }
  return link;
}

bool Send(int socket, const Message& message, int flags, int descriptor) {
  Header header{message.kind, message.request, message.value};
  iovec pieces[] = {{&header, sizeof header}, {const_cast<char*>(message.data.data()), message.data.size()}};
  msghdr packet{.msg_iov = pieces, .msg_iovlen = std::size(pieces)};
  DescriptorSpace space;
  if (descriptor >= 0) {
    packet.msg_control = space.bytes;
    packet.msg_controllen = sizeof space.bytes;
    cmsghdr* control = CMSG_FIRSTHDR(&packet);
    control->cmsg_len = CMSG_LEN(sizeof descriptor);
    control->cmsg_level = SOL_SOCKET;
    control->cmsg_type = SCM_RIGHTS;
    std::memcpy(CMSG_DATA(control), &descriptor, sizeof descriptor);
  }
  // MSG_NOSIGNAL makes a vanished peer an error here instead of a SIGPIPE that could end the
  // program.
  return TEMP_FAILURE_RETRY(sendmsg(socket, &packet, flags | MSG_NOSIGNAL)) >= 0;
}

std::optional<Message> Receive(int socket, int flags, Fd* descriptor) {
  Header header{};
  // Peeking with MSG_TRUNC gives the packet's full length and leaves it queued, so the string can
  // be sized first: with the 16-byte header, 21 bytes mean 5 of data.
  const ssize_t size = recv(socket, &header, sizeof header, flags | MSG_PEEK | MSG_TRUNC);
  if (size < 0) return std::nullopt;
  // A closed peer shows up as size 0, which sets no errno. Callers tell EAGAIN and EINTR from a
  // lost link, so a stale value must not remain.
  if (static_cast<size_t>(size) < sizeof header) {
    errno = ECONNRESET;
    return std::nullopt;
  }

  Message message{header.kind, header.request, header.value, std::string(size - sizeof header, '\0')};
  iovec pieces[] = {{&header, sizeof header}, {message.data.data(), message.data.size()}};
  DescriptorSpace space;
  msghdr packet{.msg_iov = pieces,
                .msg_iovlen = std::size(pieces),
                .msg_control = descriptor ? space.bytes : nullptr,
                .msg_controllen = descriptor ? sizeof space.bytes : 0};
  if (recvmsg(socket, &packet, flags | MSG_CMSG_CLOEXEC) != size) return std::nullopt;
  if (const cmsghdr* control = CMSG_FIRSTHDR(&packet)) {
    int received = -1;
    std::memcpy(&received, CMSG_DATA(control), sizeof received);
    descriptor->reset(received);
  }
  return message;
}

Message Call(int socket, const Message& request, Fd* descriptor) {
  if (request.data.size() > kMaxData) return {.value = -EFBIG};
  if (!Send(socket, request)) return {.value = -EIO};
  for (;;) {
    if (auto answer = Receive(socket, 0, descriptor)) return std::move(*answer);
    if (errno != EINTR) return {.value = -EIO};
    // The request is still under way, so the loop goes on waiting. Returning now would leave its
    // answer for the next call to take as its own.
    Send(socket, {.kind = Kind::kSignal});
  }
}

Message CallOnce(const Message& request, const std::string& socket_path) {
  const Fd link = Connect(socket_path);
  return link ? Call(link.get(), request) : Message{.value = -ENOENT};
}

int64_t ResultOf(const Message& answer) {
  if (answer.value >= 0) return answer.value;
  errno = static_cast<int>(-answer.value);
  return -1;
}

}  // namespace board_link
