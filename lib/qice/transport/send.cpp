// Sending: each layer puts its header on the stack in front of the packet, and the kernel gathers the pieces.
#include <cerrno>
#include <cstring>

#include "lib/qice/transport/transport.h"

namespace ice {
namespace {

uint16_t Length(const packet& pkt) { return static_cast<uint16_t>(packet_len(pkt)); }

ssize_t SendPieces(int fd, const packet& pkt, SockAddr* destination) {
  PacketIovec pieces;
  msghdr message{};
  message.msg_name = destination;
  message.msg_namelen = destination ? q_sockaddr_len(*destination) : 0;
  message.msg_iov = pieces.data();
  message.msg_iovlen = packet_to_iovec(pkt, pieces);
  return sendmsg(fd, &message, MSG_NOSIGNAL);
}

bool SendDatagram(const ice_connection& connection, const packet& pkt, SockAddr destination) {
  if (SendPieces(connection.socket.get(), pkt, &destination) >= 0) return true;
  const int error = errno;
  ICE_LOG(2, "sendmsg %s: %s", ADDRESS_TEXT(destination), std::strerror(error));
  return false;
}

bool SendOnStream(ice_connection& connection, const packet& frame, const SockAddr& destination) {
  if (connection.state != ConnectionState::kOpen) {
    OpenOnDemand(connection, destination);
    return false;
  }
  const ssize_t sent = SendPieces(connection.socket.get(), frame, nullptr);
  if (sent == static_cast<ssize_t>(packet_len(frame))) return true;
  ICE_LOG(1, "sendmsg: %s", sent < 0 ? std::strerror(errno) : "frame cut short");
  // After half a frame the far end would never find the start of another.
  if (sent > 0) ice_connection_close(connection);
  return false;
}

bool SendThroughRelay(const ice_connection& turn, packet& pkt, const SockAddr& destination) {
  ice_connection& to_server = *turn.related;
  if (turn.bound_destination != destination) {
    return stun::stun_agent_send_indication(StunAgentOf(to_server), destination, pkt, &to_server);
  }
  const stun::ChannelDataHeader header{static_cast<uint16_t>(stun::kChannelBase + turn.component.id),
                                       Length(pkt)};
  if (!turn.agent.ms_turn()) packet_prepend(pkt, wire::BytesOf(header));
  const stun_server_config& server = turn.agent.server;
  return ice_connection_send(to_server, pkt,
                             turn.transport == IceTransport::kUdp ? server.udp_address : server.tcp_address,
                             Content::kMedia);
}

}  // namespace

bool ice_connection_send(ice_connection& connection, const packet& pkt, const SockAddr& destination,
                         Content content) {
  if (connection.type == ConnectionType::kUdp) return SendDatagram(connection, pkt, destination);
  if (connection.type == ConnectionType::kTcpListen) return false;

  packet frame = packet_clone(pkt);
  const TcpFrameHeader tcp_header = Length(pkt);
  const TurnFrameHeader turn_header{
      content == Content::kStun ? TurnFrameHeader::kControl : TurnFrameHeader::kData, Length(pkt)};
  if (connection.type == ConnectionType::kPseudoTls) {
    packet_prepend(frame, wire::BytesOf(turn_header));
  } else if (connection.transport == IceTransport::kTcp) {
    packet_prepend(frame, wire::BytesOf(tcp_header));
  }
  if (connection.type == ConnectionType::kTurn) return SendThroughRelay(connection, frame, destination);
  return SendOnStream(connection, frame, destination);
}

bool ice_stun_send(void* key, const packet& pkt, const SockAddr& destination) {
  return ice_connection_send(*static_cast<ice_connection*>(key), pkt, destination, Content::kStun);
}

}  // namespace ice
