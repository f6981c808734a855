// The agent as its host sees it: settings, components, peers and the selected pairs.
#include <algorithm>
#include <cstdlib>

#include "lib/qice/agent/candidates.h"
#include "lib/qice/agent/checks.h"
#include "lib/qice/agent/relay.h"
#include "lib/qice/transport/transport.h"

using namespace ice;

namespace {

// Keeps the state of an ICE agent for its host, from creation over settings, components and remote
// peers to the choice of one peer. The STUN settings must be stored before
// ice_agent_add_component, because NewStunAgent reads them at that moment and the setters do not
// touch STUN agents that exist already. ice_agent_update_peer may add several peers;
// ice_agent_complete then drops all but one and starts nomination or the conclusion once that
// peer's checks are done. Media goes through the `selected` pointer of a component, which leads to
// a pair and from there to its connection and remote address.
constexpr size_t kUfragLength = 4;
constexpr size_t kPasswordLength = 22;
constexpr long kFirstPortSpread = 6000;

// The alphabet has 64 characters, a power of two, so the modulo favours none of them. Each
// character carries 6 bits: 4 make 24 bits and 22 make 132.
std::string RandomIceText(size_t length) {
  constexpr std::string_view kIceCharacters =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string text(length, ' ');
  for (char& character : text) character = kIceCharacters[random() % kIceCharacters.size()];
  return text;
}

// Each component gets two of these, one for the UDP server address and one for the TCP one, both
// with the same user name and password. The callback captures the agent by reference and returns a
// view of its password, so the agent must stay at its address and outlive the STUN agent.
stun::AgentPtr NewStunAgent(ice_agent& agent, SockAddr& server) {
  stun::AgentPtr stun_agent = stun::stun_agent_new(
      agent.user,
      {.send = ice_stun_send,
       .data = ice_stun_data_received,
       .bind_request = ice_stun_bind_request_received,
       .password = [&agent](void*, std::string_view, IceMode) { return std::string_view{agent.password}; }});
  stun::stun_agent_set_compat_mode(*stun_agent, agent.mode);
  stun::stun_agent_set_rfc3489_mode(*stun_agent, agent.classic_stun);
  stun::stun_agent_set_brevant_ice_bug_workaround(*stun_agent, agent.hide_version_from_old_peers);
  // Without a server address the STUN agent gets no server and no credentials.
  if (!q_sockaddr_is_any(server)) {
    stun::stun_agent_set_server(*stun_agent, server, agent.server.username, agent.server.password);
  }
  return stun_agent;
}

ice_peer* FindPeer(const ice_agent& agent, uint32_t id) {
  const auto found = agent.peers.find(id);
  return found != agent.peers.end() ? found->second.get() : nullptr;
}

// Expects an id that is not in the map yet; ice_agent_update_peer checks that first. Candidates
// beyond kIceMaxCandidates are dropped from the end of the remote list.
void AddPeer(ice_agent& agent, uint32_t id, const ice_info& remote, IceLocation location,
             uint32_t federation) {
  agent.peers[id].reset(
      new ice_peer{agent, id, remote.enable, remote.ufrag, remote.password, location, federation});
  ice_peer& peer = *agent.peers[id];
  std::copy_n(remote.candidates.begin(), std::min(remote.candidates.size(), kIceMaxCandidates),
              std::back_inserter(peer.candidates));
  ICE_LOG(2, "peer=%u enable=%d ufrag=%s", id, peer.uses_ice, peer.ufrag.c_str());
  for (const ice_candidate& candidate : peer.candidates)
    ICE_LOG(2, "remote: %s", CandidateText(candidate).c_str());

  agent.latest_peer = &peer;
  AdoptSelectedPairs(peer);
  // A peer that arrives before gathering is finished has no local candidates to be paired with
  // yet, so it gets no checklist here.
  if (agent.gathered) ice_agent_generate_checklist(peer);
}

// Changes only addresses, and does so in place: pairs refer to these candidate objects, so
// ice_agent_send uses the new address at once. The first remote candidate of the same component
// counts; a candidate without a counterpart keeps its address, and further remote ones are not
// added.
void MovePeer(ice_peer& peer, const ice_info& remote) {
  for (ice_candidate& candidate : peer.candidates) {
    const ice_candidate* moved = FindIf(remote.candidates, [&](const ice_candidate& other) {
      return other.component_id == candidate.component_id;
    });
    if (moved) candidate.address = moved->address;
  }
}

// Before the peer is dropped.
void ice_agent_peer_release(const ice_peer& peer) {
  for (const auto& connection : peer.agent.connections) {
    if (connection->peer != &peer) continue;
    // The pointer is cleared before the close, so that the connection no longer leads to a peer
    // about to be destroyed.
    connection->peer = nullptr;
    // Connections of the other types merely lose their peer and stay open.
    if (connection->type == ConnectionType::kTcpActive || connection->type == ConnectionType::kTcpPassive) {
      ice_connection_close(*connection);
    }
  }
}

// The order matters: the agent's peer pointers and the selected pairs are turned to the remaining
// peer first, then the connections let go of the others, and only then are those erased. Erasing
// earlier would leave pointers into destroyed peers and their checklists.
void KeepOnly(ice_peer& peer) {
  ice_agent& agent = peer.agent;
  agent.current_peer = agent.latest_peer = &peer;
  AdoptSelectedPairs(peer);
  for (const auto& [id, other] : agent.peers) {
    if (id != peer.id) ice_agent_peer_release(*other);
  }
  std::erase_if(agent.peers, [&](const auto& entry) { return entry.first != peer.id; });
}

bool IsCompleted(const ice_agent& agent) {
  return agent.current_peer && agent.current_peer->state == PeerState::kCompleted;
}

// Null stands both for an unknown component and for one without a selected pair.
const ice_candidate_pair* SelectedPair(const ice_agent& agent, uint32_t component_id) {
  const auto found = agent.components.find(component_id);
  return found != agent.components.end() ? found->second.selected : nullptr;
}

}  // namespace

