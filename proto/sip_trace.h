// The datagrams in which the SIP process copies the clear text of encrypted traffic to a diagnostic tool.
#pragma once

#include "lib/wire/fields.h"

// An abstract Unix datagram socket. Its name is padded with NULs to the full length of a sockaddr_un.
inline constexpr char kSipTraceSocketName[] = "/zolt/sip_trace";

struct SipTraceAddress {
  be16 family;
  Octets<26> rest;  // as in sockaddr_in or sockaddr_in6
};

// The traced bytes follow.
struct SipTraceDatagram {
  be32 seconds;
  be32 microseconds;
  SipTraceAddress destination;
  SipTraceAddress source;
};
static_assert(sizeof(SipTraceDatagram) == 64);
