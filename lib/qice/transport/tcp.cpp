// TCP connections: accepting, connecting on demand, the pseudo-TLS greeting and cutting a stream into frames.
#include <sys/epoll.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "lib/qice/transport/transport.h"
#include "lib/wire/writer.h"

namespace ice {
namespace {

constexpr int kListenBacklog = 2;
constexpr size_t kClientHelloSize = 50;
constexpr size_t kServerHelloSize = 83;
// A peer that floods its connection must not hold up the audio of other calls.
constexpr int kMaxReadsPerEvent = 64;

// An MS-TURN relay wants to look like TLS to a firewall, but nothing is ever encrypted.
Octets<kClientHelloSize> ClientHello() {
  constexpr uint8_t kHandshakeRecord = 0x16;
  constexpr uint8_t kClientHello = 1;
  constexpr uint16_t kTls10 = 0x0301;
  constexpr uint16_t kDhAnonRc4Md5 = 0x0018;
  constexpr int kRandomSize = 28;

  Octets<kClientHelloSize> hello;
  wire::Writer out{hello};
  out.u8(kHandshakeRecord).be16(kTls10).be16(kClientHelloSize - 5);
  out.u8(kClientHello)
      .be24(kClientHelloSize - 9)
      .be16(kTls10)
      .be32(static_cast<uint32_t>(std::time(nullptr)));
  for (int i = 0; i < kRandomSize; ++i) out.u8(static_cast<uint8_t>(random()));
  out.u8(0);                        // no session id
  out.be16(2).be16(kDhAnonRc4Md5);  // cipher suites
  out.u8(1).u8(0);                  // compression methods
  return hello;
}

size_t HeaderSize(const ice_connection& connection) {
  return connection.type == ConnectionType::kPseudoTls ? sizeof(TurnFrameHeader) : sizeof(TcpFrameHeader);
}

// How long the frame is, for all that has been read of it.
size_t ExpectedSize(const ice_connection& connection) {
  if (connection.state == ConnectionState::kHelloSent) return kServerHelloSize;
  const size_t header_size = HeaderSize(connection);
  if (connection.frame_read < header_size) return header_size;
  const ByteView frame = packet_buffer(*connection.frame);
  if (connection.type == ConnectionType::kPseudoTls)
    return header_size + wire::View<TurnFrameHeader>(frame)->length;
  return header_size + *wire::View<TcpFrameHeader>(frame);
}

void RefuseFrame(ice_connection& connection, size_t size) {
  const auto length = static_cast<unsigned>(size - HeaderSize(connection));
  if (connection.type == ConnectionType::kPseudoTls) {
    ICE_LOG(1, "Bogus TURN framing length received: %u", length);
  } else {
    ICE_LOG(1, "Bogus TCP framing length received: %u", length);
  }
  ice_connection_close(connection);
}

void AdvanceFrame(ice_connection& connection, size_t bytes_read) {
  connection.frame_read += bytes_read;
  const size_t size = ExpectedSize(connection);
  if (size > packet_buffer(*connection.frame).size()) return RefuseFrame(connection, size);
  if (connection.frame_read < size) return;

  connection.frame_read = 0;
  if (connection.state == ConnectionState::kHelloSent) {
    connection.state = ConnectionState::kOpen;
  } else if (size > HeaderSize(connection)) {
    packet_set_data_len(*connection.frame, size);
    ice_agent_recv(connection, connection.peer_address, std::move(connection.frame));
  }
}

void ice_connection_tcp_io_handler(int fd, uint32_t events, void* argument) {
  auto& connection = *static_cast<ice_connection*>(argument);
  for (int reads = 0; reads < kMaxReadsPerEvent && connection.socket; ++reads) {
    if (!connection.frame) connection.frame = NewPacket(connection.agent);
    const MutableBytes wanted =
        packet_buffer(*connection.frame).first(ExpectedSize(connection)).subspan(connection.frame_read);
    const ssize_t length = read(fd, wanted.data(), wanted.size());
    if (length > 0) {
      AdvanceFrame(connection, length);
      continue;
    }
    if (length < 0 && errno == EAGAIN) {
      if (!(events & (EPOLLERR | EPOLLHUP))) return;
      ICE_LOG(1, "TCP connection error fd=%d peer_address=%s", fd, ADDRESS_TEXT(connection.peer_address));
    } else if (length < 0) {
      ICE_LOG(1, "Receive error fd=%d peer_address=%s: %s", fd, ADDRESS_TEXT(connection.peer_address),
              std::strerror(errno));
    }
    ice_connection_close(connection);
  }
}

bool HasConnected(const ice_connection& connection, uint32_t events) {
  const int fd = connection.socket.get();
  int error = 0;
  socklen_t size = sizeof error;
  if (getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &size) != 0) {
    ICE_LOG(1, "Error reading socket error status: %s", std::strerror(errno));
  } else if (error != 0) {
    ICE_LOG(1, "TCP connect failure fd=%d, peer_address=%s: %s", fd, ADDRESS_TEXT(connection.peer_address),
            std::strerror(error));
  } else if (events & (EPOLLERR | EPOLLHUP)) {
    ICE_LOG(1, "TCP connect failure fd=%d, peer_address=%s", fd, ADDRESS_TEXT(connection.peer_address));
  } else {
    return true;
  }
  return false;
}

void ice_connection_tcp_connect_handler(int fd, uint32_t events, void* argument) {
  auto& connection = *static_cast<ice_connection*>(argument);
  if (!HasConnected(connection, events)) return ice_connection_close(connection);
  connection.local_address = q_sockaddr_socket_local(fd);
  connection.state = ConnectionState::kOpen;
  if (connection.type == ConnectionType::kPseudoTls) {
    if (send(fd, ClientHello().data(), kClientHelloSize, MSG_NOSIGNAL) != kClientHelloSize) {
      ICE_LOG(1, "ClientHello send failed: %s", std::strerror(errno));
      return ice_connection_close(connection);
    }
    connection.state = ConnectionState::kHelloSent;
  }
  Watch(connection, EPOLLIN, ice_connection_tcp_io_handler, "ICE TCP connected");
}

void ice_connection_new_tcp_passive(ice_connection& listener, Fd fd, const SockAddr& peer_address) {
  ice_connection* connection =
      ice_connection_new(listener.agent, listener.component, ConnectionType::kTcpPassive);
  if (!connection) return;
  SetSocketOptions(listener.agent, fd.get(), SOCK_STREAM, peer_address.family());
  connection->socket = std::move(fd);
  connection->state = ConnectionState::kOpen;
  connection->local_address = listener.local_address;
  connection->peer_address = peer_address;
  connection->candidates = listener.candidates;
  listener.component.last_accepted = connection;
  Watch(*connection, EPOLLIN, ice_connection_tcp_io_handler, "ICE TCP passive");
}

void ice_connection_tcp_accept_handler(int fd, uint32_t /*events*/, void* argument) {
  SockAddr peer_address;
  socklen_t size = sizeof peer_address;
  Fd accepted{accept4(fd, peer_address.native(), &size, SOCK_NONBLOCK | SOCK_CLOEXEC)};
  if (!accepted) {
    ICE_LOG(1, "accept: %s", std::strerror(errno));
    return;
  }
  ice_connection_new_tcp_passive(*static_cast<ice_connection*>(argument), std::move(accepted), peer_address);
}

// Bound, but neither listening nor connected.
ice_connection* NewStream(ice_agent& agent, ice_component& component, ConnectionType type, SockAddr address) {
  Fd fd = OpenSocket(agent, SOCK_STREAM, address, PortChoice::kAny);
  ice_connection* connection = fd ? ice_connection_new(agent, component, type) : nullptr;
  if (!connection) return nullptr;
  connection->socket = std::move(fd);
  connection->local_address = address;
  return connection;
}

}  // namespace

