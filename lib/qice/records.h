// The records of an ICE agent. Connections, components and local candidates live as long as their agent, and
// pairs as long as their peer, so they refer to each other by pointer.
#pragma once

#include <deque>
#include <list>
#include <map>

#include "lib/platform/fd.h"
#include "lib/qice/host.h"
#include "lib/qice/stun/stun_agent.h"

namespace ice {

struct ice_component;
struct ice_connection;
struct ice_peer;

inline constexpr uint32_t kComponentSlots = 3;  // ids 0 to 2
inline constexpr uint32_t kPacketSize = 1024;

struct LocalCandidate : ice_candidate {
  ice_connection* connection = nullptr;  // none for an active TCP host candidate
};

enum class ConnectionType { kUdp, kTcpActive, kTcpPassive, kTcpListen, kPseudoTls, kTurn };
enum class ConnectionState { kClosed, kConnecting, kHelloSent, kOpen };

// A socket, or the path through a relay allocation.
struct ice_connection {
  ice_agent& agent;
  ice_component& component;  // the first one, when TCP carries both
  ConnectionType type;
  uint32_t id;
  IceTransport transport;
  ConnectionState state = ConnectionState::kClosed;
  SockAddr local_address;
  SockAddr peer_address;  // TCP
  Fd socket;
  IoHandle io;

  std::vector<LocalCandidate*> candidates;  // that stand for this connection: one for each address family
  ice_peer* peer = nullptr;                 // TCP
  std::string early_ufrag;                  // of a peer that connected before its answer arrived

  // The frame being read from a stream.
  PacketPtr frame;
  size_t frame_read = 0;

  // A TURN connection and the connection to its server point at each other.
  ice_connection* related = nullptr;
  std::optional<SockAddr> bound_destination;  // of the channel, or the active destination
  bool allocated = false;
  bool in_use = false;
  Timer allocation_timer;
  Timer channel_timer;
};

// The ways to reach a relay; each carries one allocation.
enum RelayKind { kRelayUdpIpv4, kRelayUdpIpv6, kRelayTcp, kRelayKinds };

enum class PairState { kWaiting, kInProgress, kSucceeded, kFailed, kFrozen };
enum class PeerState { kRunning, kCompleted, kFailed };

struct ice_candidate_pair {
  ice_peer& peer;
  LocalCandidate& local;
  ice_candidate& remote;
  ice_connection* connection;
  uint64_t priority;
  std::string foundation;
  PairState state = PairState::kWaiting;
  bool valid = false;
  bool use = false;  // the nomination has gone through
  bool nominated = false;
  bool refused = false;  // failed by the peer's error answer, which no waiting changes
  stun::PendingRequest check;
  stun::PendingRequest superseded_check;

  uint32_t component_id() const { return local.component_id; }
};

struct ice_component {
  uint32_t id;
  uint32_t bandwidth;
  stun::AgentPtr udp_stun;
  stun::AgentPtr tcp_stun;
  std::array<ice_connection*, kRelayKinds> to_relay{};
  ice_connection* last_accepted = nullptr;
  ice_candidate_pair* selected = nullptr;  // carries the media
  stun::Admission admission;
  std::optional<stun::ReservationId> reservation;
};

// The peer's addresses of one family that one allocation lets through.
struct turn_permission {
  turn_permission(ice_connection& through, uint32_t component, std::vector<SockAddr> peers)
      : turn(through), component_id(component), addresses(std::move(peers)) {}

  ice_connection& turn;
  uint32_t component_id;
  std::vector<SockAddr> addresses;
  stun::PendingRequest request;
  Timer refresh_timer;
};

struct ice_peer {
  ice_agent& agent;
  uint32_t id;
  bool uses_ice;
  std::string ufrag;
  std::string password;
  IceLocation location;
  uint32_t federation;
  std::deque<ice_candidate> candidates;
  uint32_t implementation_version = stun::kImplementationVersion;

  PeerState state = PeerState::kRunning;
  std::list<ice_candidate_pair> checklist;
  size_t checklist_capacity = 0;
  std::deque<ice_candidate_pair*> triggered;
  std::array<ice_candidate_pair*, kComponentSlots> selected{};
  bool has_selected_set = false;  // one pair for each component
  bool check_received = false;
  bool check_succeeded = false;

  std::list<turn_permission> permissions;
  size_t pending_permissions = 0;

  Timer pace_timer;  // runs while there are checks to send
  Timer connectivity_timer;
  Timer keepalive_timer;
  Timer nomination_timer;
};

}  // namespace ice

// Members go in reverse order: the peers first, whose requests are cancelled in the components' STUN agents.
struct ice_agent {
  IceRole role;
  IceMode mode;
  ice_data_callback on_data;
  void* user;
  std::string ufrag;
  std::string password;
  uint64_t tie_breaker = 0;

  packet_pool* pool = nullptr;
  uint16_t min_port = 49152;
  uint16_t max_port = 65535;
  uint16_t next_port = 0;
  int type_of_service = 0;
  int socket_priority = 0;
  stun_server_config server;
  bool classic_stun = false;
  bool hide_version_from_old_peers = false;
  IceLocation location = IceLocation::kUnknown;
  bool bandwidth_management = false;

  // Carries STUN messages from the real-time thread to the event loop.
  Fd pipe_writer;
  Fd pipe_reader;
  ice::IoHandle pipe_io;

  std::map<uint32_t, ice::ice_component> components;
  std::vector<std::unique_ptr<ice::ice_connection>> connections;  // by id
  std::list<ice::LocalCandidate> candidates;
  uint32_t last_foundation = 0;
  size_t pending_allocations = 0;
  bool gathered = false;
  ice_result_callback on_gathered;

  std::map<uint32_t, std::unique_ptr<ice::ice_peer>> peers;
  ice::ice_peer* latest_peer = nullptr;   // last given to ice_agent_update_peer
  ice::ice_peer* current_peer = nullptr;  // given to ice_agent_complete
  ice_result_callback on_complete;
  bool concluded = false;

  bool ms_turn() const { return mode == IceMode::kMsTurn; }
  bool controlled() const { return role == IceRole::kControlled; }
  // The peer whose media is wanted. Early media comes before anybody is made current.
  ice::ice_peer* media_peer() const { return current_peer ? current_peer : latest_peer; }
};
