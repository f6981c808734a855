// A new connection's first frame: who it is, whether it may stay, and what it needs to run.
#pragma once

#include "server/rfp/ip/records.h"

namespace ip_rfp {

// A connection that has not sent its Startup yet.
struct Newcomer {
  SocketQueuePtr queue;
  SockAddr peer;
};

// Whatever does not get a record's link is closed with the newcomer.
void IpRfpStartup(Newcomer newcomer, const Frame& frame);

// pushed_settings.cpp
// False when it could not be sent, which is logged.
bool SendStartupAck(IpRfpRecord& record);
void IpRfpSendServerList();
void SendLocalTxPower(IpRfpRecord& record);
void OnRfConfiguration(const Signal& signal);

// Whether the server's overall transmit power fails to reach the base station, or overrides its own.
bool IgnoresGlobalTxPower(const IpRfpRecord& record);
bool LosesLocalTxPower(const IpRfpRecord& record);

}  // namespace ip_rfp
