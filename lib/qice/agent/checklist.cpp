// Pairing the local candidates with those of a peer.
#include "lib/qice/agent/candidates.h"
#include "lib/qice/agent/checks.h"
#include "lib/qice/agent/relay.h"
#include "lib/qice/transport/transport.h"

namespace ice {
namespace {

// A reflexive candidate is checked through its host candidate. A peer without ICE was offered one address
// only: from the internet the relay's, else our own.
bool IsPaired(const ice_peer& peer, const ice_candidate& local) {
  if (peer.uses_ice) return local.type != IceCandidateType::kSrflx;
  const bool outside = peer.agent.location == IceLocation::kInternet;
  return local.type == (outside ? IceCandidateType::kRelay : IceCandidateType::kHost);
}

// UDP needs nothing beyond CanReach. TCP also needs types that fit, and a passive local candidate
// has to wait until a connection from the remote's address has been accepted.
bool Fits(const ice_component& component, const ice_candidate& local, const ice_candidate& remote) {
  if (!CanReach(local, remote)) return false;
  if (local.transport == IceTransport::kUdp) return true;
  if (!TcpTypesFit(local.tcp_type, remote.tcp_type)) return false;
  if (local.tcp_type != IceTcpType::kPassive) return true;
  // The IP alone is compared, because a peer connects from a port that need not be the one in its
  // candidate.
  return component.last_accepted &&
         q_sockaddr_ip_cmp(component.last_accepted->peer_address, remote.address) == 0;
}

// Looks for an active connection to the same remote address before opening one, so components
// whose remote candidates share an address also share the connection. One that belongs to another
// peer is passed over. Null means that none could be opened, and PairCandidate then makes no pair.
ice_connection* ActiveConnection(ice_peer& peer, ice_component& component, LocalCandidate& local,
                                 const ice_candidate& remote) {
  for (const auto& connection : peer.agent.connections) {
    if (connection->type == ConnectionType::kTcpActive && connection->peer_address == remote.address &&
        (!connection->peer || connection->peer == &peer)) {
      connection->peer = &peer;
      return connection.get();
    }
  }
  ice_connection* connection =
      ice_connection_new_tcp_active(peer.agent, component, local.address, remote.address);
  if (!connection) return nullptr;
  ICE_LOG(3, "%s local=%s remote=%s", ConnectionName(*connection), ADDRESS_TEXT(connection->local_address),
          ADDRESS_TEXT(remote.address));
  connection->peer = &peer;
  connection->candidates = {&local};
  return connection;
}

ice_connection* ConnectionFor(ice_peer& peer, ice_component& component, LocalCandidate& local,
                              const ice_candidate& remote) {
  if (local.transport == IceTransport::kUdp || local.type == IceCandidateType::kRelay)
    return local.connection;
  // Taking the accepted connection empties the slot, so it serves one pair: a second remote
  // candidate with the same IP no longer passes Fits.
  if (local.tcp_type == IceTcpType::kPassive) return std::exchange(component.last_accepted, nullptr);
  return ActiveConnection(peer, component, local, remote);
}

// Without ICE nothing can be checked, so every pair counts as good.
void AcceptUnchecked(ice_component& component, ice_candidate_pair& pair) {
  pair.state = PairState::kSucceeded;
  pair.valid = pair.use = pair.nominated = true;
  pair.peer.selected[component.id] = &pair;
  const ice_agent& agent = pair.peer.agent;
  if (!component.selected && &pair.peer == agent.latest_peer) component.selected = &pair;
}

// False when call admission refused a candidate.
bool PairCandidate(ice_peer& peer, LocalCandidate& local) {
  ice_component& component = peer.agent.components.at(local.component_id);
  const stun::Admission& admission = component.admission;
  if (!(local.type == IceCandidateType::kRelay ? admission.local_relay_site : admission.local_site)) {
    ICE_LOG(2, "CAC skipped local: %s", CandidateText(local).c_str());
    return false;
  }
  bool admitted = true;
  for (ice_candidate& remote : peer.candidates) {
    // A pair that does not fit is not a refusal. If nothing fits, the result stays true and the
    // caller reports kConnectivityFailed instead of kAdmissionRefused.
    if (!Fits(component, local, remote)) continue;
    if (!(remote.type == IceCandidateType::kRelay ? admission.remote_relay_site : admission.remote_site)) {
      ICE_LOG(2, "CAC skipped remote: %s", CandidateText(remote).c_str());
      admitted = false;
      continue;
    }
    ice_connection* connection = ConnectionFor(peer, component, local, remote);
    ice_candidate_pair* pair = connection ? ice_candidate_pair_new(peer, local, remote, connection) : nullptr;
    if (pair && !peer.uses_ice) AcceptUnchecked(component, *pair);
  }
  return admitted;
}

// Of each foundation one pair is tried first: the best of the lowest component. The list is sorted.
void FreezeFollowers(ice_peer& peer) {
  std::map<std::string_view, ice_candidate_pair*> leaders;
  for (ice_candidate_pair& pair : peer.checklist) {
    pair.state = PairState::kFrozen;
    ice_candidate_pair*& leader = leaders[pair.foundation];
    // The strict comparison keeps the earlier, better pair of equal components. With a
    // foundation's pairs listed as components 2, 1, 1, the lead passes from the first to the
    // second and stays there.
    if (!leader || pair.component_id() < leader->component_id()) leader = &pair;
  }
  // Followers leave kFrozen when HandleSuccess triggers their foundation, or when NextPair finds
  // nothing else to send.
  for (const auto& [foundation, leader] : leaders) leader->state = PairState::kWaiting;
}

// Gives the peer the ownerless connections whose early_ufrag is its own. ActiveConnection passes
// over those that have another owner, so a later peer does not take them.
void ClaimEarlyConnections(ice_peer& peer) {
  for (const auto& connection : peer.agent.connections) {
    if (!connection->peer && !connection->early_ufrag.empty() && connection->early_ufrag == peer.ufrag) {
      connection->peer = &peer;
    }
  }
}

}  // namespace

IceResult ice_agent_generate_checklist(ice_peer& peer) {
  ice_agent& agent = peer.agent;
  // The extra one on each side leaves room for pairs found during the checks. Three remote and
  // four local candidates give 4 * 5 = 20, while pairing them all takes 12, so ValidPair can still
  // add 8.
  peer.checklist_capacity = (peer.candidates.size() + 1) * (agent.candidates.size() + 1);
  ClaimEarlyConnections(peer);

  bool admitted = true;
  for (LocalCandidate& local : agent.candidates) {
    // The compound assignment does not short-circuit, so the remaining candidates are still paired
    // after a refusal.
    if (IsPaired(peer, local)) admitted &= PairCandidate(peer, local);
  }
  if (peer.checklist.empty()) {
    ICE_LOG(1, "No checklist generated");
    const IceResult result = admitted ? IceResult::kConnectivityFailed : IceResult::kAdmissionRefused;
    FailPeer(peer, result);
    return result;
  }
  peer.checklist.sort([](const auto& a, const auto& b) { return a.priority > b.priority; });
  // Without ICE this would overwrite the kSucceeded that AcceptUnchecked has set.
  if (peer.uses_ice) FreezeFollowers(peer);
  ice_agent_print_checklist(peer);

  if (agent.ms_turn()) {
    OpenMsTcpRelay(peer);
  } else {
    RequestPermissions(peer);
  }
  if (!peer.uses_ice) {
    // Concluding comes after the permission requests, because it may trim the permissions to the
    // selected connections.
    ice_agent_conclude(peer);
  } else if (peer.pending_permissions == 0) {
    ice_agent_start_checklist(peer);
  }
  return IceResult::kOk;
}

}  // namespace ice
