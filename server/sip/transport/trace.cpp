/*
 * Sends a copy of each traced message as one datagram, a header with time and addresses followed
 * by the text, to a local Unix socket. The open socket is itself the switch: SipTraceStart opens
 * it, and SipTraceStop or a failed send closes it.
 */
#include "server/sip/transport/trace.h"

#include <sys/un.h>

#include <cstring>

#include "lib/qhttp/qhttp.h"
#include "lib/qsf/log.h"
#include "lib/qsf/timer.h"
#include "lib/qsf/unix_socket.h"
#include "lib/wire/writer.h"
#include "proto/sip_trace.h"

namespace sip {
namespace {

Fd trace_socket;

// Reads the address through the trace's own layout, which must therefore match the start of
// SockAddr; the family is then set separately.
SipTraceAddress TraceAddress(const SockAddr& address) {
  SipTraceAddress traced = *wire::View<SipTraceAddress>(wire::BytesOf(address));
  traced.family = address.family();
  return traced;
}

// The web services' HTTP traffic goes into the same trace.
void TraceHttp(const SockAddr& local, const SockAddr& remote, int direction, std::span<const uint8_t> data) {
  SipTraceSend(local, remote, direction == 1 ? TraceDirection::kSent : TraceDirection::kReceived,
               {reinterpret_cast<const char*>(data.data()), data.size()});
}

}  // namespace

void SipTraceStart() {
  trace_socket = NewUnixDatagramSocket();
  if (!trace_socket) return LogMessage(kLogError, "SIP trace socket: %s", strerror(errno));
  sockaddr_un name{.sun_family = AF_UNIX};
  // The first byte stays zero, which on Linux marks an abstract name without a file. The whole
  // structure is passed to connect, so the trailing zeros belong to the name, and the receiver
  // must bind the same length.
  std::string_view{kSipTraceSocketName}.copy(name.sun_path + 1, sizeof(name.sun_path) - 1);
  if (connect(trace_socket.get(), reinterpret_cast<const sockaddr*>(&name), sizeof(name)) != 0)
    LogMessage(kLogError, "SIP trace connect: %s", strerror(errno));
  qhttp_set_trace_hook(TraceHttp);
}

void SipTraceStop() {
  trace_socket.reset();
  qhttp_set_trace_hook(nullptr);
}

void SipTraceSend(const SockAddr& local, const SockAddr& remote, TraceDirection direction,
                  std::string_view text) {
  if (!trace_socket) return;
  const bool sent = direction == TraceDirection::kSent;
  const std::chrono::microseconds now = GetTime();
  wire::Writer datagram;
  // A time of 2500000 microseconds is written as 2 seconds and 500000 microseconds.
  datagram
      .record(SipTraceDatagram{.seconds = static_cast<uint32_t>(now / 1s),
                               .microseconds = static_cast<uint32_t>((now % 1s).count()),
                               .destination = TraceAddress(sent ? remote : local),
                               .source = TraceAddress(sent ? local : remote)})
      .chars(text);
  if (send(trace_socket.get(), datagram.view().data(), datagram.size(), MSG_NOSIGNAL) >= 0) return;
  // Logged before the stop, since closing the socket could change errno. The trace then stays off
  // until SipTraceStart is called again.
  LogMessage(kLogError, "SIP trace sendmsg: %s", strerror(errno));
  SipTraceStop();
}

}  // namespace sip
