// Candidates and pairs: priorities, foundations and their texts for the log.
#pragma once

#include "lib/qice/records.h"

namespace ice {

// `address_index` is 0 for the default address and counts the further ones.
uint32_t CandidatePriority(const ice_candidate& candidate, uint32_t address_index = 0);
// The component that a priority was made for.
uint32_t ComponentOfPriority(uint32_t priority);

// Gives the candidate its priority and foundation; null when there is no room.
LocalCandidate* ice_agent_add_candidate(ice_agent& agent, ice_candidate candidate, ice_connection* connection,
                                        uint32_t address_index = 0);

// Component, transport and address family are the same.
bool CanReach(const ice_candidate& local, const ice_candidate& remote);
// One end connects and the other accepts, or both open at once.
bool TcpTypesFit(IceTcpType local, IceTcpType remote);

// At the end of the checklist; null when that is full.
ice_candidate_pair* ice_candidate_pair_new(ice_peer& peer, LocalCandidate& local, ice_candidate& remote,
                                           ice_connection* connection);
ice_candidate_pair* FindPair(ice_peer& peer, const LocalCandidate& local, const ice_candidate& remote);

std::string CandidateText(const ice_candidate& candidate);
std::string PairText(const ice_candidate_pair& pair);
void ice_agent_print_checklist(const ice_peer& peer);

// The address of the first element that matches, or null.
template <typename Container, typename Predicate>
auto FindIf(Container& container, Predicate matches) -> decltype(&*container.begin()) {
  for (auto& element : container) {
    if (matches(element)) return &element;
  }
  return nullptr;
}

}  // namespace ice
