// TCP and TLS connections: one to each peer, or with sip.separate_endpoint_ports one for each user and peer.
#pragma once

#include "server/sip/transport/send.h"
#include "server/sip/transport/transport.h"

namespace sip {

// On the job's connection while that exists, else on one to the destination. A job that has to wait is moved
// away.
SendResult SipStreamSend(SipSendJob& job, const SockAddr& destination);

void SipTcpAccepted(Fd fd, const SockAddr& peer, UserId owner);

// Once a second: closes the connections that have been silent for too long.
void SipConnectionsAge();

// False while the connection is not up.
bool SipConnectionSendCrlf(TransportId id);
bool SipConnectionSendText(TransportId id, std::string_view text);

// For the shutdown: nobody is told.
void SipConnectionsCloseAll();

}  // namespace sip
