// Sockets in the abstract Unix namespace, by which the programs of one machine find each other.
// All are non-blocking and close-on-exec; on failure the Fd is empty and errno says why.
#pragma once

#include <sys/socket.h>

#include <string_view>

#include "lib/platform/fd.h"
#include "lib/wire/bytes.h"

// `type` is SOCK_DGRAM, SOCK_STREAM or SOCK_SEQPACKET; the last two also listen.
Fd BindAbstractSocket(std::string_view name, int type);
Fd ConnectAbstractSocket(std::string_view name, int type);

// An unbound datagram socket, and one datagram from it. False when nobody is there or the receiver is full.
Fd NewUnixDatagramSocket();
bool SendToAbstractSocket(const Fd& socket, std::string_view name, ByteView datagram);
// Gives a datagram socket that default receiver; false when nobody is there.
bool ConnectSocketTo(const Fd& socket, std::string_view name);
