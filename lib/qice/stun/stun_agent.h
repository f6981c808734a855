// One STUN and TURN endpoint: it sends and answers Binding requests and is the client of one relay server.
// It owns no socket: messages leave through a callback, with the key of their request, and are handed in.
#pragma once

#include <optional>

#include "lib/qice/ice.h"
#include "lib/qice/stun/protocol.h"

namespace stun {

struct stun_agent;
void stun_agent_free(stun_agent* agent);
struct AgentDeleter {
  void operator()(stun_agent* agent) const { stun_agent_free(agent); }
};
using AgentPtr = std::unique_ptr<stun_agent, AgentDeleter>;

// 0: nothing was sent, because all transactions are busy, or no answer is awaited.
using TransactionId = uint32_t;

// A Binding request whose fingerprint and integrity were right. The texts last for the callback.
struct IncomingCheck {
  SockAddr source;
  std::optional<std::string_view> username;
  std::optional<std::string_view> candidate_identifier;
  uint32_t priority = 0;
  bool use_candidate = false;
  uint32_t peer_version = 0;
};

struct Callbacks {
  std::function<bool(void* key, const packet& pkt, const SockAddr& destination)> send;
  // The packet is narrowed to the relayed data.
  std::function<void(void* key, PacketPtr pkt, const SockAddr& peer)> data;
  // True has the request answered.
  std::function<bool(void* key, const IncomingCheck& check)> bind_request;
  std::function<std::optional<std::string_view>(void* key, std::string_view username, IceMode mode)> password;
};

// `context` owns the agent's timers.
AgentPtr stun_agent_new(void* context, Callbacks callbacks);
void stun_agent_set_compat_mode(stun_agent& agent, IceMode mode);
void stun_agent_set_rfc3489_mode(stun_agent& agent, bool enable);
void stun_agent_set_brevant_ice_bug_workaround(stun_agent& agent, bool enable);
// After the mode, for MS-TURN credentials come in Base64. The address stays the caller's and is overwritten
// when the server names another.
void stun_agent_set_server(stun_agent& agent, SockAddr& server, std::string_view username,
                           std::string_view password);

// False when the packet is no STUN message.
bool stun_agent_recv(stun_agent& agent, PacketPtr pkt, const SockAddr& source, void* key);
// The transaction ends without a callback.
void stun_agent_cancel_transaction(stun_agent& agent, TransactionId id);
// The request is not repeated and cannot time out, but an answer still counts.
void stun_agent_supersede_transaction(stun_agent& agent, TransactionId id);

// Cancels its transaction when it is dropped, for a callback that refers to something short-lived.
class PendingRequest {
 public:
  PendingRequest() = default;
  PendingRequest(stun_agent& agent, TransactionId id) : agent_(&agent), id_(id) {}
  PendingRequest(PendingRequest&& other) noexcept { *this = std::move(other); }
  PendingRequest& operator=(PendingRequest&& other) noexcept;
  ~PendingRequest() { Cancel(); }

  void Cancel();
  void Supersede();

 private:
  stun_agent* agent_ = nullptr;
  TransactionId id_ = 0;
};

// ---- Binding. Every completion callback of this file may be empty.

inline constexpr std::chrono::milliseconds kDefaultRto{200};

struct BindRequest {
  SockAddr destination;
  std::chrono::milliseconds rto = kDefaultRto;  // zero: sent once, without a transaction
  std::string username;
  std::optional<std::string> password;
  uint32_t priority = 0;
  bool use_candidate = false;
  bool controlling = false;
  uint64_t tie_breaker = 0;
  std::string candidate_identifier;
  uint32_t peer_version = kImplementationVersion;
};

// Gets the mapped address, or none on failure; `refused` when the failure was the peer's error answer rather
// than its silence.
using BindCallback = std::function<void(const std::optional<SockAddr>& mapped, bool refused)>;

TransactionId stun_agent_bind_request_full(stun_agent& agent, void* key, BindCallback done,
                                           const BindRequest& request);
TransactionId stun_agent_bind_request_simple(stun_agent& agent, void* key, BindCallback done,
                                             const SockAddr& destination);
void stun_agent_bind_indication(stun_agent& agent, void* key, const SockAddr& destination);

// ---- TURN

// The steps of Lync's call admission.
enum class BandwidthMode { kNone = 0, kCheck = 1, kCommit = 2, kUpdate = 3 };

struct AllocateRequest {
  std::optional<uint32_t> lifetime;  // seconds
  Family family = Family::kIpv4;
  // The rest is for MS-TURN.
  std::optional<uint32_t> bandwidth;
  BandwidthMode bandwidth_mode = BandwidthMode::kNone;
  std::optional<SockAddr> local_site;
  std::optional<SockAddr> local_relay_site;
  std::optional<SockAddr> remote_site;
  std::optional<SockAddr> remote_relay_site;
  IceLocation own_location = IceLocation::kUnknown;
  IceLocation peer_location = IceLocation::kUnknown;
  uint32_t peer_federation = 0;
  std::optional<ReservationId> reservation;
};

// Which ends of a path the relay's call admission allows.
struct Admission {
  bool local_site = true;
  bool local_relay_site = true;
  bool remote_site = true;
  bool remote_relay_site = true;
};

struct Allocation {
  uint32_t lifetime = 0;
  SockAddr mapped;
  std::optional<SockAddr> relayed;  // missing only beside a reservation
  std::optional<SockAddr> alternate_relayed;
  Admission admission;
  std::optional<ReservationId> reservation;
};

using AllocateCallback = std::function<void(const std::optional<Allocation>& allocation)>;
using RefreshCallback = std::function<void(bool success, uint32_t lifetime)>;
using SuccessCallback = std::function<void(bool success)>;

TransactionId stun_agent_allocate_request(stun_agent& agent, void* key, AllocateCallback done,
                                          const AllocateRequest& request);
// With lifetime 0, which releases the allocation.
TransactionId stun_agent_allocate_request_simple(stun_agent& agent, void* key, AllocateCallback done,
                                                 Family family, std::optional<uint32_t> bandwidth);
TransactionId stun_agent_create_permission(stun_agent& agent, void* key, SuccessCallback done,
                                           std::span<const SockAddr> peers);
// These three do not call back when the server is silent.
TransactionId stun_agent_refresh(stun_agent& agent, void* key, RefreshCallback done,
                                 std::optional<uint32_t> lifetime);
TransactionId stun_agent_channel_bind(stun_agent& agent, void* key, SuccessCallback done, uint16_t channel,
                                      const SockAddr& peer);
TransactionId stun_agent_set_active_destination(stun_agent& agent, const SockAddr& destination, void* key,
                                                SuccessCallback done);
// Has the relay pass the payload on; returns what the send callback did.
bool stun_agent_send_indication(stun_agent& agent, const SockAddr& peer, const packet& payload, void* key);

}  // namespace stun
