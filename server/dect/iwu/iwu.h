// What the other layers of the stack tell the interworking unit.
#pragma once

#include "server/dect/lc.h"

namespace dect {

// From Lc.
void OnConnection(const Peer& peer);
void OnMessage(const Peer& peer, uint8_t code, ByteView payload);
void ReleaseIfUnused(const Peer& peer);
bool OnConnectionLost(const Peer& peer);  // returns whether a call was cut off

// From HL_ME.
bool HasCall(Ppid ppid);
void OnVoiceLost(Ppid ppid);  // ends the handset's call, or the reservation for one

}  // namespace dect
