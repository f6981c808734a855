// An agent's sockets and the way of a packet into and out of them.
#pragma once

#include "lib/qice/records.h"

namespace ice {

// Before each packet on a plain TCP connection (RFC 4571).
using TcpFrameHeader = be16;

// Before each packet on a pseudo-TLS connection.
struct TurnFrameHeader {
  static constexpr uint16_t kControl = 0x0200;
  static constexpr uint16_t kData = 0x0300;

  be16 type;
  be16 length;
};

// ---- connection.cpp. Those that make a connection log their failure and give null.

ice_connection* ice_connection_new(ice_agent& agent, ice_component& component, ConnectionType type);
// On an even port for RTP and an odd one for RTCP.
ice_connection* ice_connection_new_udp(ice_agent& agent, ice_component& component, const SockAddr& address);
ice_connection* ice_connection_new_turn(ice_connection& to_server, const SockAddr& relayed_address);
// The record stays, and an outgoing connection opens again with the next packet.
void ice_connection_close(ice_connection& connection);

enum class PortChoice { kEven, kOdd, kAny };
// A socket with the agent's options on the next free port of its range, which is written to `address`.
Fd OpenSocket(ice_agent& agent, int type, SockAddr& address, PortChoice choice);
void SetSocketOptions(const ice_agent& agent, int fd, int type, int family);
// Has the real-time thread call `handler` with the connection, in place of any handler before.
void Watch(ice_connection& connection, uint32_t events, ice_io_handler handler, const char* name);

const char* ConnectionName(const ice_connection& connection);
// All STUN traffic of a connection goes through this one agent, where its answers arrive too.
stun::stun_agent& StunAgentOf(const ice_connection& connection);
PacketPtr NewPacket(const ice_agent& agent);

// ---- tcp.cpp

ice_connection* ice_connection_new_tcp_listen(ice_agent& agent, ice_component& component,
                                              const SockAddr& address);
ice_connection* ice_connection_new_tcp_active(ice_agent& agent, ice_component& component,
                                              const SockAddr& address, const SockAddr& peer_address);
ice_connection* ice_connection_new_pseudo_tls(ice_agent& agent, ice_component& component,
                                              const SockAddr& address);
// Starts to connect a closed outgoing connection; leaves any other alone.
void OpenOnDemand(ice_connection& connection, const SockAddr& destination);

// ---- receive.cpp

void OpenStunPipe(ice_agent& agent);
// Takes a datagram, or one frame of a stream with its header.
void ice_agent_recv(ice_connection& connection, const SockAddr& source, PacketPtr pkt);
void ice_stun_data_received(void* key, PacketPtr pkt, const SockAddr& peer);

// ---- send.cpp

enum class Content { kStun, kMedia };
bool ice_connection_send(ice_connection& connection, const packet& pkt, const SockAddr& destination,
                         Content content);
bool ice_stun_send(void* key, const packet& pkt, const SockAddr& destination);

}  // namespace ice
