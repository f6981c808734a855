// The end of the checks: selection, nomination, and settling on the pairs that carry the call.
#include <algorithm>

#include "lib/qice/agent/candidates.h"
#include "lib/qice/agent/checks.h"
#include "lib/qice/agent/relay.h"

namespace ice {
namespace {

// Runs from ice_agent_start_nomination until the conclusion; a nomination that is never answered
// ends here.
constexpr std::chrono::seconds kNominationLimit{10};

// False again once Report has used up the callback, so a result is delivered once and later
// conclusions for the peer leave the components alone.
bool HostIsWaitingFor(const ice_peer& peer) {
  return peer.agent.current_peer == &peer && peer.agent.on_complete;
}

void Report(const ice_peer& peer, IceResult result) {
  // The callback is cleared before it runs, so it may install a new one.
  if (HostIsWaitingFor(peer)) std::exchange(peer.agent.on_complete, nullptr)(result);
}

void StopChecks(ice_peer& peer) {
  // Waiting pairs keep their state and are taken up again if the pace timer is restarted, as it is
  // for the nomination.
  for (ice_candidate_pair& pair : peer.checklist) {
    if (pair.state == PairState::kInProgress) FailPair(pair);
  }
  peer.triggered.clear();
  peer.pace_timer.Stop();
  peer.connectivity_timer.Stop();
}

bool EveryComponentHasPair(const ice_peer& peer) {
  const auto& components = peer.agent.components;
  return std::all_of(components.begin(), components.end(),
                     [&](const auto& entry) { return peer.selected[entry.first] != nullptr; });
}

void ice_agent_nomination_timeout(ice_peer& peer) {
  ICE_LOG(1, "peer=%u", peer.id);
  FailPeer(peer, IceResult::kNominationTimeout);
}

void SettleRelay(const ice_peer& peer) {
  ice_agent& agent = peer.agent;
  for (ice_candidate_pair* pair : peer.selected) {
    if (!pair) continue;
    // Components that share a TCP allocation bind it once.
    const bool shared = pair != peer.selected[kIceRtpComponent] && peer.selected[kIceRtpComponent] &&
                        pair->connection == peer.selected[kIceRtpComponent]->connection;
    // The release loop below relies on this mark, so all the selected pairs have to be visited
    // first.
    pair->connection->in_use = true;
    if (!shared) BindRelayedPath(*pair);
  }
  // With bandwidth management this commits the bandwidth and returns, leaving the unused
  // allocations in place.
  if (agent.bandwidth_management) {
    for (auto& [id, component] : agent.components) CommitBandwidth(agent, component);
    return;
  }
  for (const auto& connection : agent.connections) {
    if (!connection->in_use) ReleaseAllocation(*connection);
  }
}

void DropUnusedPaths(ice_peer& peer) {
  peer.permissions.remove_if([&](const turn_permission& permission) {
    const ice_candidate_pair* selected = peer.selected[permission.component_id];
    // A permission survives only if its own component sends through that very relay connection.
    return !selected || selected->connection != &permission.turn;
  });
  for (ice_candidate_pair& pair : peer.checklist) {
    const ice_candidate_pair* selected = peer.selected[pair.component_id()];
    // Pairs that share the selected local candidate keep their state. The others stay frozen, as
    // NextPair does not thaw pairs of a settled component.
    if (!selected || &selected->local != &pair.local) pair.state = PairState::kFrozen;
  }
}

}  // namespace

void SelectPair(ice_candidate_pair& pair) {
  ice_peer& peer = pair.peer;
  if (std::exchange(peer.selected[pair.component_id()], &pair) == &pair) return;
  if (peer.agent.media_peer() == &peer) peer.agent.components.at(pair.component_id()).selected = &pair;
}

void SelectNominatedPair(ice_candidate_pair& pair) {
  const ice_candidate_pair* selected = pair.peer.selected[pair.component_id()];
  // A nomination with priority 90 does not displace a nominated pair with 100, while one with 120
  // does. Equal priorities keep the earlier pair.
  if (!selected || !selected->use || pair.priority > selected->priority) SelectPair(pair);
}

void AdoptSelectedPairs(const ice_peer& peer) {
  // A component for which the peer has no pair is set to null, losing what it had from another
  // peer.
  for (auto& [id, component] : peer.agent.components) component.selected = peer.selected[id];
}

bool SelectedPairsAreUsed(const ice_peer& peer) {
  // Components without a pair are skipped, so this also holds when nothing is selected at all.
  return std::all_of(peer.selected.begin(), peer.selected.end(),
                     [](const ice_candidate_pair* pair) { return !pair || pair->use; });
}

void ice_agent_checklist_done(ice_peer& peer, ChecksEnd end) {
  StopChecks(peer);
  if (peer.state == PeerState::kCompleted) return;  // these were stragglers
  // A timeout or a round of refusals can still end well if each component has found a pair.
  // kAllAnswered already implies a selected set and needs no such test.
  if (peer.state == PeerState::kFailed || (end != ChecksEnd::kAllAnswered && !EveryComponentHasPair(peer))) {
    return FailPeer(peer, IceResult::kConnectivityFailed);
  }
  if (peer.agent.controlled()) {
    // If a selected pair is not yet in use, the peer's nomination is still awaited and the state
    // stays as it is.
    if (SelectedPairsAreUsed(peer)) ice_agent_conclude(peer);
  } else if (peer.agent.ms_turn() && !HostIsWaitingFor(peer)) {
    peer.state = PeerState::kCompleted;  // Lync wants the nomination only when the call is answered
  } else {
    ice_agent_start_nomination(peer);
  }
}

void ice_agent_start_nomination(ice_peer& peer) {
  peer.state = PeerState::kRunning;
  for (ice_candidate_pair* pair : peer.selected) {
    if (!pair) continue;
    // The mark makes ice_agent_checklist_run send this pair as a nomination, not as an ordinary
    // check.
    pair->nominated = true;
    ice_agent_trigger_check(*pair);
  }
  peer.nomination_timer.Start(peer.agent.user, kNominationLimit,
                              [&peer] { ice_agent_nomination_timeout(peer); });
}

void ice_agent_nomination_check_complete(ice_candidate_pair& pair, bool success) {
  ICE_LOG(3, "success=%d %s", success, PairText(pair).c_str());
  // The pair stays in progress after a failure, and the nomination timer settles the outcome.
  if (!success) return;
  pair.use = true;
  pair.state = PairState::kSucceeded;
  // With RTP confirmed and RTCP outstanding this is still false; the last confirmation concludes.
  if (SelectedPairsAreUsed(pair.peer)) ice_agent_conclude(pair.peer);
}

void ice_agent_conclude(ice_peer& peer) {
  peer.state = PeerState::kCompleted;
  peer.connectivity_timer.Stop();
  peer.nomination_timer.Stop();
  KeepAlive(peer);
  ice_agent_print_checklist(peer);
  // A peer that the host is not waiting for keeps its permissions and pairs, and the relay
  // allocations stay untouched.
  if (!HostIsWaitingFor(peer)) return;

  peer.agent.concluded = true;
  AdoptSelectedPairs(peer);
  SettleRelay(peer);
  DropUnusedPaths(peer);
  // Reported last, so that the callback finds the components, the relay and the checklist settled.
  Report(peer, IceResult::kOk);
}

void FailPeer(ice_peer& peer, IceResult result) {
  // The pairs are kept, so that ResumeChecks can take the peer up again.
  peer.state = PeerState::kFailed;
  ice_agent_print_checklist(peer);
  Report(peer, result);
}

}  // namespace ice