IceAgentPtr ice_agent_new(IceRole role, IceMode mode, ice_data_callback on_data, void* user) {
  IceAgentPtr agent{new ice_agent{role, mode, on_data, user}};
  agent->ufrag = RandomIceText(kUfragLength);
  agent->password = RandomIceText(kPasswordLength);
  // random() yields 31 bits, so two calls are joined to fill both halves of the 64-bit value.
  agent->tie_breaker = static_cast<uint64_t>(random()) << 32 | static_cast<uint64_t>(random());
  agent->next_port = static_cast<uint16_t>(agent->min_port + random() % kFirstPortSpread);
  OpenStunPipe(*agent);
  return agent;
}

void ice_agent_free(ice_agent* agent) {
  // This has to come before the delete, while the connections and the agent they belong to still
  // exist.
  for (const auto& connection : agent->connections) ReleaseAllocation(*connection);
  delete agent;
}

void ice_agent_set_packet_pool(ice_agent& agent, packet_pool* pool) { agent.pool = pool; }

void ice_agent_set_port_range(ice_agent& agent, uint16_t minimum, uint16_t maximum) {
  agent.min_port = minimum;
  agent.max_port = maximum;
  // The start lies in the range without its maximum: 5000 to 5010 gives 5000 to 5009. Equal or
  // reversed bounds give the minimum, which also avoids a modulo by zero.
  agent.next_port = static_cast<uint16_t>(minimum + (maximum > minimum ? random() % (maximum - minimum) : 0));
}

void ice_agent_set_tos(ice_agent& agent, int type_of_service, int socket_priority) {
  agent.type_of_service = type_of_service;
  agent.socket_priority = socket_priority;
}

void ice_agent_set_stun_server(ice_agent& agent, const stun_server_config& server) {
  agent.server = server;
  ICE_LOG(1, "udp=%s tcp=%s username=%s", ADDRESS_TEXT(server.udp_address), ADDRESS_TEXT(server.tcp_address),
          server.username.c_str());
}

void ice_agent_set_rfc3489(ice_agent& agent, bool enable) { agent.classic_stun = enable; }

void ice_agent_set_brevant_ice_bug_workaround(ice_agent& agent, bool enable) {
  agent.hide_version_from_old_peers = enable;
}

void ice_agent_set_location(ice_agent& agent, IceLocation location) { agent.location = location; }

void ice_agent_set_bandwidth_management(ice_agent& agent, bool enable) {
  ICE_LOG(3, "enable=%d", enable);
  // The role is tested at the time of the call, and an agent that is not controlled keeps this off
  // whatever the host asks for.
  agent.bandwidth_management = enable && agent.controlled();
}

IceResult ice_agent_add_component(ice_agent& agent, uint32_t component_id, uint32_t bandwidth) {
  if (component_id >= kComponentSlots) return IceResult::kInvalid;
  // An id that is already present keeps its component and bandwidth. The two STUN agents made for
  // the call are then discarded, and the result is still kOk.
  agent.components.try_emplace(
      component_id, ice_component{component_id, bandwidth, NewStunAgent(agent, agent.server.udp_address),
                                  NewStunAgent(agent, agent.server.tcp_address)});
  return IceResult::kOk;
}

ice_info ice_agent_get_local_candidates(const ice_agent& agent) {
  // The copies are plain candidates without the connection of a LocalCandidate. An agent without
  // candidates reports ICE as not enabled.
  ice_info info{!agent.candidates.empty(),
                {agent.candidates.begin(), agent.candidates.end()},
                agent.ufrag,
                agent.password};
  // Peer-reflexive ones are found after the list was sorted.
  std::stable_sort(info.candidates.begin(), info.candidates.end(),
                   [](const ice_candidate& a, const ice_candidate& b) { return a.priority > b.priority; });
  return info;
}

