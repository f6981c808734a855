// Opening TCP and UDP sockets. All are non-blocking and close-on-exec; on failure the Fd is empty and errno
// says why.
#pragma once

#include "lib/platform/fd.h"
#include "lib/qsockaddr/sockaddr.h"

inline constexpr uint32_t kLoopbackIpv4 = 0x7F000001;

// A listener on "::" takes IPv4 connections too. A restarted program can take its port again at once.
Fd ListenTcp(const SockAddr& local, int backlog = SOMAXCONN);

// On all addresses, of IPv6 too where the machine has it.
Fd ListenTcpOnAnyAddress(uint16_t port);

// An IPv4 address as an IPv6 socket gives it ("::ffff:192.0.2.1") becomes that IPv4 address.
SockAddr Unmapped(const SockAddr& address);

// The next waiting connection of any listener. An IPv4 peer of an IPv6 listener is given as IPv4.
Fd AcceptConnection(const Fd& listener, SockAddr* peer = nullptr);

// Starts connecting; the socket turns writable when that has succeeded or failed.
Fd ConnectTcp(const SockAddr& remote);

Fd BindUdp(const SockAddr& local);

bool SetSocketOption(int fd, int level, int option, int value);
