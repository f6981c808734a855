// Priorities as RFC 5245 and RFC 6544 compute them, foundations and log texts.
#include "lib/qice/agent/candidates.h"

#include <algorithm>
#include <cstdio>

namespace ice {
namespace {

// Computes the numbers that rank candidates and pairs, and turns both into log text. A local
// candidate enters through ice_agent_add_candidate, which sets its priority and foundation;
// ice_candidate_pair_new later joins it with a remote one and derives the pair's values from
// theirs. Pairs refer to the candidates rather than copy them, so both candidates must outlive the
// pair and keep their addresses. The tables are indexed by enumeration values, so their order must
// follow the enumerations.
struct Kind {
  const char* name;
  uint32_t preference;
};

// In the order of their enumerations.
constexpr Kind kTypes[] = {{"host", 126}, {"srflx", 100}, {"prflx", 110}, {"relay", 0}};
constexpr Kind kTransports[] = {{"UDP", 15}, {"TCP", 6}};
constexpr Kind kTcpTypes[] = {{"passive", 2}, {"active", 5}, {"so", 7}};
// This table and the next are indexed without the bounds check of KindOf, so a state added to an
// enumeration needs its text here too.
constexpr const char* kPairStates[] = {"waiting", "inprogress", "succeeded", "failed", "frozen"};
constexpr const char* kPeerStates[] = {"running", "completed", "failed"};

constexpr uint32_t kUdpDirectionPreference = 7;
constexpr uint32_t kIpv6Preference = 512;
constexpr uint32_t kDefaultAddressPreference = 511;
constexpr uint32_t kComponentBase = 256;

// The values of a remote candidate come from outside.
template <typename Enum, size_t N>
Kind KindOf(const Kind (&kinds)[N], Enum value) {
  // A negative value becomes a huge index and so also ends as UNKNOWN with preference 0.
  const auto index = static_cast<size_t>(value);
  return index < N ? kinds[index] : Kind{"UNKNOWN", 0};
}

// Candidates alike in type, IP address and transport, and for TCP also in TCP type, share a
// foundation. The component is not compared, so those of different components can share one.
// Without a match the next number is taken.
std::string Foundation(ice_agent& agent, const ice_candidate& candidate) {
  const LocalCandidate* kin = FindIf(agent.candidates, [&](const ice_candidate& other) {
    return other.type == candidate.type && q_sockaddr_ip_cmp(other.address, candidate.address) == 0 &&
           other.transport == candidate.transport &&
           (other.transport == IceTransport::kUdp || other.tcp_type == candidate.tcp_type);
  });
  return kin ? kin->foundation : std::to_string(++agent.last_foundation);
}

// The arguments go by role, not by local and remote, so both ends get the same number. Priorities
// 3 and 5 give 3 * 2^32 + 10, and 5 and 3 give one more. The 64-bit parameters widen the
// priorities before the shift.
uint64_t PairPriority(uint64_t controlling, uint64_t controlled) {
  return (std::min(controlling, controlled) << 32) + 2 * std::max(controlling, controlled) +
         (controlling > controlled ? 1 : 0);
}

}  // namespace

uint32_t CandidatePriority(const ice_candidate& candidate, uint32_t address_index) {
  const uint32_t direction = candidate.transport == IceTransport::kUdp
                                 ? kUdpDirectionPreference
                                 : KindOf(kTcpTypes, candidate.tcp_type).preference;
  // For UDP over IPv4 at index 0 this is 61440 + 3584 + 511 = 65535. Each further address takes 1
  // off.
  const uint32_t local_preference = (KindOf(kTransports, candidate.transport).preference << 12) +
                                    (direction << 9) + (candidate.address.is_ipv6() ? kIpv6Preference : 0) +
                                    (kDefaultAddressPreference - address_index);
  // A host candidate with that local preference and component 1 gets 126 * 2^24 + 65535 * 256 +
  // 255 = 2130706431.
  return (KindOf(kTypes, candidate.type).preference << 24) + (local_preference << 8) +
         (kComponentBase - candidate.component_id);
}

// All other terms of a priority are multiples of 256, so the low byte alone holds the component:
// 2130706431 leaves 255, which is component 1.
uint32_t ComponentOfPriority(uint32_t priority) { return kComponentBase - priority % kComponentBase; }

// Any priority or foundation the caller has filled in is overwritten. The foundation is looked up
// before the candidate joins the list, so it cannot match itself.
LocalCandidate* ice_agent_add_candidate(ice_agent& agent, ice_candidate candidate, ice_connection* connection,
                                        uint32_t address_index) {
  if (agent.candidates.size() >= kIceMaxCandidates) return nullptr;
  candidate.priority = CandidatePriority(candidate, address_index);
  candidate.foundation = Foundation(agent, candidate);
  return &agent.candidates.emplace_back(LocalCandidate{std::move(candidate), connection});
}

bool CanReach(const ice_candidate& local, const ice_candidate& remote) {
  return remote.component_id == local.component_id && remote.transport == local.transport &&
         remote.address.family() == local.address.family();
}

// CanReach does not look at TCP types, so this is a test of its own for TCP candidates.
bool TcpTypesFit(IceTcpType local, IceTcpType remote) {
  switch (local) {
    case IceTcpType::kActive: return remote == IceTcpType::kPassive;
    case IceTcpType::kPassive: return remote == IceTcpType::kActive;
    default: return remote == IceTcpType::kSo;
  }
}

ice_candidate_pair* ice_candidate_pair_new(ice_peer& peer, LocalCandidate& local, ice_candidate& remote,
                                           ice_connection* connection) {
  // Components hold pointers to pairs in this list, so its pairs must not move; the capacity
  // bounds its growth.
  if (peer.checklist.size() >= peer.checklist_capacity) {
    ICE_LOG(1, "Checklist is full");
    return nullptr;
  }
  // The agent's role decides which of the two priorities counts as the controlling one.
  const uint64_t priority = peer.agent.role == IceRole::kControlling
                                ? PairPriority(local.priority, remote.priority)
                                : PairPriority(remote.priority, local.priority);
  return &peer.checklist.emplace_back(ice_candidate_pair{peer, local, remote, connection, priority,
                                                         local.foundation + ":" + remote.foundation});
}

// Compares object addresses, not contents, so a copy of a candidate finds nothing.
ice_candidate_pair* FindPair(ice_peer& peer, const LocalCandidate& local, const ice_candidate& remote) {
  return FindIf(peer.checklist, [&](const ice_candidate_pair& pair) {
    return &pair.local == &local && &pair.remote == &remote;
  });
}

std::string CandidateText(const ice_candidate& candidate) {
  char start[160];
  // A long foundation from the remote side is cut at the buffer's size. The parts below are
  // appended to the string and are not cut.
  std::snprintf(start, sizeof start, "%s %u %s %u %s typ %s", candidate.foundation.c_str(),
                candidate.component_id, KindOf(kTransports, candidate.transport).name, candidate.priority,
                ADDRESS_TEXT(candidate.address), KindOf(kTypes, candidate.type).name);
  std::string text = start;
  if (candidate.type != IceCandidateType::kHost)
    text += " raddr " + q_sockaddr_to_str(candidate.related_address);
  if (candidate.transport == IceTransport::kTcp) {
    text += std::string{" tcptype "} + KindOf(kTcpTypes, candidate.tcp_type).name;
  }
  return text;
}

std::string PairText(const ice_candidate_pair& pair) {
  char text[512];
  // Text beyond the buffer is cut off, which costs the flags at the end first.
  std::snprintf(text, sizeof text,
                "local={%s} remote={%s} state=%s priority=%llu valid=%d use=%d nominated=%d",
                CandidateText(pair.local).c_str(), CandidateText(pair.remote).c_str(),
                kPairStates[static_cast<size_t>(pair.state)], static_cast<unsigned long long>(pair.priority),
                pair.valid, pair.use, pair.nominated);
  return text;
}

void ice_agent_print_checklist(const ice_peer& peer) {
  ICE_LOG(2, "peer=%u state=%s", peer.id, kPeerStates[static_cast<size_t>(peer.state)]);
  for (const ice_candidate_pair& pair : peer.checklist) ICE_LOG(2, "%s", PairText(pair).c_str());
}

}  // namespace ice
