// The peer's connectivity checks: whose they are, which pair they test, and what they set off.
#include "lib/qice/agent/candidates.h"
#include "lib/qice/agent/checks.h"
#include "lib/qice/transport/transport.h"

namespace ice {
namespace {

using stun::IncomingCheck;

// A peer-reflexive candidate comes without a foundation; they all share this one.
constexpr const char* kUnknownFoundation = "(nil)";

struct Sender {
  ice_peer* peer = nullptr;
  bool answer_anyway = false;  // of no peer that is known yet
};

Sender IdentifySender(ice_connection& connection, const IncomingCheck& check) {
  ice_agent& agent = connection.agent;
  if (agent.current_peer) return {agent.current_peer};
  if (!check.username) {
    if (!connection.peer) ICE_LOG(1, "No username in bind request");
    return {connection.peer};
  }
  const std::string prefix = agent.ufrag + ":";
  if (!check.username->starts_with(prefix)) {
    ICE_LOG(1, "Bad username");
    return {};
  }
  const std::string ufrag{check.username->substr(prefix.size())};
  for (const auto& [id, peer] : agent.peers) {
    if (peer->ufrag == ufrag) return {peer.get()};
  }
  if (connection.type == ConnectionType::kTcpPassive) {
    connection.early_ufrag = ufrag;
    return {.answer_anyway = true};
  }
  ICE_LOG(1, "Unknown username: %s", ufrag.c_str());
  return {};
}

// The components share their TCP ports, so there only the priority tells them apart.
uint32_t ComponentOf(const ice_connection& connection, const IncomingCheck& check) {
  const uint32_t named = ComponentOfPriority(check.priority);
  const bool believable =
      connection.transport == IceTransport::kTcp && connection.agent.components.contains(named);
  return believable ? named : connection.component.id;
}

bool TcpTypeFits(const ice_connection& connection, const ice_candidate& remote) {
  if (connection.transport == IceTransport::kUdp || connection.type == ConnectionType::kTurn) return true;
  const bool passive = connection.type == ConnectionType::kTcpPassive;
  return TcpTypesFit(passive ? IceTcpType::kPassive : IceTcpType::kActive, remote.tcp_type);
}

ice_candidate* FindRemote(ice_peer& peer, const ice_connection& connection, uint32_t component_id,
                          const IncomingCheck& check) {
  for (ice_candidate& remote : peer.candidates) {
    if (remote.component_id != component_id || remote.transport != connection.transport ||
        !TcpTypeFits(connection, remote)) {
      continue;
    }
    if (check.candidate_identifier) {
      if (remote.foundation != *check.candidate_identifier) continue;
      // Only now is the port of an active candidate known.
      if (connection.type == ConnectionType::kTcpPassive) remote.address = check.source;
    }
    if (remote.address == check.source) return &remote;
  }
  // One that an earlier check revealed has no foundation to be known by.
  return FindIf(peer.candidates, [&](const ice_candidate& remote) {
    return remote.foundation == kUnknownFoundation && remote.component_id == component_id &&
           remote.transport == connection.transport && remote.address == check.source;
  });
}

ice_candidate* AddReflexiveRemote(ice_peer& peer, const ice_connection& connection, uint32_t component_id,
                                  const IncomingCheck& check) {
  if (peer.candidates.size() >= kIceMaxCandidates) {
    ICE_LOG(1, "Too many remote candidates");
    return nullptr;
  }
  ICE_LOG(2, "New remote peer reflexive candidate %s", ADDRESS_TEXT(check.source));
  return &peer.candidates.emplace_back(ice_candidate{.foundation = kUnknownFoundation,
                                                     .component_id = component_id,
                                                     .transport = connection.transport,
                                                     .priority = check.priority,
                                                     .address = check.source,
                                                     .type = IceCandidateType::kPrflx,
                                                     .tcp_type = IceTcpType::kActive});
}

LocalCandidate* CandidateOfConnection(const ice_connection& connection, const ice_candidate& remote) {
  for (LocalCandidate* local : connection.candidates) {
    if (local->address.family() == remote.address.family()) return local;
  }
  // A TCP allocation has a candidate for each component and direction.
  LocalCandidate* relayed = FindIf(connection.agent.candidates, [&](const LocalCandidate& local) {
    return local.connection == &connection && local.type == IceCandidateType::kRelay &&
           CanReach(local, remote) && TcpTypesFit(local.tcp_type, remote.tcp_type);
  });
  if (!relayed) {
    ICE_LOG(1, "Can not figure out local candidate: type=%u transport=%u",
            static_cast<unsigned>(connection.type), static_cast<unsigned>(connection.transport));
  }
  return relayed;
}

LocalCandidate* FindLocal(const ice_connection& connection, const ice_candidate& remote) {
  LocalCandidate* local = CandidateOfConnection(connection, remote);
  if (!local || local->component_id == remote.component_id) return local;
  ICE_LOG(3, "Fixing local candidate");
  LocalCandidate* sibling = FindIf(connection.agent.candidates, [&](const ice_candidate& other) {
    return other.component_id == remote.component_id && other.foundation == local->foundation;
  });
  if (!sibling) ICE_LOG(1, "No matching local candidate found");
  return sibling;
}

ice_candidate_pair* PairFor(ice_peer& peer, ice_connection& connection, ice_candidate& remote) {
  LocalCandidate* local = FindLocal(connection, remote);
  if (!local) return nullptr;
  if (ice_candidate_pair* known = FindPair(peer, *local, remote)) {
    known->connection = &connection;  // the peer may have connected anew
    return known;
  }
  ICE_LOG(3, "No pair found");
  ice_candidate_pair* pair = ice_candidate_pair_new(peer, *local, remote, &connection);
  if (pair) ICE_LOG(2, "New pair created: %s", PairText(*pair).c_str());
  return pair;
}

void CheckBack(ice_candidate_pair& pair) {
  if (pair.state == PairState::kSucceeded) return;
  if (pair.state == PairState::kFailed && pair.peer.state == PeerState::kFailed) ResumeChecks(pair.peer);
  if (pair.state == PairState::kInProgress) {
    // Its answer must still count, or two agents whose checks cross would cancel each other's for ever.
    pair.check.Supersede();
    pair.superseded_check = std::move(pair.check);
  }
  ice_agent_trigger_check(pair);
}

void AcceptNomination(ice_candidate_pair& pair) {
  pair.nominated = true;
  if (pair.state != PairState::kSucceeded) return;
  ice_peer& peer = pair.peer;
  pair.use = true;
  SelectNominatedPair(pair);
  const ice_candidate_pair* selected = peer.selected[pair.component_id()];
  for (ice_candidate_pair& other : peer.checklist) {
    if (&other != &pair && &other != selected && other.component_id() == pair.component_id()) FailPair(other);
  }
  if (SelectedPairsAreUsed(peer)) ice_agent_conclude(peer);
}

// Lync checks a TCP connection for one component only and means all of them.
void AddOtherComponents(ice_peer& peer, ice_connection& connection, uint32_t checked_id,
                        const IncomingCheck& check) {
  ICE_LOG(2, "Adding additional reflexive components");
  for (const auto& [id, component] : peer.agent.components) {
    if (id == checked_id) continue;
    ice_candidate* remote = AddReflexiveRemote(peer, connection, id, check);
    ice_candidate_pair* pair = remote ? PairFor(peer, connection, *remote) : nullptr;
    if (pair) ice_agent_trigger_check(*pair);
  }
}

}  // namespace

bool ice_stun_bind_request_received(void* key, const IncomingCheck& check) {
  auto& connection = *static_cast<ice_connection*>(key);
  const Sender sender = IdentifySender(connection, check);
  if (!sender.peer) return sender.answer_anyway;
  ice_peer& peer = *sender.peer;
  const bool tcp = connection.transport == IceTransport::kTcp;
  // A relayed TCP path may lead to any peer.
  if (tcp && connection.type != ConnectionType::kTurn) connection.peer = &peer;

  const uint32_t component_id = ComponentOf(connection, check);
  ice_candidate* remote = FindRemote(peer, connection, component_id, check);
  const bool revealed = !remote;
  if (revealed) remote = AddReflexiveRemote(peer, connection, component_id, check);
  ice_candidate_pair* pair = remote ? PairFor(peer, connection, *remote) : nullptr;
  if (!pair) return false;

  peer.implementation_version = check.peer_version;
  CheckBack(*pair);
  if (check.use_candidate && peer.agent.controlled()) AcceptNomination(*pair);
  NoteProgress(peer, &ice_peer::check_received);
  if (revealed && tcp && peer.agent.ms_turn()) AddOtherComponents(peer, connection, component_id, check);
  return true;
}

}  // namespace ice