IceResult ice_agent_update_peer(ice_agent& agent, uint32_t peer_id, const ice_info& remote,
                                IceLocation remote_location, uint32_t remote_federation, bool* is_new) {
  ice_peer* known = FindPeer(agent, peer_id);
  // Set before the range check, so an id out of range reports false along with kInvalid.
  if (is_new) *is_new = peer_id < kIceMaxPeers && !known;
  if (peer_id >= kIceMaxPeers) return IceResult::kInvalid;
  if (!known) {
    AddPeer(agent, peer_id, remote, remote_location, remote_federation);
    return IceResult::kOk;
  }
  // For a known peer that uses ICE the new candidates, ufrag and password are ignored; its
  // location and federation stay as they were in either case.
  if (!known->uses_ice) {
    MovePeer(*known, remote);
    RenewPermissions(*known);
  }
  // The exchange runs first, so media_peer() is asked with latest_peer already changed. A repeated
  // update of the same peer does not adopt its pairs again.
  if (std::exchange(agent.latest_peer, known) != known && agent.media_peer() == known)
    AdoptSelectedPairs(*known);
  return IceResult::kOk;
}

// An unknown id is answered at once and leaves the agent and its other peers as they were. A peer
// still running just leaves the callback stored.
void ice_agent_complete(ice_agent& agent, uint32_t peer_id, ice_result_callback on_complete) {
  ice_peer* peer = FindPeer(agent, peer_id);
  if (!peer) {
    ICE_LOG(1, "Invalid peer ID");
    return on_complete(IceResult::kInvalid);
  }
  KeepOnly(*peer);
  // Stored before the state is looked at, since a peer that has already failed or completed is
  // dealt with within this call.
  agent.on_complete = std::move(on_complete);
  if (peer->state == PeerState::kFailed) return FailPeer(*peer, IceResult::kConnectivityFailed);
  if (peer->state != PeerState::kCompleted) return;
  if (agent.ms_turn() && agent.role == IceRole::kControlling && peer->uses_ice) {
    ice_agent_start_nomination(*peer);
  } else {
    ice_agent_conclude(*peer);
  }
}

IceResult ice_agent_set_selected_candidates(ice_agent& agent, uint32_t component_id,
                                            const ice_candidate& local, const ice_candidate& remote) {
  // The choice matters only to a controlled agent with an ICE peer; otherwise the call succeeds
  // without changing anything.
  if (!agent.controlled() || (agent.current_peer && !agent.current_peer->uses_ice)) return IceResult::kOk;
  if (!IsCompleted(agent)) return IceResult::kInvalid;
  ice_candidate_pair* named = FindIf(agent.current_peer->checklist, [&](const ice_candidate_pair& pair) {
    return pair.component_id() == component_id && pair.local.address == local.address &&
           pair.remote.address == remote.address;
  });
  if (!named) {
    ICE_LOG(1, "Pair not found:");
    ICE_LOG(1, "  local=%s", CandidateText(local).c_str());
    ICE_LOG(1, "  remote=%s", CandidateText(remote).c_str());
    return IceResult::kPairNotFound;
  }
  // The pair stays in the checklist and only its address is kept. at() throws for a component that
  // was never added.
  agent.components.at(component_id).selected = named;
  return IceResult::kOk;
}

// Leaves `local` and `remote` untouched unless the result is kOk.
IceResult ice_agent_get_selected_candidates(const ice_agent& agent, uint32_t component_id,
                                            ice_candidate& local, ice_candidate& remote) {
  const ice_candidate_pair* pair = SelectedPair(agent, component_id);
  if (!IsCompleted(agent) || !pair) return IceResult::kInvalid;
  local = pair->local;
  remote = pair->remote;
  ICE_LOG(3, "local=%s", CandidateText(local).c_str());
  ICE_LOG(3, "remote=%s", CandidateText(remote).c_str());
  return IceResult::kOk;
}

// Needs a selected pair but, unlike ice_agent_get_selected_candidates, no completed peer, so media
// can flow while checks still run. False when the component has no pair.
bool ice_agent_send(ice_agent& agent, uint32_t component_id, const packet& pkt) {
  const ice_candidate_pair* pair = SelectedPair(agent, component_id);
  return pair && ice_connection_send(*pair->connection, pkt, pair->remote.address, Content::kMedia);
}

ice_info ice_info_fill_simple(const SockAddr& address) {
  // RTCP takes the port after RTP: 5004 leads to 5005.
  const SockAddr rtcp_address = address.WithPort(address.port() + 1);
  return {.candidates = {
              {.foundation = "1", .component_id = kIceRtpComponent, .priority = 1, .address = address},
              {.foundation = "1", .component_id = kIceRtcpComponent, .priority = 1, .address = rtcp_address},
          }};
}
