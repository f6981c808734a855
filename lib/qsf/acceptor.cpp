/*
 * Accepts one TCP connection per readiness event, hands it to the owner's callback, and takes the
 * listening socket off the event loop for a while when descriptors or memory run out. Handler and
 * timer take turns: Listen registers the handler, a shortage in Accept removes it and starts the
 * timer, and the timer calls Listen again. Both capture the address of the heap-allocated State,
 * so a TcpAcceptor can be moved without disturbing them.
 */
#include "lib/qsf/acceptor.h"

#include <cerrno>
#include <cstring>

#include "lib/qsf/io.h"
#include "lib/qsockaddr/socket.h"

namespace {

// What a pending connection cannot cure: accepting again at once would fail the same way.
bool IsShortage(int error) {
  return error == EMFILE || error == ENFILE || error == ENOBUFS || error == ENOMEM;
}

}  // namespace

struct TcpAcceptor::State {
  Fd socket;
  std::string name;
  AcceptCallback on_accept;
  IoHandler acceptable;
  Timer rest;
  bool short_of_descriptors = false;  // since the last connection that was accepted

  void Listen() {
    acceptable = RegisterIOHandler(
        socket.get(), EPOLLIN, [this](uint32_t) { Accept(); }, name);
  }

  void Accept() {
    SockAddr peer;
    Fd connection = AcceptConnection(socket, &peer);
    if (connection) {
      if (std::exchange(short_of_descriptors, false))
        LogMessage(kLogNotice, "%s: accepting again", name.c_str());
      return on_accept(std::move(connection), peer);
    }
    // Kept at once, because the log calls below may change errno.
    const int error = errno;
    if (error == EAGAIN || error == EWOULDBLOCK || error == EINTR) return;
    if (!IsShortage(error)) return LogMessage(kLogCritical, "Accept on socket failed: %s", strerror(error));
    // Once for each spell, however long it lasts.
    if (!std::exchange(short_of_descriptors, true))
      LogMessage(kLogCritical, "Accept on socket failed: %s", strerror(error));
    // The peer that could not be accepted keeps the socket readable, so a handler left in place
    // would be called again at once.
    RemoveIOHandler(acceptable);
    StartTimer(rest, kListenerRest);
  }
};

TcpAcceptor::TcpAcceptor(Fd socket, std::string name, AcceptCallback on_accept)
    : state_(std::make_unique<State>()) {
  State& state = *state_;
  state.socket = std::move(socket);
  state.name = std::move(name);
  state.on_accept = std::move(on_accept);
  state.rest = NewTimeout([&state] { state.Listen(); });
  state.Listen();
}

TcpAcceptor::TcpAcceptor() = default;
TcpAcceptor::TcpAcceptor(TcpAcceptor&&) noexcept = default;
TcpAcceptor& TcpAcceptor::operator=(TcpAcceptor&&) noexcept = default;
TcpAcceptor::~TcpAcceptor() = default;
