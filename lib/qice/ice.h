// ICE (RFC 5245, with TCP candidates, TURN and the Lync dialect): an agent finds and carries the RTP and RTCP
// paths of one media session.
//
// The library has no threads and no locks. The host must not enter one agent from two threads at once, nor
// free it from inside one of its callbacks. The usual order is: new, the setters, add_component, gather,
// get_local_candidates, update_peer, complete, set_ and get_selected_candidates, send.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "lib/qice/packet.h"
#include "lib/qsockaddr/sockaddr.h"

enum class IceRole { kOff = 0, kControlling = 1, kControlled = 2 };
enum class IceMode { kStandard = 0, kMsTurn = 1 };
enum class IceLocation { kUnknown = 0, kInternet = 1, kIntranet = 2 };
enum class IceCandidateType { kHost = 0, kSrflx = 1, kPrflx = 2, kRelay = 3 };
enum class IceTransport { kUdp = 0, kTcp = 1 };
enum class IceTcpType { kPassive = 0, kActive = 1, kSo = 2 };
enum class IceResult {
  kOk = 0,
  kInvalid = 3,           // argument or state
  kAdmissionRefused = 4,  // the relay's call admission left no pair
  kConnectivityFailed = 5,
  kNominationTimeout = 6,
  kPairNotFound = 7,
};

inline constexpr uint32_t kIceRtpComponent = 1;
inline constexpr uint32_t kIceRtcpComponent = 2;
inline constexpr size_t kIceMaxCandidates = 30;  // on each side
inline constexpr size_t kIceMaxPeers = 32;

struct ice_candidate {
  std::string foundation;
  uint32_t component_id = 0;
  IceTransport transport = IceTransport::kUdp;
  uint32_t priority = 0;
  SockAddr address;
  IceCandidateType type = IceCandidateType::kHost;
  SockAddr related_address;
  IceTcpType tcp_type = IceTcpType::kPassive;
};

// What one side says of itself in the SDP.
struct ice_info {
  bool enable = false;  // it does ICE
  std::vector<ice_candidate> candidates;
  std::string ufrag;
  std::string password;
};

// An "any" address means that there is no such server.
struct stun_server_config {
  SockAddr udp_address;
  SockAddr tcp_address;
  std::string username;
  std::string password;
};

using ice_io_handler = void (*)(int fd, uint32_t events, void* argument);
using ice_timer_callback = void (*)(void* argument);

// The host's event loops, timers and log. `owner` is the agent's user pointer; events are epoll bits, level
// triggered. A handler or timer may be removed, and its descriptor added again, from inside its own call, and
// must not be called once it is removed. Timers are used from the event-loop thread only; real-time handlers
// also add and remove handlers, and log.
struct ice_host_ops {
  void* (*io_add)(void* owner, int fd, uint32_t events, bool real_time, ice_io_handler handler,
                  void* argument, const char* name);
  void (*io_remove)(void* handle);
  // Started at once unless `delay` is zero. A timer expires once for each start.
  void* (*timer_new)(void* owner, ice_timer_callback callback, void* argument,
                     std::chrono::milliseconds delay, const char* name);
  void (*timer_delete)(void* timer);
  void (*timer_start)(void* timer, std::chrono::milliseconds delay);
  void (*timer_stop)(void* timer);
  // `text` is finished and never a format.
  void (*log)(int level, const char* module, const char* text);
};

// Once, before any agent exists.
void ice_init(const ice_host_ops& ops);
// Levels: 1 errors and key events, 2 state changes, 3 details, 4 debug, 5 every packet.
void ice_set_log_level(int level);
void ice_set_rtlog_level(int level);
void stun_set_log_level(int level);

struct ice_agent;

// Releases the relay allocations too. The handle calls it.
void ice_agent_free(ice_agent* agent);
struct IceAgentDeleter {
  void operator()(ice_agent* agent) const { ice_agent_free(agent); }
};
using IceAgentPtr = std::unique_ptr<ice_agent, IceAgentDeleter>;

// A received RTP or RTCP packet, in the real-time thread.
using ice_data_callback = void (*)(ice_agent& agent, void* user, uint32_t component_id, PacketPtr pkt);
// Called once, possibly before the function that was given it returns.
using ice_result_callback = std::function<void(IceResult)>;

IceAgentPtr ice_agent_new(IceRole role, IceMode mode, ice_data_callback on_data, void* user);

// The pool must outlive the agent.
void ice_agent_set_packet_pool(ice_agent& agent, packet_pool* pool);
void ice_agent_set_port_range(ice_agent& agent, uint16_t minimum, uint16_t maximum);
void ice_agent_set_tos(ice_agent& agent, int type_of_service, int socket_priority);
void ice_agent_set_stun_server(ice_agent& agent, const stun_server_config& server);
// Takes STUN messages without the magic cookie.
void ice_agent_set_rfc3489(ice_agent& agent, bool enable);
// Keeps the implementation version from Lync peers that are too old to know it.
void ice_agent_set_brevant_ice_bug_workaround(ice_agent& agent, bool enable);
void ice_agent_set_location(ice_agent& agent, IceLocation location);
// Only a controlled agent reserves bandwidth.
void ice_agent_set_bandwidth_management(ice_agent& agent, bool enable);
// After the setters. `bandwidth` is in kbit/s.
IceResult ice_agent_add_component(ice_agent& agent, uint32_t component_id, uint32_t bandwidth);

void ice_agent_gather_local_candidates(ice_agent& agent, ice_result_callback on_gathered);
// Highest priority first.
ice_info ice_agent_get_local_candidates(const ice_agent& agent);

// Adds a peer (each answer to a forked offer is one) and starts its checks; a known peer without ICE may move
// to another address. Until ice_agent_complete, media flows with the peer that was given here last.
IceResult ice_agent_update_peer(ice_agent& agent, uint32_t peer_id, const ice_info& remote,
                                IceLocation remote_location, uint32_t remote_federation,
                                bool* is_new = nullptr);
// Keeps this peer only, and calls back when its checks have ended.
void ice_agent_complete(ice_agent& agent, uint32_t peer_id, ice_result_callback on_complete);

// Makes a controlled agent use the pair that the controlling side named in its offer.
IceResult ice_agent_set_selected_candidates(ice_agent& agent, uint32_t component_id,
                                            const ice_candidate& local, const ice_candidate& remote);
// Leaves both alone unless the result is kOk.
IceResult ice_agent_get_selected_candidates(const ice_agent& agent, uint32_t component_id,
                                            ice_candidate& local, ice_candidate& remote);

// Sends at once on the component's selected pair; false when there is none or the packet was lost. The packet
// stays the caller's and may have one head and three tail fragments.
bool ice_agent_send(ice_agent& agent, uint32_t component_id, const packet& pkt);

// Describes a peer without ICE: RTP at the address, RTCP at the next port.
ice_info ice_info_fill_simple(const SockAddr& address);
