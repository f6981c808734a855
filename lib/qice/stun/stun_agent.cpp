// The STUN agent's settings, and the sorting of what it receives.
#include "lib/qice/stun/state.h"

namespace stun {
namespace {

// Screens a received packet in stun_agent_recv, then passes it on by type as relayed data, an
// answer or a Binding request. Relayed data leaves through the data callback, which may hand it
// back to stun_agent_recv; the agent's depth counter bounds that recursion. The mode has to be set
// first, since it decides how credentials are decoded and which types and address encodings apply.
constexpr int kMaxDepth = 2;
constexpr size_t kWrappingReserve = 256;

bool IsStunMessage(const stun_agent& agent, ByteView bytes, const SockAddr& source) {
  // Depth is 0 for a packet from outside and 1 for one unwrapped from a Data indication; a packet
  // unwrapped twice arrives at 2 and is refused.
  if (agent.depth >= kMaxDepth) {
    STUN_LOG(1, "Max STUN packet nesting exceeded address=%s", ADDRESS_TEXT(source));
    return false;
  }
  const auto* header = wire::View<Header>(bytes);
  if (!header) {
    STUN_LOG(1, "Received STUN packet too small address=%s", ADDRESS_TEXT(source));
    return false;
  }
  if (!agent.classic && wire::Reader{header->key}.be32() != kMagicCookie) {
    STUN_LOG(1, "Received STUN packet without magic cookie address=%s", ADDRESS_TEXT(source));
    return false;
  }
  // The length must match exactly: a 100-byte packet passes only with 80 in its header. The size
  // check above keeps the subtraction from wrapping.
  if (header->type > kLastMessageType || header->length != bytes.size() - sizeof(Header)) {
    STUN_LOG(3, "RTP");
    return false;
  }
  return true;
}

void HandleDataIndication(stun_agent& agent, const MessageView& message, PacketPtr pkt, void* key) {
  const auto peer = stun_message_find_address(message, kXorPeerAddress,
                                              agent.ms_turn() ? Encoding::kPlain : Encoding::kXor);
  if (!peer) {
    STUN_LOG(1, "XOR_PEER_ADDRESS attribute missing");
    return;
  }
  const auto data = stun_message_find_attribute(message, kData);
  if (!data) {
    STUN_LOG(1, "DATA attribute missing");
    return;
  }
  if (!agent.callbacks.data) return;

  // With a 20-byte header, a 12-byte address attribute and 4 bytes of DATA header the offset is
  // 36; 101 bytes of data in a 140-byte message then leave 3 to cut at the end.
  const size_t offset = data->data() - message.bytes.data();
  packet_cut(*pkt, offset, message.bytes.size() - offset - data->size());
  ++agent.depth;
  agent.callbacks.data(key, std::move(pkt), *peer);
  --agent.depth;
}

}  // namespace

AgentPtr stun_agent_new(void* context, Callbacks callbacks) {
  AgentPtr agent{new stun_agent{context, std::move(callbacks)}};
  agent->send_wrapping.head.reserve(kWrappingReserve);
  agent->send_wrapping.tail.reserve(kWrappingReserve);
  return agent;
}

void stun_agent_free(stun_agent* agent) { delete agent; }

void stun_agent_set_compat_mode(stun_agent& agent, IceMode mode) { agent.mode = mode; }

void stun_agent_set_rfc3489_mode(stun_agent& agent, bool enable) { agent.classic = enable; }

void stun_agent_set_brevant_ice_bug_workaround(stun_agent& agent, bool enable) {
  agent.hide_version_from_old_peers = enable;
}

void stun_agent_set_server(stun_agent& agent, SockAddr& server, std::string_view username,
                           std::string_view password) {
  const auto decode = [&](std::string_view text) {
    return agent.ms_turn() ? std::string{wire::AsText(qcrypt_base64_decode(text))} : std::string{text};
  };
  agent.server = &server;
  agent.credentials.username = decode(username);
  agent.credentials.password = decode(password);
  agent.credentials.realm.clear();
}

bool stun_agent_recv(stun_agent& agent, PacketPtr pkt, const SockAddr& source, void* key) {
  const MessageView message{packet_data(*pkt), agent.mode};
  if (!IsStunMessage(agent, message.bytes, source)) return false;

  const unsigned type = message.header().type;
  // Must come before the answer test: kMsDataIndication is 0x0115, which contains kAnswerBit and
  // would otherwise go to HandleAnswer.
  if (type == kDataIndication || (type == kMsDataIndication && agent.ms_turn())) {
    HandleDataIndication(agent, message, std::move(pkt), key);
  } else if (type & kAnswerBit) {
    HandleAnswer(agent, message, source);
  } else if (type == kBindingRequest) {
    HandleBindRequest(agent, message, source, key);
  } else if (!(type & kIndicationBit)) {
    STUN_LOG(1, "Unknown request type: %u address=%s", type, ADDRESS_TEXT(source));
  } else if (type != kBindingIndication) {
    STUN_LOG(1, "Unknown indication type: %u address=%s", type, ADDRESS_TEXT(source));
  }
  // True says only that the packet was STUN, even if its type was unknown or its handler dropped
  // it.
  return true;
}

}  // namespace stun
