// fuzz options: -max_len=4096
// STUN and TURN messages from a peer or a relay, handed to a STUN agent as the ICE transport hands them in.
//
// The input is a byte of settings and then messages, each after its length (2 bytes, big-endian). The
// settings choose the dialect and a request that the agent sends first, whose transaction id every message
// then takes, so that answers are matched. Where they ask, a message is built anew with this agent's writer
// and protected with the password of the Binding requests, so that its checks pass and what lies behind them
// is read.
#include <algorithm>
#include <cstring>

#include "lib/qcrypt/qcrypt.h"
#include "lib/qice/stun/message.h"
#include "lib/qice/stun/stun_agent.h"
#include "lib/wire/reader.h"

namespace {

using namespace stun;

constexpr char kPassword[] = "9uB6ZvEpe1qhnNNk5GC3xLmr";
constexpr size_t kMaxMessages = 8;
constexpr uint8_t kMsTurn = 0x01;
constexpr uint8_t kClassic = 0x02;
constexpr uint8_t kFixLength = 0x04;
constexpr uint8_t kProtect = 0x08;
constexpr uint8_t kMsCrc = 0x10;
constexpr int kRequestShift = 5;  // the top three bits: which request goes first

int timer_handle;
const SockAddr kServer = q_sockaddr_from_str("192.0.2.1")->WithPort(3478);

void* NewTimer(void*, ice_timer_callback, void*, std::chrono::milliseconds, const char*) {
  return &timer_handle;
}

const ice_host_ops kHost = {
    .io_add = [](void*, int, uint32_t, bool, ice_io_handler, void*, const char*) -> void* { return nullptr; },
    .io_remove = [](void*) {},
    .timer_new = NewTimer,
    .timer_delete = [](void*) {},
    .timer_start = [](void*, std::chrono::milliseconds) {},
    .timer_stop = [](void*) {},
    .log = [](int, const char*, const char*) {},
};

struct Run {
  AgentPtr agent;
  SockAddr server = kServer;
  Octets<12> last_id{};  // of the last request that the agent sent
  bool sent = false;
};

void StartRequest(Run& run, int kind) {
  stun_agent& agent = *run.agent;
  const SockAddr peer = run.server.WithPort(9000);
  switch (kind) {
    case 1:
      stun_agent_bind_request_full(agent, nullptr, {},
                                   {.destination = peer,
                                    .username = "L3rK:a9Fq",
                                    .password = kPassword,
                                    .priority = 1853824767,
                                    .controlling = true,
                                    .tie_breaker = 7});
      break;
    case 2: stun_agent_allocate_request(agent, nullptr, {}, {.lifetime = 600, .bandwidth = 64}); break;
    case 3: stun_agent_refresh(agent, nullptr, {}, 600); break;
    case 4: stun_agent_create_permission(agent, nullptr, {}, std::span{&peer, 1}); break;
    case 5: stun_agent_channel_bind(agent, nullptr, {}, kChannelBase, peer); break;
    case 6: stun_agent_set_active_destination(agent, peer, nullptr, {}); break;
    case 7: stun_agent_bind_request_simple(agent, nullptr, {}, peer); break;
    default: break;
  }
}

// The same type and attributes, protected as a Binding request of a peer would be.
Bytes Protected(IceMode mode, ByteView bytes, bool ms_crc) {
  const MessageView original{bytes, mode};
  stun_message message = stun_message_new(mode, original.header().type);
  stun_message_header(message).key = original.header().key;
  AttributeReader attributes{original};
  while (const auto attribute = attributes.Next()) {
    if (attribute->type != kMessageIntegrity && attribute->type != kFingerprint)
      stun_message_add_attribute(message, attribute->type, attribute->value);
  }
  qcrypt::Hmac hmac = qcrypt_hmac_new(qcrypt::DigestType::kSha1, wire::AsBytes(kPassword));
  stun_message_add_integrity(message, hmac, qcrypt::kSha1Size, true);
  qcrypt::Digest crc = qcrypt_digest_new(ms_crc ? qcrypt::DigestType::kCrc32Ms : qcrypt::DigestType::kCrc32);
  stun_message_add_fingerprint(message, crc);
  const packet pkt = stun_message_packet(message);
  Bytes whole;
  for (uint32_t i = 0; !packet_fragment(pkt, i).empty(); ++i) {
    const auto piece = packet_fragment(pkt, i);
    whole.insert(whole.end(), piece.begin(), piece.end());
  }
  return whole;
}

void Deliver(Run& run, IceMode mode, uint8_t settings, ByteView input) {
  Bytes bytes{input.begin(), input.end()};
  const bool has_header = bytes.size() >= sizeof(Header);
  if (has_header && run.sent) std::memcpy(bytes.data() + 8, run.last_id.data(), run.last_id.size());
  if (has_header && (settings & kFixLength)) {
    const size_t length = std::min<size_t>(bytes.size() - sizeof(Header), 0xFFFF);
    bytes.resize(sizeof(Header) + length);
    bytes[2] = static_cast<uint8_t>(length >> 8);
    bytes[3] = static_cast<uint8_t>(length);
  }
  if (has_header && (settings & kProtect)) bytes = Protected(mode, bytes, settings & kMsCrc);

  PacketPtr pkt = packet_new(static_cast<uint32_t>(bytes.size()));
  std::copy(bytes.begin(), bytes.end(), packet_buffer(*pkt).begin());
  packet_set_data_len(*pkt, bytes.size());
  stun_agent_recv(*run.agent, std::move(pkt), run.server, nullptr);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const bool initialised = (ice_init(kHost), true);
  (void)initialised;
  wire::Reader in{ByteView{data, size}};
  const uint8_t settings = in.u8();
  if (!in.ok()) return 0;
  const IceMode mode = settings & kMsTurn ? IceMode::kMsTurn : IceMode::kStandard;

  Run run;
  Callbacks callbacks;
  callbacks.send = [&run](void*, const packet& pkt, const SockAddr&) {
    const auto head = packet_fragment(pkt, 0);
    if (head.size() >= sizeof(Header)) {
      std::memcpy(run.last_id.data(), head.data() + 8, run.last_id.size());
      run.sent = true;
    }
    return true;
  };
  callbacks.data = [&run](void*, PacketPtr pkt, const SockAddr& peer) {
    stun_agent_recv(*run.agent, std::move(pkt), peer, nullptr);  // as a relay's data may be STUN again
  };
  callbacks.bind_request = [](void*, const IncomingCheck&) { return true; };
  callbacks.password = [](void*, std::string_view, IceMode) -> std::optional<std::string_view> {
    return kPassword;
  };
  run.agent = stun_agent_new(&run, std::move(callbacks));
  stun_agent_set_compat_mode(*run.agent, mode);
  stun_agent_set_rfc3489_mode(*run.agent, settings & kClassic);
  stun_agent_set_server(*run.agent, run.server, mode == IceMode::kMsTurn ? "dXNlcg==" : "user",
                        mode == IceMode::kMsTurn ? "c2VjcmV0" : "secret");
  StartRequest(run, settings >> kRequestShift);

  for (size_t count = 0; count < kMaxMessages && !in.empty(); ++count) {
    const uint16_t length = in.be16();
    const ByteView message = in.bytes(std::min<size_t>(length, in.remaining()));
    if (!in.ok()) break;
    Deliver(run, mode, settings, message);
  }
  return 0;
}
