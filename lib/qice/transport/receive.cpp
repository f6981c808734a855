// What arrives is unwrapped and sorted in the real-time thread. Media goes straight to the host; STUN goes
// through a socket pair to the event loop, where the transactions and their timers live.
#include <sys/epoll.h>

#include <cerrno>
#include <cstring>

#include "lib/qice/transport/transport.h"
#include "lib/wire/reader.h"

namespace ice {
namespace {

enum class PacketClass { kUnknown, kStun, kStunData, kRtp, kChannelData, kDtls };
constexpr const char* kClassNames[] = {"Unknown", "STUN", "STUN_DATA", "RTP", "TURN", "DTLS"};

// Before each message in the socket pair.
struct PipeHeader {
  uint32_t connection_id;
  SockAddr source;
};

// By the first byte (RFC 7983).
PacketClass Classify(const ice_agent& agent, ByteView bytes) {
  if (bytes.empty()) return PacketClass::kUnknown;
  const uint16_t stun_type = wire::Reader{bytes}.be16();
  if (stun_type == stun::kDataIndication || (stun_type == stun::kMsDataIndication && agent.ms_turn())) {
    return PacketClass::kStunData;
  }
  const uint8_t first = bytes.front();
  if (first <= 1) return PacketClass::kStun;
  if (first >= 20 && first <= 63) return PacketClass::kDtls;
  if (first >= 64 && first <= 127) return PacketClass::kChannelData;
  if (first >= 128 && first <= 191) return PacketClass::kRtp;
  return PacketClass::kUnknown;
}

// By the packet type, which no payload type in use collides with (RFC 5761).
bool IsRtcp(ByteView bytes) { return bytes.size() >= 2 && bytes[1] >= 192 && bytes[1] <= 223; }

void PassToEventLoop(const ice_connection& connection, const SockAddr& source, const packet& pkt) {
  PipeHeader header{connection.id, source};
  const MutableBytes message = packet_data(pkt);
  const iovec pieces[] = {{&header, sizeof header}, {message.data(), message.size()}};
  if (writev(connection.agent.pipe_writer.get(), pieces, std::size(pieces)) < 0) {
    ICE_LOG(1, "writev: %s", std::strerror(errno));
  }
}

void ice_agent_stun_pipe_handler(int fd, uint32_t /*events*/, void* argument) {
  auto& agent = *static_cast<ice_agent*>(argument);
  PacketPtr pkt = packet_new(kPacketSize);
  PipeHeader header;
  const MutableBytes buffer = packet_buffer(*pkt);
  const iovec pieces[] = {{&header, sizeof header}, {buffer.data(), buffer.size()}};
  const ssize_t length = readv(fd, pieces, std::size(pieces));
  if (length < static_cast<ssize_t>(sizeof header)) return;
  if (header.connection_id >= agent.connections.size()) {
    ICE_LOG(1, "No connection found");
    return;
  }
  ice_connection& connection = *agent.connections[header.connection_id];
  packet_set_data_len(*pkt, length - sizeof header);
  stun::stun_agent_recv(StunAgentOf(connection), std::move(pkt), header.source, &connection);
}

const ice_peer* FindSender(const ice_connection& connection, const SockAddr& source) {
  if (connection.peer) return connection.peer;
  const ice_candidate_pair* selected = connection.component.selected;
  if (selected && selected->remote.address == source) return &selected->peer;
  for (const auto& [id, peer] : connection.agent.peers) {
    for (const ice_candidate& candidate : peer->candidates) {
      if (candidate.address == source) return peer.get();
    }
  }
  return nullptr;
}

void DeliverMedia(const ice_connection& connection, const SockAddr& source, PacketPtr pkt) {
  ice_agent& agent = connection.agent;
  const ice_peer* sender = FindSender(connection, source);
  if (sender && sender != agent.media_peer()) return;
  // One TCP connection may carry both components.
  const bool shared_rtcp = connection.transport == IceTransport::kTcp && IsRtcp(packet_data(*pkt));
  agent.on_data(agent, agent.user, shared_rtcp ? kIceRtcpComponent : connection.component.id, std::move(pkt));
}

void Dispatch(ice_connection& connection, const SockAddr& source, PacketPtr pkt) {
  const PacketClass kind = Classify(connection.agent, packet_data(*pkt));
  ICE_LOG(5, "%s %s length=%u source=%s", ConnectionName(connection), kClassNames[static_cast<size_t>(kind)],
          packet_len(pkt), ADDRESS_TEXT(source));
  switch (kind) {
    case PacketClass::kRtp: return DeliverMedia(connection, source, std::move(pkt));
    case PacketClass::kStun: return PassToEventLoop(connection, source, *pkt);
    case PacketClass::kStunData:
      stun::stun_agent_recv(StunAgentOf(connection), std::move(pkt), source, &connection);
      return;
    default: ICE_LOG(1, "Bad packet");
  }
}

void ReceiveDatagram(ice_connection& connection, const SockAddr& source, PacketPtr pkt) {
  if (Classify(connection.agent, packet_data(*pkt)) == PacketClass::kChannelData) {
    wire::Reader in{packet_data(*pkt)};
    in.skip(in.record<stun::ChannelDataHeader>().length);
    // One that is cut short stays what it is, a bad packet.
    if (in.ok()) packet_cut(*pkt, sizeof(stun::ChannelDataHeader), in.remaining());
  }
  Dispatch(connection, source, std::move(pkt));
}

// A relay passes on the peer's stream as it comes, so there may be several frames.
void ReceiveFrames(ice_connection& connection, const SockAddr& source, PacketPtr pkt) {
  while (pkt) {
    wire::Reader in{packet_data(*pkt)};
    in.skip(in.record<TcpFrameHeader>());
    if (!in.ok()) {
      ICE_LOG(1, "Bad packet");
      return;
    }
    const ByteView rest = in.rest();
    PacketPtr next = rest.empty() ? nullptr : NewPacket(connection.agent);
    if (next) packet_set_data_len(*next, wire::CopyBytes(rest, packet_buffer(*next)));
    packet_cut(*pkt, sizeof(TcpFrameHeader), rest.size());
    Dispatch(connection, source, std::exchange(pkt, std::move(next)));
  }
}

void ReceiveFromRelay(ice_connection& connection, const SockAddr& source, PacketPtr pkt) {
  const uint16_t type = wire::Reader{packet_data(*pkt)}.record<TurnFrameHeader>().type;
  packet_cut(*pkt, sizeof(TurnFrameHeader), 0);
  if (type != TurnFrameHeader::kData) return Dispatch(connection, source, std::move(pkt));
  if (!connection.bound_destination) return ReceiveFrames(connection, source, std::move(pkt));
  ReceiveFrames(*connection.related, *connection.bound_destination, std::move(pkt));
}

}  // namespace

void OpenStunPipe(ice_agent& agent) {
  int ends[2];
  if (socketpair(AF_UNIX, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0, ends) != 0) {
    ICE_LOG(1, "socketpair: %s", std::strerror(errno));
    return;
  }
  agent.pipe_reader.reset(ends[0]);
  agent.pipe_writer.reset(ends[1]);
  agent.pipe_io = AddIoHandler(agent.user, ends[0], EPOLLIN, Thread::kEventLoop, ice_agent_stun_pipe_handler,
                               &agent, "ICE STUN pipe");
}

void ice_agent_recv(ice_connection& connection, const SockAddr& source, PacketPtr pkt) {
  if (connection.transport == IceTransport::kUdp) return ReceiveDatagram(connection, source, std::move(pkt));
  if (connection.type == ConnectionType::kPseudoTls)
    return ReceiveFromRelay(connection, source, std::move(pkt));
  ReceiveFrames(connection, source, std::move(pkt));
}

void ice_stun_data_received(void* key, PacketPtr pkt, const SockAddr& peer) {
  ice_connection* turn = static_cast<ice_connection*>(key)->related;
  if (!turn || turn->type != ConnectionType::kTurn) {
    ICE_LOG(1, "Data indication without a relay, peer=%s", ADDRESS_TEXT(peer));
    return;
  }
  ice_agent_recv(*turn, peer, std::move(pkt));
}

}  // namespace ice
