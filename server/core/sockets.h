// What all the server's own sockets have in common. lib/qsockaddr/socket.h opens them.
#pragma once

// Whether the listeners for media resources take connections from other machines, or from loopback only.
constexpr bool ListenOnAnyAddress() { return true; }

// Sets the type of service (the traffic class of IPv6) and the priority. A failure is logged.
void SetSocketQos(int socket, int family, int type_of_service, int priority);
