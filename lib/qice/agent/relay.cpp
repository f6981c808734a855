// Requests to the relay, and the timers that keep alive what it has granted.
#include "lib/qice/agent/relay.h"

#include <algorithm>

#include "lib/qice/agent/candidates.h"
#include "lib/qice/agent/checks.h"
#include "lib/qice/transport/transport.h"

namespace ice {
namespace {

using namespace std::chrono_literals;
using std::chrono::seconds;

constexpr auto kPermissionRefresh = 290s;
constexpr auto kChannelRefresh = 600s;
constexpr auto kShortAllocationRefresh = 20s;

// An allocation that lasts longer than `threshold` is refreshed `margin` before its end.
struct RefreshRule {
  seconds threshold;
  seconds margin;
};
constexpr RefreshRule kUsualRefresh{60s, 30s};
constexpr RefreshRule kFirstTcpRefresh{30s, 10s};

seconds RefreshInterval(uint32_t lifetime, const RefreshRule& rule) {
  return seconds{lifetime} > rule.threshold ? seconds{lifetime} - rule.margin : kShortAllocationRefresh;
}

// ---- Allocations

std::optional<SockAddr> FindRemoteAddress(const ice_peer& peer, IceCandidateType type,
                                          IceTransport transport) {
  const ice_candidate* found = FindIf(peer.candidates, [&](const ice_candidate& candidate) {
    return candidate.type == type && candidate.transport == transport;
  });
  return found ? std::optional{found->address} : std::nullopt;
}

// Tells the relay's call admission where the call would run.
void DescribeSites(stun::AllocateRequest& request, const ice_component& component,
                   const ice_connection& to_server) {
  const ice_agent& agent = to_server.agent;
  request.local_site = to_server.local_address;
  request.own_location = agent.location;
  request.reservation = component.reservation;
  if (const ice_peer* peer = agent.media_peer()) {
    request.remote_site = FindRemoteAddress(*peer, IceCandidateType::kHost, to_server.transport);
    if (!request.remote_site) {
      request.remote_site = FindRemoteAddress(*peer, IceCandidateType::kSrflx, IceTransport::kTcp);
    }
    request.remote_relay_site = FindRemoteAddress(*peer, IceCandidateType::kRelay, to_server.transport);
    request.peer_location = peer->location;
    request.peer_federation = peer->federation;
  }
  const ice_candidate_pair* pair = component.selected;
  if (request.bandwidth_mode != stun::BandwidthMode::kCommit || !pair) return;
  if (pair->local.type == IceCandidateType::kRelay) request.local_relay_site = pair->local.address;
  if (pair->remote.type == IceCandidateType::kRelay) request.remote_relay_site = pair->remote.address;
}

void ice_agent_relay_refresh_complete(ice_connection& turn, bool success, uint32_t lifetime) {
  ICE_LOG(1, "success=%d lifetime=%d", success, static_cast<int>(lifetime));
  if (turn.allocated) turn.allocation_timer.Restart(RefreshInterval(lifetime, kUsualRefresh));
}

void ice_agent_relay_refresh_timeout(ice_connection& turn, RelayKind kind) {
  ICE_LOG(1, "connection=%p connection->use=%d", static_cast<void*>(&turn), turn.in_use);
  ice_agent& agent = turn.agent;
  if (agent.concluded && !turn.in_use) return;
  if (!agent.ms_turn()) {
    stun::stun_agent_refresh(
        StunAgentOf(turn), turn.related,
        [&turn](bool success, uint32_t lifetime) {
          ice_agent_relay_refresh_complete(turn, success, lifetime);
        },
        std::nullopt);
    return;
  }
  const auto mode = turn.component.selected ? stun::BandwidthMode::kUpdate : stun::BandwidthMode::kNone;
  ice_agent_relay_allocate(agent, turn.component, kind, mode, [&turn](const auto& allocation) {
    ice_agent_relay_refresh_complete(turn, allocation.has_value(), allocation ? allocation->lifetime : 0);
  });
}

void ice_agent_bandwidth_commit_complete(ice_component& component,
                                         const std::optional<stun::Allocation>& answer) {
  ICE_LOG(2, "component=%u success=%d", component.id, answer.has_value());
  if (answer && answer->reservation) component.reservation = answer->reservation;
}

// ---- Permissions

bool SendPermission(turn_permission& permission, stun::SuccessCallback done) {
  stun::stun_agent& stun_agent = StunAgentOf(permission.turn);
  const stun::TransactionId id = stun::stun_agent_create_permission(stun_agent, permission.turn.related,
                                                                    std::move(done), permission.addresses);
  permission.request = {stun_agent, id};
  return id != 0;
}

void ice_agent_refresh_permission_complete(bool success) { ICE_LOG(2, "success=%d", success); }

void ice_agent_permission_refresh_timeout(turn_permission& permission) {
  SendPermission(permission, ice_agent_refresh_permission_complete);
  permission.refresh_timer.Restart(kPermissionRefresh);
}

// Also after a refusal: the other pairs need no permission.
void ice_agent_create_permission_complete(ice_peer& peer, turn_permission& permission) {
  permission.refresh_timer.Start(peer.agent.user, kPermissionRefresh,
                                 [&permission] { ice_agent_permission_refresh_timeout(permission); });
  if (--peer.pending_permissions == 0) ice_agent_start_checklist(peer);
}

// The active and the passive candidate of a TCP allocation share one permission.
bool NeedsPermission(const LocalCandidate& local) {
  if (local.type != IceCandidateType::kRelay || !local.connection->allocated) return false;
  return local.transport == IceTransport::kUdp ||
         (local.address.is_ipv4() && local.tcp_type == IceTcpType::kActive);
}

// ---- The chosen path

void SendChannelBind(ice_connection& turn, const SockAddr& destination);

void ice_agent_channel_bind_complete(ice_connection& turn, const SockAddr& destination, bool success) {
  ICE_LOG(2, "success=%d destination=%s", success, ADDRESS_TEXT(destination));
  if (!success) return;
  turn.bound_destination = destination;
  turn.channel_timer.Start(turn.agent.user, kChannelRefresh, [&turn] {
    SendChannelBind(turn, *turn.bound_destination);
    turn.channel_timer.Restart(kChannelRefresh);
  });
}

void SendChannelBind(ice_connection& turn, const SockAddr& destination) {
  stun::stun_agent_channel_bind(
      StunAgentOf(turn), turn.related,
      [&turn, destination](bool success) { ice_agent_channel_bind_complete(turn, destination, success); },
      static_cast<uint16_t>(stun::kChannelBase + turn.component.id), destination);
}

void ice_agent_set_active_destination_complete(ice_connection& turn, const SockAddr& destination,
                                               bool success) {
  ICE_LOG(2, "success=%d destination=%s", success, ADDRESS_TEXT(destination));
  if (success) turn.bound_destination = turn.related->bound_destination = destination;
}

}  // namespace

bool ice_agent_relay_allocate(ice_agent& agent, ice_component& component, RelayKind kind,
                              stun::BandwidthMode mode, stun::AllocateCallback done) {
  ice_connection& to_server = *component.to_relay[kind];
  stun::AllocateRequest request{.family = kind == kRelayUdpIpv6 ? stun::Family::kIpv6 : stun::Family::kIpv4,
                                .bandwidth = component.bandwidth};
  if (agent.bandwidth_management && mode != stun::BandwidthMode::kNone) {
    request.bandwidth_mode = mode;
    DescribeSites(request, component, to_server);
  }
  return stun::stun_agent_allocate_request(StunAgentOf(to_server), &to_server, std::move(done), request) != 0;
}

void KeepAllocation(ice_connection& turn, RelayKind kind, uint32_t lifetime) {
  turn.allocation_timer.Start(turn.agent.user,
                              RefreshInterval(lifetime, kind == kRelayTcp ? kFirstTcpRefresh : kUsualRefresh),
                              [&turn, kind] { ice_agent_relay_refresh_timeout(turn, kind); });
}

void ReleaseAllocation(ice_connection& turn) {
  if (!std::exchange(turn.allocated, false)) return;
  turn.allocation_timer.Stop();
  turn.channel_timer.Stop();
  if (turn.agent.ms_turn()) {
    stun::stun_agent_allocate_request_simple(StunAgentOf(turn), turn.related, nullptr, stun::Family::kIpv4,
                                             turn.component.bandwidth);
  } else {
    stun::stun_agent_refresh(StunAgentOf(turn), turn.related, nullptr, 0);
  }
}

void RequestPermissions(ice_peer& peer) {
  for (const LocalCandidate& local : peer.agent.candidates) {
    if (!NeedsPermission(local)) continue;
    std::vector<SockAddr> addresses;
    for (const ice_candidate& remote : peer.candidates) {
      if (CanReach(local, remote)) addresses.push_back(remote.address);
    }
    if (addresses.empty()) continue;

    turn_permission& permission =
        peer.permissions.emplace_back(*local.connection, local.component_id, std::move(addresses));
    ICE_LOG(3, "peer=%p component=%p transport=%d permission=%p", static_cast<void*>(&peer),
            static_cast<void*>(&permission.turn.component), static_cast<int>(local.transport),
            static_cast<void*>(&permission));
    const auto done = [&peer, &permission](bool) { ice_agent_create_permission_complete(peer, permission); };
    if (SendPermission(permission, done)) ++peer.pending_permissions;
  }
}

void RenewPermissions(ice_peer& peer) {
  for (turn_permission& permission : peer.permissions) {
    std::vector<SockAddr> addresses;
    for (const ice_candidate& remote : peer.candidates) {
      if (remote.component_id == permission.component_id && remote.transport == permission.turn.transport &&
          remote.address.family() == permission.turn.local_address.family()) {
        addresses.push_back(remote.address);
      }
    }
    if (addresses.empty() || addresses == permission.addresses) continue;
    permission.addresses = std::move(addresses);
    // This takes the place of a first request still under way, whose answer would have started the refreshes.
    SendPermission(permission, ice_agent_refresh_permission_complete);
    permission.refresh_timer.Start(peer.agent.user, kPermissionRefresh,
                                   [&permission] { ice_agent_permission_refresh_timeout(permission); });
  }
}

void OpenMsTcpRelay(ice_peer& peer) {
  for (const LocalCandidate& local : peer.agent.candidates) {
    if (local.component_id != kIceRtpComponent || local.type != IceCandidateType::kRelay ||
        local.transport != IceTransport::kTcp || local.tcp_type != IceTcpType::kPassive) {
      continue;
    }
    std::vector<SockAddr> greeted;
    for (const ice_candidate& remote : peer.candidates) {
      if (remote.transport != IceTransport::kTcp || remote.tcp_type != IceTcpType::kActive) continue;
      if (FindIf(greeted, [&](const SockAddr& ip) { return q_sockaddr_ip_cmp(ip, remote.address) == 0; }))
        continue;
      greeted.push_back(remote.address);
      stun::stun_agent_bind_request_simple(StunAgentOf(*local.connection), local.connection, nullptr,
                                           remote.address);
    }
  }
}

void BindRelayedPath(ice_candidate_pair& pair) {
  ice_connection& turn = *pair.connection;
  const SockAddr destination = pair.remote.address;
  if (turn.type != ConnectionType::kTurn || turn.bound_destination) return;
  if (!turn.agent.ms_turn()) return SendChannelBind(turn, destination);
  stun::stun_agent_set_active_destination(
      StunAgentOf(turn), destination, turn.related, [&turn, destination](bool success) {
        ice_agent_set_active_destination_complete(turn, destination, success);
      });
}

void CommitBandwidth(ice_agent& agent, ice_component& component) {
  for (const RelayKind kind : {kRelayUdpIpv4, kRelayUdpIpv6, kRelayTcp}) {
    const ice_connection* to_server = component.to_relay[kind];
    if (!to_server || !to_server->related) continue;
    ice_agent_relay_allocate(
        agent, component, kind, stun::BandwidthMode::kCommit,
        [&component](const auto& answer) { ice_agent_bandwidth_commit_complete(component, answer); });
    return;
  }
}

}  // namespace ice
