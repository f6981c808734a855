// Copies the clear text of encrypted traffic to a local diagnostic socket.
#pragma once

#include "lib/qsockaddr/sockaddr.h"

namespace sip {

enum class TraceDirection { kReceived = 0, kSent = 1 };

void SipTraceStart();
void SipTraceStop();

// Does nothing while the trace is off.
void SipTraceSend(const SockAddr& local, const SockAddr& remote, TraceDirection direction,
                  std::string_view text);

}  // namespace sip
