// Our own connectivity checks: their pace, their results and the keepalives that follow them.
#include "lib/qice/agent/checks.h"

#include <algorithm>

#include "lib/qice/agent/candidates.h"
#include "lib/qice/transport/transport.h"

namespace ice {
namespace {

using namespace std::chrono_literals;
using std::chrono::milliseconds;

// The interval between two checks to a peer. It also scales the retransmission timeout in
// ice_agent_check_pair.
constexpr auto kPace = 20ms;
constexpr auto kMinimumRto = 100ms;
constexpr auto kKeepaliveRto = 1000ms;
constexpr auto kConnectivityLimit = 10s;
constexpr auto kLimitOnceConnected = 5s;
constexpr auto kKeepaliveInterval = 19s;

bool IsActive(const ice_candidate_pair& pair) {
  return pair.state == PairState::kWaiting || pair.state == PairState::kInProgress;
}

// Goes by list order, which ice_agent_generate_checklist has set to descending priority, so the
// best pair in that state comes first. Null when there is none.
ice_candidate_pair* FirstIn(ice_peer& peer, PairState state) {
  return FindIf(peer.checklist, [state](const ice_candidate_pair& pair) { return pair.state == state; });
}

// ---- Results

// The local candidate that the peer saw the check come from.
LocalCandidate* CandidateAt(const ice_candidate_pair& pair, const SockAddr& mapped) {
  ice_agent& agent = pair.peer.agent;
  const LocalCandidate& base = pair.local;
  // The type is not compared: a server reflexive candidate with the mapped address counts as known
  // just as the host candidate does.
  LocalCandidate* known = FindIf(agent.candidates, [&](const ice_candidate& candidate) {
    return candidate.address == mapped && candidate.component_id == base.component_id &&
           candidate.transport == base.transport && candidate.tcp_type == base.tcp_type;
  });
  if (known) return known;

  ICE_LOG(2, "New peer reflexive candidate %s", ADDRESS_TEXT(mapped));
  ice_candidate reflexive = base;
  reflexive.type = IceCandidateType::kPrflx;
  reflexive.address = mapped;
  // The base is the address we really send from; the mapped one exists only in the eyes of the
  // peer.
  reflexive.related_address = base.address;
  return ice_agent_add_candidate(agent, reflexive, pair.connection);
}

// The checked pair itself stands in when there is no room for another.
ice_candidate_pair& ValidPair(ice_candidate_pair& checked, const SockAddr& mapped) {
  LocalCandidate* local = CandidateAt(checked, mapped);
  if (!local) return checked;
  // Behind a NAT the mapped address belongs to a reflexive candidate, which IsPaired has kept off
  // the checklist, so a pair for it is usually added here. It uses the connection of the checked
  // pair. Without a NAT the search finds the checked pair itself.
  ice_candidate_pair* valid = FindPair(checked.peer, *local, checked.remote);
  if (!valid) {
    ICE_LOG(2, "New candidate pair");
    valid = ice_candidate_pair_new(checked.peer, *local, checked.remote, checked.connection);
  }
  return valid ? *valid : checked;
}

// RTP and RTCP are to take the same way, so pairs are selected by whole foundations.
void SelectFoundation(ice_candidate_pair& valid) {
  ice_peer& peer = valid.peer;
  // emplace leaves an existing entry alone, so the pair just validated stands for its own
  // component, and the first in list order for the others.
  std::map<uint32_t, ice_candidate_pair*> members{{valid.component_id(), &valid}};
  for (ice_candidate_pair& pair : peer.checklist) {
    if (pair.foundation != valid.foundation) continue;
    // One unfinished or failed pair holds back the whole foundation. If RTP has succeeded while
    // RTCP is in progress, nothing is selected yet; the success of RTCP leads here again.
    if (pair.state != PairState::kSucceeded) return;
    members.emplace(pair.component_id(), &pair);
  }
  // With two components, a foundation that covers one of them cannot make a set.
  if (members.size() < peer.agent.components.size()) return;

  // From now on the end of the checks counts as kAllAnswered, even if the loop below keeps the
  // earlier pairs.
  peer.has_selected_set = true;
  for (const auto& [id, pair] : members) {
    // What both sides have agreed on gives way only to another nomination.
    const ice_candidate_pair* selected = peer.selected[id];
    if (!selected || !selected->use || pair->use) SelectPair(*pair);
  }
}

// Two pairs may be involved: the one that was checked and the one the peer actually saw. Both
// succeed, but only the second becomes valid and can be selected.
void HandleSuccess(ice_candidate_pair& checked, const SockAddr& mapped) {
  ice_peer& peer = checked.peer;
  ice_candidate_pair& valid = ValidPair(checked, mapped);
  checked.state = valid.state = PairState::kSucceeded;
  valid.valid = true;
  // The peer's nomination may have arrived before our own check was answered. It was noted on the
  // checked pair and now passes to the valid one.
  if (peer.agent.controlled() && checked.nominated) valid.nominated = valid.use = true;
  ICE_LOG(2, "New valid pair: %s", PairText(valid).c_str());

  const ice_candidate_pair* selected = peer.selected[valid.component_id()];
  if (!selected || valid.priority > selected->priority || valid.use) SelectFoundation(valid);
  // A nominated pair is selected by itself, even when SelectFoundation has held back because other
  // components are not ready.
  if (valid.use) SelectNominatedPair(valid);
  NoteProgress(peer, &ice_peer::check_succeeded);

  // A working path for one component makes the same foundation likely to work for the others, so
  // their frozen pairs move ahead of the waiting ones.
  for (ice_candidate_pair& pair : peer.checklist) {
    if (pair.state == PairState::kFrozen && pair.foundation == checked.foundation)
      ice_agent_trigger_check(pair);
  }
}

void ice_agent_connectivity_check_complete(ice_candidate_pair& pair, const std::optional<SockAddr>& mapped,
                                           bool refused) {
  ICE_LOG(3, "success=%d %s", mapped.has_value(), PairText(pair).c_str());
  if (mapped) {
    HandleSuccess(pair, *mapped);
  } else if (pair.state == PairState::kInProgress) {
    // A failure counts only while the pair is in progress. A pair that a trigger has meanwhile put
    // back to kWaiting keeps that state, and its new check still goes out.
    pair.state = PairState::kFailed;
    pair.refused = refused;
  }
  ice_peer& peer = pair.peer;
  // Frozen pairs keep the checks open too, since NextPair may yet thaw them.
  if (FindIf(peer.checklist, IsActive) || FirstIn(peer, PairState::kFrozen)) return;
  if (peer.has_selected_set) return ice_agent_checklist_done(peer, ChecksEnd::kAllAnswered);
  // Only refusals end the checks before the limit: a silent peer may still be about to speak, and a
  // controlling one whose checks have all been answered may still nominate.
  const auto failed = [](bool refused) {
    return [refused](const ice_candidate_pair& pair) {
      return pair.state == PairState::kFailed && pair.refused == refused;
    };
  };
  // If no pair has failed but no full set was found either, neither condition ends the checks, and
  // the connectivity timer decides.
  if (FindIf(peer.checklist, failed(true)) && !FindIf(peer.checklist, failed(false)))
    ice_agent_checklist_done(peer, ChecksEnd::kAllRefused);
}

// ---- Sending

stun::BindRequest CheckRequest(const ice_candidate_pair& pair, milliseconds rto) {
  // The receiver of a STUN check looks for its own ufrag first in the username and verifies the
  // message with its own password, hence the peer's values in both places.
  const ice_peer& peer = pair.peer;
  const ice_agent& agent = peer.agent;
  ice_candidate reflexive = pair.local;  // as the peer would come to know it
  reflexive.type = IceCandidateType::kPrflx;
  return {.destination = pair.remote.address,
          .rto = rto,
          .username = peer.ufrag + ":" + agent.ufrag,
          .password = peer.password,
          .priority = CandidatePriority(reflexive),
          .controlling = agent.role == IceRole::kControlling,
          .tie_breaker = agent.tie_breaker,
          .candidate_identifier = pair.local.foundation,
          .peer_version = peer.implementation_version};
}

void SendCheck(ice_candidate_pair& pair, const stun::BindRequest& request, stun::BindCallback done) {
  stun::stun_agent& stun_agent = StunAgentOf(*pair.connection);
  // The handle is kept so that FailPair can cancel the check. The callbacks of both callers refer
  // to the pair, which therefore has to stay in place until they have run or been cancelled.
  pair.check = {stun_agent,
                stun::stun_agent_bind_request_full(stun_agent, pair.connection, std::move(done), request)};
}

void ice_agent_check_pair(ice_candidate_pair& pair) {
  pair.state = PairState::kInProgress;
  // Otherwise an old refusal would still count if this new check gets no answer.
  pair.refused = false;
  const auto& checklist = pair.peer.checklist;
  // The pair is already in progress and counts itself. Three active pairs give 60 ms, raised to
  // 100 ms; twelve give 240 ms, so retransmissions slow down as the list grows.
  const milliseconds rto =
      std::max(kMinimumRto, kPace * std::count_if(checklist.begin(), checklist.end(), IsActive));
  SendCheck(pair, CheckRequest(pair, rto), [&pair](const auto& mapped, bool refused) {
    ice_agent_connectivity_check_complete(pair, mapped, refused);
  });
}

void ice_agent_nominate_pair(ice_candidate_pair& pair) {
  pair.state = PairState::kInProgress;
  stun::BindRequest request = CheckRequest(pair, kMinimumRto);
  request.use_candidate = true;
  SendCheck(pair, request, [&pair](const auto& mapped, bool) {
    ice_agent_nomination_check_complete(pair, mapped.has_value());
  });
}

ice_candidate_pair* NextPair(ice_peer& peer) {
  const auto announce = [](const char* reason, ice_candidate_pair* pair) {
    ICE_LOG(3, "%s %s", reason, PairText(*pair).c_str());
    return pair;
  };
  while (!peer.triggered.empty()) {
    ice_candidate_pair* pair = peer.triggered.front();
    peer.triggered.pop_front();
    // A queued pair may have moved on in the meantime, and is then dropped. A nominated one is
    // sent whatever its state, because the nomination itself still has to reach the peer.
    if (pair->state == PairState::kWaiting || pair->nominated) return announce("Triggered", pair);
  }
  if (auto* pair = FirstIn(peer, PairState::kWaiting)) return announce("Waiting", pair);
  // What the conclusion has frozen stays so, unless its component still lacks a pair.
  const auto may_thaw = [&](const ice_candidate_pair& pair) {
    const bool settled = peer.state == PeerState::kCompleted && peer.selected[pair.component_id()];
    return pair.state == PairState::kFrozen && !settled;
  };
  if (auto* pair = FindIf(peer.checklist, may_thaw)) return announce("Frozen", pair);
  return nullptr;
}

void ice_agent_checklist_run(ice_peer& peer) {
  ice_candidate_pair* pair = NextPair(peer);
  // The timer is not rearmed when nothing is left to send; the next ice_agent_trigger_check starts
  // it again through RunChecks.
  if (!pair) return;
  // Only the controlling side nominates. On the controlled side the flag records the peer's
  // nomination, and the pair gets an ordinary check.
  if (pair->nominated && !peer.agent.controlled()) {
    ice_agent_nominate_pair(*pair);
  } else {
    ice_agent_check_pair(*pair);
  }
  peer.pace_timer.Restart(kPace);
}

void RunChecks(ice_peer& peer) {
  if (peer.pace_timer.running()) return;
  // The first check leaves one interval after the start, not at once. The callback refers to the
  // peer, so the timer must not outlive it.
  peer.pace_timer.Start(peer.agent.user, kPace, [&peer] { ice_agent_checklist_run(peer); });
}

void ice_agent_connectivity_timeout(ice_peer& peer) {
  ICE_LOG(2, "peer=%u", peer.id);
  ice_agent_checklist_done(peer, ChecksEnd::kTimeout);
}

// A missing answer changes no state, and no pair is referred to, so it does not matter how late
// the result comes.
void ice_agent_keepalive_check_complete(const std::optional<SockAddr>& mapped, bool) {
  ICE_LOG(3, "success=%d", mapped.has_value());
}

void ice_agent_keepalive(ice_peer& peer) {
  for (const ice_candidate_pair& pair : peer.checklist) {
    // Before the conclusion this covers every pair that works, selected or not. DropUnusedPaths
    // later freezes those on other local candidates, which ends their keepalives.
    if (pair.state != PairState::kSucceeded) continue;
    stun::stun_agent& stun_agent = StunAgentOf(*pair.connection);
    if (peer.agent.ms_turn()) {
      stun::stun_agent_bind_request_full(stun_agent, pair.connection, ice_agent_keepalive_check_complete,
                                         CheckRequest(pair, kKeepaliveRto));
    } else {
      // An indication is never answered, so nothing has to be tracked for it.
      stun::stun_agent_bind_indication(stun_agent, pair.connection, pair.remote.address);
    }
  }
  peer.keepalive_timer.Restart(kKeepaliveInterval);
}

}  // namespace

void ice_agent_start_checklist(ice_peer& peer) {
  // The peer's own checks may have settled everything while the permissions were under way.
  if (peer.state == PeerState::kCompleted) return;
  ResumeChecks(peer);
  KeepAlive(peer);
}

void ResumeChecks(ice_peer& peer) {
  // ice_agent_checklist_done fails a peer that is still kFailed whatever pairs it has found, so
  // the state has to be reset before the checks go on.
  peer.state = PeerState::kRunning;
  peer.connectivity_timer.Start(peer.agent.user, kConnectivityLimit,
                                [&peer] { ice_agent_connectivity_timeout(peer); });
  RunChecks(peer);
}

void KeepAlive(ice_peer& peer) {
  // Both the start of the checks and the conclusion call this; the second call leaves the running
  // timer alone.
  if (!peer.uses_ice || peer.keepalive_timer.running()) return;
  peer.keepalive_timer.Start(peer.agent.user, kKeepaliveInterval, [&peer] { ice_agent_keepalive(peer); });
}

void ice_agent_trigger_check(ice_candidate_pair& pair) {
  auto& queue = pair.peer.triggered;
  // A check still under way is not cancelled. Its success is still welcome, while its failure is
  // ignored because the pair is no longer in progress.
  pair.state = PairState::kWaiting;
  if (std::find(queue.begin(), queue.end(), &pair) == queue.end()) queue.push_back(&pair);
  RunChecks(pair.peer);
}

void FailPair(ice_candidate_pair& pair) {
  pair.check.Cancel();
  pair.superseded_check.Cancel();
  // `refused` is left as it was, so a pair stopped without an answer does not pass for a refusal.
  pair.state = PairState::kFailed;
}

void NoteProgress(ice_peer& peer, bool ice_peer::*direction) {
  // Each direction counts once; without this, every further success would push the limit back
  // again.
  if (std::exchange(peer.*direction, true)) return;
  if (peer.check_received && peer.check_succeeded && peer.connectivity_timer.running()) {
    // The time counts from now: if both directions first work after 8 s, the checks may last until
    // 13 s.
    peer.connectivity_timer.Restart(kLimitOnceConnected);
  }
}

}  // namespace ice
