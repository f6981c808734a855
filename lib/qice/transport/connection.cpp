// The table of connections, the choice of ports, socket options and the UDP sockets.
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/epoll.h>

#include <cerrno>
#include <cstring>

#include "lib/qice/transport/transport.h"

namespace ice {
namespace {

constexpr size_t kMaxConnections = 120;

void SetOption(int fd, int level, int option, int value, const char* name) {
  if (setsockopt(fd, level, option, &value, sizeof value) != 0) {
    ICE_LOG(1, "setsockopt(%s): %s", name, std::strerror(errno));
  }
}

int FirstPort(int next, PortChoice choice) {
  switch (choice) {
    case PortChoice::kEven: return (next + 1) & ~1;
    case PortChoice::kOdd: return next | 1;
    default: return next + 1;
  }
}

bool ice_bind_socket(ice_agent& agent, int fd, SockAddr& address, PortChoice choice) {
  const int step = choice == PortChoice::kAny ? 1 : 2;
  const int range = agent.max_port - agent.min_port + 1;
  int port = FirstPort(agent.next_port, choice);
  for (int tried = 0; tried < range; tried += step, port += step) {
    while (port > agent.max_port) port -= range;
    q_sockaddr_set_port(address, static_cast<uint16_t>(port));
    if (bind(fd, address.native(), q_sockaddr_len(address)) == 0) {
      agent.next_port = address.port();
      return true;
    }
    if (errno != EADDRINUSE) break;
  }
  ICE_LOG(1, "bind %s fd=%d address=%s", std::strerror(errno), fd, ADDRESS_TEXT(address));
  return false;
}

void ice_connection_udp_handler(int fd, uint32_t /*events*/, void* argument) {
  auto& connection = *static_cast<ice_connection*>(argument);
  PacketPtr pkt = NewPacket(connection.agent);
  const MutableBytes buffer = packet_buffer(*pkt);
  SockAddr source;
  socklen_t source_length = sizeof source;
  const ssize_t length = recvfrom(fd, buffer.data(), buffer.size(), 0, source.native(), &source_length);
  if (length < 0) {
    ICE_LOG(1, "ICE recv failed: %s", std::strerror(errno));
    return;
  }
  packet_set_data_len(*pkt, length);
  ice_agent_recv(connection, source, std::move(pkt));
}

}  // namespace

void SetSocketOptions(const ice_agent& agent, int fd, int type, int family) {
  if (family == AF_INET) {
    SetOption(fd, IPPROTO_IP, IP_TOS, agent.type_of_service, "IP_TOS");
  } else {
    SetOption(fd, IPPROTO_IPV6, IPV6_TCLASS, agent.type_of_service, "IPV6_TCLASS");
  }
  SetOption(fd, SOL_SOCKET, SO_PRIORITY, agent.socket_priority, "SO_PRIORITY");
  if (type != SOCK_STREAM) return;
  SetOption(fd, IPPROTO_TCP, TCP_CORK, 0, "TCP_CORK");
  SetOption(fd, IPPROTO_TCP, TCP_NODELAY, 1, "TCP_NODELAY");
  SetOption(fd, IPPROTO_TCP, TCP_QUICKACK, 1, "TCP_QUICKACK");
}

Fd OpenSocket(ice_agent& agent, int type, SockAddr& address, PortChoice choice) {
  Fd fd{socket(address.family(), type | SOCK_NONBLOCK | SOCK_CLOEXEC, 0)};
  if (!fd) {
    ICE_LOG(1, "socket: %s", std::strerror(errno));
    return {};
  }
  SetSocketOptions(agent, fd.get(), type, address.family());
  if (!ice_bind_socket(agent, fd.get(), address, choice)) return {};
  return fd;
}

void Watch(ice_connection& connection, uint32_t events, ice_io_handler handler, const char* name) {
  connection.io.reset();  // the host keeps one handler for a descriptor
  connection.io = AddIoHandler(connection.agent.user, connection.socket.get(), events, Thread::kRealTime,
                               handler, &connection, name);
}

ice_connection* ice_connection_new(ice_agent& agent, ice_component& component, ConnectionType type) {
  const auto count = static_cast<uint32_t>(agent.connections.size());
  if (count >= kMaxConnections) {
    ICE_LOG(1, "Unable to create connection: component=%p (%d) connection_count=%u",
            static_cast<void*>(&component), static_cast<int>(component.id), count);
    return nullptr;
  }
  const IceTransport transport = type == ConnectionType::kUdp ? IceTransport::kUdp : IceTransport::kTcp;
  return agent.connections.emplace_back(new ice_connection{agent, component, type, count, transport}).get();
}

ice_connection* ice_connection_new_udp(ice_agent& agent, ice_component& component, const SockAddr& address) {
  SockAddr bound = address;
  Fd fd = OpenSocket(agent, SOCK_DGRAM, bound,
                     component.id == kIceRtpComponent ? PortChoice::kEven : PortChoice::kOdd);
  ice_connection* connection = fd ? ice_connection_new(agent, component, ConnectionType::kUdp) : nullptr;
  if (!connection) return nullptr;
  connection->socket = std::move(fd);
  connection->local_address = bound;
  connection->state = ConnectionState::kOpen;
  Watch(*connection, EPOLLIN, ice_connection_udp_handler, "ICE UDP");
  return connection;
}

ice_connection* ice_connection_new_turn(ice_connection& to_server, const SockAddr& relayed_address) {
  ice_connection* turn = ice_connection_new(to_server.agent, to_server.component, ConnectionType::kTurn);
  if (!turn) return nullptr;
  turn->transport = to_server.transport;
  turn->local_address = relayed_address;
  turn->state = ConnectionState::kOpen;
  turn->allocated = true;
  turn->related = &to_server;
  to_server.related = turn;
  return turn;
}

void ice_connection_close(ice_connection& connection) {
  ICE_LOG(3, "%s id=%u", ConnectionName(connection), connection.id);
  connection.io.reset();
  connection.socket.reset();
  connection.frame.reset();
  connection.frame_read = 0;
  connection.state = ConnectionState::kClosed;
}

const char* ConnectionName(const ice_connection& connection) {
  constexpr const char* kNames[] = {"UDP", "TCP-ACT", "TCP-PASS", "TCP-LISTEN", "PSEUDO-TLS", "TURN"};
  return kNames[static_cast<size_t>(connection.type)];
}

stun::stun_agent& StunAgentOf(const ice_connection& connection) {
  const ice_component& component = connection.component;
  return connection.transport == IceTransport::kUdp ? *component.udp_stun : *component.tcp_stun;
}

PacketPtr NewPacket(const ice_agent& agent) {
  return agent.pool ? packet_pool_get(*agent.pool) : packet_new(kPacketSize);
}

}  // namespace ice
