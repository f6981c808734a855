// The sockets and connections of the SIP process, which share one space of ids.
#pragma once

#include "lib/qsf/acceptor.h"
#include "lib/qsf/io.h"
#include "lib/qsockaddr/sockaddr.h"
#include "server/sip/basics.h"
#include "server/sip/message.h"

namespace sip {

struct KeepAliveDestination {
  std::string host;
  uint16_t port = 0;
  std::chrono::seconds silence{};  // since the last OPTIONS
  int count = 0;                   // OPTIONS since the last registration
};

struct KeepAlive {
  std::vector<KeepAliveDestination> destinations;  // for OPTIONS
  uint32_t cseq = 0;                               // the same in all of them; 0 before the first
  std::chrono::seconds period{};                   // of empty lines; 0: sip.nat_keepalive_interval
  std::chrono::seconds silence{};
};

// What a UDP socket and a connection have in common. It can be found by its id for as long as it lives.
struct SipTransport {
  explicit SipTransport(TransportKind transport_kind);
  SipTransport(const SipTransport&) = delete;
  ~SipTransport();

  const TransportKind kind;
  const TransportId id;
  SockAddr local;
  std::chrono::seconds idle{};  // how much longer a connection lives without traffic
  bool carries_registration = false;
  KeepAlive keep_alive;
};

struct SipSocket : SipTransport {
  SipSocket() : SipTransport(TransportKind::kUdp) {}

  std::string local_host;  // the address of `local` as Via and Contact give it, once a message has left
  Fd fd;
  IoHandler handler;
};

struct SipListener {
  TcpAcceptor acceptor;
};

// One port, on UDP and TCP and in both families. Any of the four may be missing.
struct SipPorts {
  std::unique_ptr<SipSocket> udp4;
  std::unique_ptr<SipSocket> udp6;
  std::unique_ptr<SipListener> tcp4;
  std::unique_ptr<SipListener> tcp6;
};

void SipTransportInit();
void SipTransportCleanup();

SipTransport* SipTransportFind(TransportId id);
std::vector<TransportId> SipTransportIds();

// Empty without sip.separate_endpoint_ports.
SipPorts SipTransportOpenUserPorts(UserId user);
uint16_t SipUserPort(UserId user);
const SipPorts& SipSharedPorts();

void SipConnectionsCloseForUser(UserId user);

// q_sockaddr_local, remembered for a few seconds.
SockAddr SipLocalAddress(const SockAddr& destination = {});

// Logs and parses one message that has arrived and hands it to the transaction layer.
void SipReceive(std::string_view text, const SipTransport& transport, const SockAddr& peer);

}  // namespace sip
