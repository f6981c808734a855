// Lc: messages over the base stations' MAC connections. What it receives it hands to the IWU (iwu/iwu.h),
// never from inside one of these calls.
#pragma once

#include "proto/link/air.h"
#include "proto/signal/ccf.h"

namespace dect {

// The handset at the other end of a connection.
struct Peer {
  MacAddress mac;
  Ipei ipei;
  Ppid ppid;  // kNoPpid unless it is subscribed and knows so
};

void SendMessage(MacAddress mac, uint8_t code, ByteView payload = {});

// Ends the connection once its messages have gone out. Nothing more is heard of it.
void ReleaseConnection(MacAddress mac);

void SendPage(Ppid ppid);
void SendBroadcast(const air::Broadcast& head, ByteView data);

// The base station is gone, and says nothing of its connections.
void LoseConnectionsOf(RfpNo rfp);

}  // namespace dect
