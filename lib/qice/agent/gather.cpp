// Gathering: host candidates on every usable address, then reflexive and relayed ones from the relay's
// answers.
#include <ifaddrs.h>
#include <net/if.h>

#include "lib/qice/agent/candidates.h"
#include "lib/qice/agent/checks.h"
#include "lib/qice/agent/relay.h"
#include "lib/qice/transport/transport.h"

namespace ice {
namespace {

// Stands in an active TCP candidate, whose real port is not known beforehand.
constexpr uint16_t kDiscardPort = 9;

// Lets checks that arrive on the connection find the candidate.
void Attach(ice_connection& connection, LocalCandidate* candidate) {
  // Null is accepted so that the result of ice_agent_add_candidate can be passed on directly.
  if (!candidate) return;
  const auto same_family = [&](const LocalCandidate* other) {
    return other->address.family() == candidate->address.family();
  };
  // The first candidate of a family stays. An IPv4 reflexive candidate is therefore not attached
  // to a socket that already has its IPv4 host candidate.
  if (!FindIf(connection.candidates, same_family)) connection.candidates.push_back(candidate);
}

void AddUdpHostCandidates(ice_agent& agent, const SockAddr& address, uint32_t index, bool with_relay) {
  for (auto& [id, component] : agent.components) {
    ice_connection* connection = ice_connection_new_udp(agent, component, address);
    if (!connection) continue;
    Attach(*connection,
           ice_agent_add_candidate(agent, {.component_id = id, .address = connection->local_address},
                                   connection, index));
    // The relay is asked through the host candidate's own socket, so the mapped address it reports
    // is the reflexive address of that candidate.
    if (with_relay) component.to_relay[kRelayUdpIpv4] = connection;
  }
  // A socket carries one allocation. These come second so that the ports of RTP and RTCP are neighbours.
  if (!with_relay || agent.ms_turn()) return;
  for (auto& [id, component] : agent.components) {
    // These sockets serve the second allocation alone and give no host candidates. A null entry is
    // harmless, as StartAllocation skips it.
    component.to_relay[kRelayUdpIpv6] = ice_connection_new_udp(agent, component, address);
  }
}

// The components share one connection to the relay and one listening socket.
void AddTcpHostCandidates(ice_agent& agent, const SockAddr& address, uint32_t index, bool with_relay) {
  // There has to be at least one component, which ice_agent_add_host_candidates checks beforehand.
  ice_component& first = agent.components.begin()->second;
  ice_connection* to_relay = with_relay ? ice_connection_new_pseudo_tls(agent, first, address) : nullptr;
  ice_connection* listener = agent.ms_turn() ? nullptr : ice_connection_new_tcp_listen(agent, first, address);

  for (auto& [id, component] : agent.components) {
    if (to_relay) component.to_relay[kRelayTcp] = to_relay;
    ice_candidate candidate{.component_id = id, .transport = IceTransport::kTcp};
    if (listener) {
      candidate.address = listener->local_address;
      candidate.tcp_type = IceTcpType::kPassive;
      Attach(*listener, ice_agent_add_candidate(agent, candidate, listener, index));
    }
    candidate.address =
        agent.ms_turn() && to_relay ? to_relay->local_address : address.WithPort(kDiscardPort);
    candidate.tcp_type = IceTcpType::kActive;
    // There is no connection yet: ActiveConnection finds or opens one when the candidate is
    // paired.
    ice_agent_add_candidate(agent, candidate, nullptr, index);
  }
}

// Only the default address, which has index 0, talks to the relay.
void ice_agent_add_host_candidates(ice_agent& agent, const SockAddr& address, uint32_t index) {
  if (agent.components.empty()) return;
  AddUdpHostCandidates(agent, address, index, index == 0 && !q_sockaddr_is_any(agent.server.udp_address));
  // Without ICE a peer is offered UDP alone.
  if (agent.role == IceRole::kOff) return;
  AddTcpHostCandidates(agent, address, index, index == 0 && !q_sockaddr_is_any(agent.server.tcp_address));
}

SockAddr DefaultAddress(const stun_server_config& server) {
  // The local address is chosen by the route to the relay, UDP before TCP. Without a relay the
  // choice is made with no destination.
  if (!q_sockaddr_is_any(server.udp_address)) return q_sockaddr_local(server.udp_address);
  if (!q_sockaddr_is_any(server.tcp_address)) return q_sockaddr_local(server.tcp_address);
  return q_sockaddr_local();
}

// The default address first. Without ICE only one of each family can be offered.
std::vector<SockAddr> HostAddresses(const ice_agent& agent) {
  std::vector<SockAddr> addresses;
  const auto add = [&](const SockAddr& address) {
    const auto rules_it_out = [&](const SockAddr& other) {
      // With ICE just exact duplicates are dropped. Without it, two IPv4 addresses and one IPv6
      // address leave two: the first of each family.
      return agent.role == IceRole::kOff ? other.family() == address.family() : other == address;
    };
    if (!q_sockaddr_is_any(address) && !FindIf(addresses, rules_it_out)) addresses.push_back(address);
  };
  // Being added first gives it index 0. If it is unspecified it is left out, and the first usable
  // interface address takes over that index and the talk with the relay.
  add(DefaultAddress(agent.server));

  ifaddrs* first = nullptr;
  // A failure here is not fatal: gathering goes on with the default address.
  if (getifaddrs(&first) != 0) return addresses;
  const std::unique_ptr<ifaddrs, decltype(&freeifaddrs)> list{first, freeifaddrs};
  for (const ifaddrs* entry = first; entry; entry = entry->ifa_next) {
    const SockAddr address = SockAddr::FromNative(entry->ifa_addr);
    if ((entry->ifa_flags & IFF_UP) && !address.is_loopback() && !address.is_ipv6_link_local()) add(address);
  }
  return addresses;
}

void ice_agent_gather_complete(ice_agent& agent) {
  agent.gathered = true;
  // Connections already hold pointers to these candidates, so sorting must leave every candidate
  // at its address.
  agent.candidates.sort(
      [](const ice_candidate& a, const ice_candidate& b) { return a.priority > b.priority; });
  for (const LocalCandidate& candidate : agent.candidates) {
    ICE_LOG(2, "local: %p %s", static_cast<const void*>(&candidate), CandidateText(candidate).c_str());
  }
  IceResult result = IceResult::kOk;
  for (const auto& [id, peer] : agent.peers) {
    const IceResult checklist_result = ice_agent_generate_checklist(*peer);
    // The first failure is the one reported, but the remaining peers still get their checklists.
    if (result == IceResult::kOk) result = checklist_result;
  }
  if (const auto on_gathered = std::exchange(agent.on_gathered, nullptr)) on_gathered(result);
}

void AddReflexiveCandidate(uint32_t component_id, ice_connection& to_server, const SockAddr& mapped) {
  const auto has_this_ip = [&](const ice_candidate& other) {
    return other.type != IceCandidateType::kRelay && other.component_id == component_id &&
           other.transport == to_server.transport && q_sockaddr_ip_cmp(other.address, mapped) == 0;
  };
  // Ports are ignored. The candidate is left out when the mapped IP is the local one, so there is
  // no address translation, or when the component already has a candidate with that IP on this
  // transport.
  if (q_sockaddr_ip_cmp(mapped, to_server.local_address) == 0 ||
      FindIf(to_server.agent.candidates, has_this_ip)) {
    return;
  }
  const bool udp = to_server.transport == IceTransport::kUdp;
  const ice_candidate candidate{.component_id = component_id,
                                .transport = to_server.transport,
                                .address = mapped,
                                .type = IceCandidateType::kSrflx,
                                .related_address = to_server.local_address,
                                .tcp_type = udp ? IceTcpType::kPassive : IceTcpType::kActive};
  LocalCandidate* added = ice_agent_add_candidate(to_server.agent, candidate, &to_server);
  // The TCP connection leads to the relay alone, so checks from a peer do not arrive on it and it
  // needs no candidate.
  if (udp) Attach(to_server, added);
}

void ice_agent_add_relay_candidates(uint32_t component_id, ice_connection& turn, const SockAddr& relayed) {
  ice_candidate candidate{.component_id = component_id,
                          .transport = turn.transport,
                          .address = relayed,
                          .type = IceCandidateType::kRelay,
                          .related_address = turn.related->local_address};
  if (turn.transport == IceTransport::kUdp)
    return Attach(turn, ice_agent_add_candidate(turn.agent, candidate, &turn));
  // A relayed TCP address can be used in both directions, so it is offered once as active and once
  // as passive.
  for (const IceTcpType tcp_type : {IceTcpType::kActive, IceTcpType::kPassive}) {
    candidate.tcp_type = tcp_type;
    ice_agent_add_candidate(turn.agent, candidate, &turn);
  }
}

void UseAllocation(ice_agent& agent, ice_component& component, RelayKind kind,
                   const stun::Allocation& allocation) {
  ice_connection& to_server = *component.to_relay[kind];
  // An answer without a relayed address still yields the reflexive candidate. The loop below
  // leaves out the relay candidates when there is no relay connection.
  ice_connection* turn =
      allocation.relayed ? ice_connection_new_turn(to_server, *allocation.relayed) : nullptr;
  if (turn) KeepAllocation(*turn, kind, allocation.lifetime);

  for (const auto& [id, served] : agent.components) {
    if (served.to_relay[kind] != &to_server) continue;  // one TCP allocation serves them all
    AddReflexiveCandidate(id, to_server, allocation.mapped);
    if (!turn) continue;
    ice_agent_add_relay_candidates(id, *turn, *allocation.relayed);
    if (allocation.alternate_relayed)
      ice_agent_add_relay_candidates(id, *turn, *allocation.alternate_relayed);
  }
}

void RestrictAdmission(ice_agent& agent, const stun::Admission& granted) {
  for (auto& [id, component] : agent.components) {
    // Permissions are only ever narrowed, and for all the components: one allocation that refuses
    // a site rules it out, whatever the others grant.
    component.admission.local_site &= granted.local_site;
    component.admission.local_relay_site &= granted.local_relay_site;
    component.admission.remote_site &= granted.remote_site;
    component.admission.remote_relay_site &= granted.remote_relay_site;
  }
}

// Declared ahead because the completion below starts the next component's allocation, whose
// completion leads back to it.
void StartAllocation(ice_agent& agent, ice_component& component, RelayKind kind);

void ice_agent_relay_allocate_complete(ice_agent& agent, ice_component& component, RelayKind kind,
                                       const std::optional<stun::Allocation>& allocation) {
  ICE_LOG(2, "component=%u success=%d", component.id, allocation.has_value());
  if (allocation) {
    UseAllocation(agent, component, kind, *allocation);
    RestrictAdmission(agent, allocation->admission);
    const auto next = agent.components.upper_bound(component.id);
    // UDP allocations of a kind go from component to component by rising id, each started by the
    // success of the one before. A failure ends the chain. TCP has no chain, since its one
    // allocation serves every component.
    if (kind != kRelayTcp && next != agent.components.end()) StartAllocation(agent, next->second, kind);
  }
  // This comes after the next allocation has been counted. With one pending and one newly started
  // the count goes 1, 2, 1; the other order would touch 0 and complete the gathering too early.
  if (--agent.pending_allocations == 0) ice_agent_gather_complete(agent);
}

void StartAllocation(ice_agent& agent, ice_component& component, RelayKind kind) {
  // The address or socket may not have been available, in which case this kind of relay is simply
  // not used.
  if (!component.to_relay[kind]) return;
  const auto done = [&agent, &component, kind](const auto& allocation) {
    ice_agent_relay_allocate_complete(agent, component, kind, allocation);
  };
  // A request that could not be started is not counted, as no completion would take it off again.
  if (ice_agent_relay_allocate(agent, component, kind, stun::BandwidthMode::kCheck, done))
    ++agent.pending_allocations;
}

}  // namespace
}  // namespace ice

void ice_agent_gather_local_candidates(ice_agent& agent, ice_result_callback on_gathered) {
  using namespace ice;
  agent.on_gathered = std::move(on_gathered);
  uint32_t index = 0;
  for (const SockAddr& address : HostAddresses(agent)) ice_agent_add_host_candidates(agent, address, index++);

  if (!agent.candidates.empty()) {
    for (const RelayKind kind : {kRelayUdpIpv4, kRelayUdpIpv6, kRelayTcp}) {
      // The three kinds run side by side, each beginning with the first component. A candidate
      // exists only if there is a component, so begin() is valid here.
      StartAllocation(agent, agent.components.begin()->second, kind);
    }
  }
  // With no allocation under way, the callback runs before this function returns.
  if (agent.pending_allocations == 0) ice_agent_gather_complete(agent);
}
