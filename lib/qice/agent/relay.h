// An agent's dealings with its relay: allocations, permissions and the binding of the path that was chosen.
#pragma once

#include "lib/qice/records.h"

namespace ice {

// `kind` must be a way that the component has. False when nothing was sent.
bool ice_agent_relay_allocate(ice_agent& agent, ice_component& component, RelayKind kind,
                              stun::BandwidthMode mode, stun::AllocateCallback done);
void KeepAllocation(ice_connection& turn, RelayKind kind, uint32_t lifetime);
// Without waiting for an answer. Does nothing for a connection that has no allocation.
void ReleaseAllocation(ice_connection& turn);

// Asks the relay to let the peer's packets in. The last answer starts the checklist.
void RequestPermissions(ice_peer& peer);
// After a peer without ICE has moved: the relay lets in only the addresses that it was told of.
void RenewPermissions(ice_peer& peer);
// An MS-TURN relay knows no permissions: it accepts TCP connections from where it has sent something to.
void OpenMsTcpRelay(ice_peer& peer);

// Binds a channel or sets the active destination for a relayed pair, which spares its packets their wrapping.
void BindRelayedPath(ice_candidate_pair& pair);
void CommitBandwidth(ice_agent& agent, ice_component& component);

}  // namespace ice
