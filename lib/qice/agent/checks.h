// The way from a peer's candidates to the pairs that carry media: checklist, checks, nomination, conclusion.
#pragma once

#include "lib/qice/records.h"

namespace ice {

// ---- checklist.cpp

// Forms the pairs and sets their checks going; a peer without ICE is concluded at once.
IceResult ice_agent_generate_checklist(ice_peer& peer);

// ---- checks.cpp

void ice_agent_start_checklist(ice_peer& peer);
// Gives a peer that has failed a new chance and a new time limit.
void ResumeChecks(ice_peer& peer);
// The pair is checked ahead of those that merely wait.
void ice_agent_trigger_check(ice_candidate_pair& pair);
void FailPair(ice_candidate_pair& pair);
// Sets `check_received` or `check_succeeded`. Once both directions work, better pairs get only a little
// longer.
void NoteProgress(ice_peer& peer, bool ice_peer::*direction);
void KeepAlive(ice_peer& peer);

// ---- incoming_check.cpp

bool ice_stun_bind_request_received(void* key, const stun::IncomingCheck& check);

// ---- conclusion.cpp

// Makes it the peer's pair for its component, and the component's own when media flows with this peer.
void SelectPair(ice_candidate_pair& pair);
// Selects a pair that the controlling peer has nominated, unless it has nominated a better one.
void SelectNominatedPair(ice_candidate_pair& pair);
// The components send on the peer's pairs from now on.
void AdoptSelectedPairs(const ice_peer& peer);
bool SelectedPairsAreUsed(const ice_peer& peer);

// kAllAnswered: every pair has been checked and a set is selected; kAllRefused: none is, the peer has refused
// checks with an error, and every check that failed was refused.
enum class ChecksEnd { kAllAnswered, kAllRefused, kTimeout };
void ice_agent_checklist_done(ice_peer& peer, ChecksEnd end);
void ice_agent_start_nomination(ice_peer& peer);
void ice_agent_nomination_check_complete(ice_candidate_pair& pair, bool success);
void ice_agent_conclude(ice_peer& peer);
void FailPeer(ice_peer& peer, IceResult result);

}  // namespace ice
