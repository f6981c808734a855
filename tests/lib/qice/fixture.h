// A host for the ICE library with a clock that stands still, an agent with what it has reported, and STUN
// messages taken apart without the library's help.
#pragma once

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <optional>

#include "lib/qice/ice.h"
#include "lib/wire/bytes.h"
#include "tests/support/peers.h"

namespace ice_test {

using namespace std::chrono_literals;
using std::chrono::milliseconds;
using testing::ElementsAre;

class IceTest : public testing::Test {
 public:
  IceTest();
  // Fails when a timer or a handler is left.
  ~IceTest() override;
};

milliseconds Now();
// Serves the sockets until they are quiet.
void Settle();
// Moves the clock on, settling at each timer.
void Advance(milliseconds distance);
[[nodiscard]] bool AdvanceUntil(const std::function<bool()>& condition, milliseconds limit = 30s);
// For a peer that takes real time: checks are sent as they fall due, but nothing is repeated or times out.
[[nodiscard]] bool RunUntil(const std::function<bool()>& condition);
bool Logged(std::string_view text);
void ClearLog();
void SetLogLevel(int level);

// The sandbox's own address, and any other.
SockAddr Here(uint16_t port);
SockAddr At(std::string_view ip, uint16_t port);
Bytes Hex(std::string_view text);

inline const Bytes kRtp = {0x80, 0x08, 0, 1, 0, 0, 0, 160, 1, 2, 3, 4, 0xD5};
inline const Bytes kRtcp = {0x80, 0xC9, 0, 1, 1, 2, 3, 4};

struct AgentOptions {
  IceRole role = IceRole::kControlling;
  IceMode mode = IceMode::kStandard;
  uint16_t first_port = 20000;  // of a hundred
  stun_server_config server;
  IceLocation location = IceLocation::kUnknown;
  bool bandwidth_management = false;
};

// An agent with both components.
struct Side {
  using Media = std::pair<uint32_t, Bytes>;  // with its component

  explicit Side(const AgentOptions& options = {});
  Side(const Side&) = delete;

  void Gather();
  ice_info info() const { return ice_agent_get_local_candidates(*agent); }
  // The first such local candidate.
  ice_candidate Candidate(uint32_t component_id, IceCandidateType type = IceCandidateType::kHost,
                          IceTransport transport = IceTransport::kUdp) const;
  void Meet(const ice_info& remote, uint32_t peer_id = 0);
  void Complete(uint32_t peer_id = 0);
  // The local and the remote candidate.
  std::pair<ice_candidate, ice_candidate> Selected(uint32_t component_id) const;
  bool Send(uint32_t component_id, Bytes bytes);

  PacketPoolPtr pool = packet_pool_new(1024, 16);
  IceAgentPtr agent;
  std::optional<IceResult> gathered;
  std::optional<IceResult> completed;
  std::vector<Media> media;
};

void ExpectMediaBothWays(Side& a, Side& b);

// A peer with one UDP host candidate for each component, at `rtp_port` and the next.
ice_info IcePeerAt(uint16_t rtp_port, std::string ufrag = "peer");

struct Stun {
  using Attribute = std::pair<uint16_t, Bytes>;
  enum Dialect { kStandard, kMsTurn };

  static Stun Parse(ByteView bytes, Dialect dialect = kStandard);
  static Stun Parse(std::string_view bytes, Dialect dialect = kStandard);
  // With the transaction id of this one.
  Stun Reply(uint16_t reply_type, std::vector<Attribute> reply_attributes) const;
  std::string Build() const;

  std::vector<uint16_t> Types() const;
  // In hex; "none" when it is missing.
  std::string Value(uint16_t attribute_type) const;

  uint16_t type = 0;
  Bytes key = Hex("2112a442 0102030405060708090a0b0c");
  std::vector<Attribute> attributes;
  Dialect dialect = kStandard;
};

Bytes Text(std::string_view text);
// Attribute values for an IPv4 address.
Bytes PlainAddress(const SockAddr& address);
Bytes XorAddress(const SockAddr& address);

// A scripted server or peer at the sandbox's address.
class UdpScript {
 public:
  explicit UdpScript(uint16_t port) : socket_(port, test::kServerAddress) {}

  // Both settle.
  void Send(std::string_view bytes, uint16_t port);
  std::optional<test::Datagram> Receive();

 private:
  test::UdpPeer socket_;
};

}  // namespace ice_test