ice_connection* ice_connection_new_tcp_listen(ice_agent& agent, ice_component& component,
                                              const SockAddr& address) {
  ice_connection* connection = NewStream(agent, component, ConnectionType::kTcpListen, address);
  if (!connection) return nullptr;
  if (listen(connection->socket.get(), kListenBacklog) != 0) {
    ICE_LOG(1, "sockfd=%d err=%s", connection->socket.get(), std::strerror(errno));
    ice_connection_close(*connection);
    return nullptr;
  }
  connection->state = ConnectionState::kOpen;
  Watch(*connection, EPOLLIN, ice_connection_tcp_accept_handler, "ICE TCP listen");
  return connection;
}

ice_connection* ice_connection_new_tcp_active(ice_agent& agent, ice_component& component,
                                              const SockAddr& address, const SockAddr& peer_address) {
  ice_connection* connection = NewStream(agent, component, ConnectionType::kTcpActive, address);
  if (connection) connection->peer_address = peer_address;
  return connection;
}

ice_connection* ice_connection_new_pseudo_tls(ice_agent& agent, ice_component& component,
                                              const SockAddr& address) {
  return NewStream(agent, component, ConnectionType::kPseudoTls, address);
}

void OpenOnDemand(ice_connection& connection, const SockAddr& destination) {
  if (connection.state != ConnectionState::kClosed || connection.type == ConnectionType::kTcpPassive) return;
  if (!connection.socket) {
    connection.socket = OpenSocket(connection.agent, SOCK_STREAM, connection.local_address, PortChoice::kAny);
    if (!connection.socket) return;
  }
  connection.peer_address = destination;
  if (connect(connection.socket.get(), destination.native(), q_sockaddr_len(destination)) != 0 &&
      errno != EINPROGRESS) {
    const int error = errno;
    ICE_LOG(1, "%s: errno=%d %s", ADDRESS_TEXT(destination), error, std::strerror(error));
    return ice_connection_close(connection);
  }
  connection.state = ConnectionState::kConnecting;
  Watch(connection, EPOLLOUT, ice_connection_tcp_connect_handler, "ICE TCP connect");
}

}  // namespace ice
