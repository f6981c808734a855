#include "lib/qsf/unix_socket.h"

#include <sys/un.h>

namespace {

class AbstractAddress {
 public:
  // The name follows a leading NUL and has none behind it.
  explicit AbstractAddress(std::string_view name)
      : size_(offsetof(sockaddr_un, sun_path) + 1 +
              name.copy(address_.sun_path + 1, sizeof(address_.sun_path) - 1)) {}

  const sockaddr* get() const { return reinterpret_cast<const sockaddr*>(&address_); }
  socklen_t size() const { return size_; }

 private:
  sockaddr_un address_{.sun_family = AF_UNIX};
  socklen_t size_;
};

Fd NewSocket(int type) { return Fd{socket(AF_UNIX, type | SOCK_NONBLOCK | SOCK_CLOEXEC, 0)}; }

}  // namespace

Fd BindAbstractSocket(std::string_view name, int type) {
  const AbstractAddress address{name};
  Fd socket = NewSocket(type);
  if (!socket || bind(socket.get(), address.get(), address.size()) != 0) return {};
  if (type != SOCK_DGRAM && listen(socket.get(), SOMAXCONN) != 0) return {};
  return socket;
}

Fd ConnectAbstractSocket(std::string_view name, int type) {
  const AbstractAddress address{name};
  Fd socket = NewSocket(type);
  if (!socket || connect(socket.get(), address.get(), address.size()) != 0) return {};
  return socket;
}

Fd NewUnixDatagramSocket() { return NewSocket(SOCK_DGRAM); }

bool ConnectSocketTo(const Fd& socket, std::string_view name) {
  const AbstractAddress address{name};
  return connect(socket.get(), address.get(), address.size()) == 0;
}

bool SendToAbstractSocket(const Fd& socket, std::string_view name, ByteView datagram) {
  const AbstractAddress address{name};
  return sendto(socket.get(), datagram.data(), datagram.size(), MSG_NOSIGNAL, address.get(),
                address.size()) >= 0;
}
