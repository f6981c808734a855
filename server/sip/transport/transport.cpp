#include "server/sip/transport/transport.h"

#include <netinet/in.h>
#include <sys/resource.h>

#include <cstring>
#include <unordered_map>

#include "lib/qsf/immortal.h"
#include "lib/qsf/log.h"
#include "lib/qsockaddr/socket.h"
#include "server/core/sockets.h"
#include "server/sip/config.h"
#include "server/sip/transport/connection.h"
#include "server/sip/transport/keep_alive.h"
#include "server/sip/transport/refusal.h"
#include "server/sip/transport/tls.h"

namespace sip {
namespace {

constexpr uint16_t kUserPortOffset = 10000;
constexpr int kListenBacklog = 5;
constexpr size_t kMaxDatagramSize = 65535;
constexpr ssize_t kMaxKeepAliveSize = 15;
constexpr std::chrono::seconds kLocalAddressLifetime = 5s;
// A storm of a thousand calls at once brings as many INVITEs, and their retransmissions, within a second or
// two, which wait while the loop is busy with other work. The system's default buffer holds about a hundred
// of them; this holds a few thousand, and costs memory only while datagrams wait in it.
constexpr int kReceiveBufferBytes = 4 << 20;

struct Transports {
  std::unordered_map<TransportId, SipTransport*> by_id;
  TransportId next_id = 0;
  SipPorts shared;
  Timer second_timer;
  std::vector<char> datagram = std::vector<char>(kMaxDatagramSize);

  std::unordered_map<SockAddr, SockAddr> local_addresses;  // by destination
  std::chrono::milliseconds local_addresses_expiry{};
};

Transports& transports() { return qsf::Immortal<Transports>(); }

void ReceiveDatagram(const SipSocket& socket) {
  std::vector<char>& buffer = transports().datagram;
  SockAddr peer;
  socklen_t peer_size = sizeof(peer);
  const ssize_t size = recvfrom(socket.fd.get(), buffer.data(), buffer.size(), 0, peer.native(), &peer_size);
  if (size < 0 && errno != EAGAIN) LogMessage(kLogCritical, "Error reading from socket: %s", strerror(errno));
  if (size <= kMaxKeepAliveSize) return;
  SipReceive({buffer.data(), static_cast<size_t>(size)}, socket, peer);
  SipTransactionRun();
}

// Each family has a socket of its own.
Fd OpenBound(const SockAddr& local, int type) {
  const char* const protocol = type == SOCK_DGRAM ? "UDP" : "TCP";
  const std::string name = q_sockaddr_to_str(local);
  Fd fd{socket(local.family(), type | SOCK_NONBLOCK | SOCK_CLOEXEC, 0)};
  if (!fd) {
    LogMessage(kLogCritical, "socket %s %s: %s", protocol, name.c_str(), strerror(errno));
    return {};
  }
  if (local.is_ipv6()) SetSocketOption(fd.get(), IPPROTO_IPV6, IPV6_V6ONLY, 1);
  if (type == SOCK_STREAM && !SetSocketOption(fd.get(), SOL_SOCKET, SO_REUSEADDR, 1))
    LogMessage(kLogWarning, "Failed to set socket reuse flag: %s", strerror(errno));
  if (bind(fd.get(), local.native(), q_sockaddr_len(local)) != 0) {
    LogMessage(kLogCritical, "bind %s %s: %s", protocol, name.c_str(), strerror(errno));
    return {};
  }
  return fd;
}

std::unique_ptr<SipSocket> SipSocketOpen(const SockAddr& local) {
  Fd fd = OpenBound(local, SOCK_DGRAM);
  if (!fd) return nullptr;
  // Past the system's ceiling for buffers where we may, else up to it.
  if (!SetSocketOption(fd.get(), SOL_SOCKET, SO_RCVBUFFORCE, kReceiveBufferBytes) &&
      !SetSocketOption(fd.get(), SOL_SOCKET, SO_RCVBUF, kReceiveBufferBytes)) {
    LogMessage(kLogWarning, "SIP UDP receive buffer: %s", strerror(errno));
  }
  SetSocketQos(fd.get(), local.family(), Config().tos, Config().vlan_cos);
  auto socket = std::make_unique<SipSocket>();
  socket->local = local;
  socket->fd = std::move(fd);
  socket->handler = RegisterIOHandler(
      socket->fd.get(), EPOLLIN, [&opened = *socket](uint32_t) { ReceiveDatagram(opened); }, "SIP UDP");
  return socket;
}

std::unique_ptr<SipListener> SipTcpListen(const SockAddr& local, UserId owner) {
  Fd fd = OpenBound(local, SOCK_STREAM);
  if (!fd) return nullptr;
  if (listen(fd.get(), kListenBacklog) != 0) {
    LogMessage(kLogCritical, "listen %s: %s", q_sockaddr_to_str(local).c_str(), strerror(errno));
    return nullptr;
  }
  auto listener = std::make_unique<SipListener>();
  listener->acceptor = TcpAcceptor{
      std::move(fd), "SIP TCP listen",
      [owner](Fd accepted, const SockAddr& peer) { SipTcpAccepted(std::move(accepted), peer, owner); }};
  return listener;
}

// With TLS alone nothing listens: all messages travel on the connections that we open.
SipPorts OpenPorts(uint16_t port, UserId owner, bool with_ipv6) {
  SipPorts ports;
  if (Config().transport == TransportKind::kTls && !Config().tls_allow_insecure) return ports;
  ports.udp4 = SipSocketOpen(SockAddr::Any(AF_INET, port));
  ports.tcp4 = SipTcpListen(SockAddr::Any(AF_INET, port), owner);
  if (!with_ipv6) return ports;
  ports.udp6 = SipSocketOpen(SockAddr::Any(AF_INET6, port));
  ports.tcp6 = SipTcpListen(SockAddr::Any(AF_INET6, port), owner);
  return ports;
}

// Ports of their own take up to five descriptors for each user.
void RaiseDescriptorLimit() {
  rlimit limit{};
  if (getrlimit(RLIMIT_NOFILE, &limit) != 0) return;
  limit.rlim_cur = limit.rlim_max;
  setrlimit(RLIMIT_NOFILE, &limit);
}

// Where a request came from is what we saw, never what its sender says: its answers go back to the address
// and port that it came from, whatever received and rport it brought along or left out.
void NoteSource(osip_via_t& via, const SockAddr& peer) {
  RemoveParameter(via.via_params, "received");
  RemoveParameter(via.via_params, "rport");
  AddParameter(via.via_params, "received", q_sockaddr_to_str_no_port(peer));
  AddParameter(via.via_params, "rport", std::to_string(peer.port()));
}

// Straight back to the sender, outside any transaction: there is none for such a request.
void Refuse(std::string_view text, int code, const SipTransport& transport, const SockAddr& peer) {
  const std::string answer = SipRefusal(text, code);
  if (answer.empty()) return;
  LogMessage(kLogNotice, "Refused SIP request from %s with %d: %s", q_sockaddr_to_str(peer).c_str(), code,
             MaskSecrets(FirstLine(text)).c_str());
  if (transport.kind != TransportKind::kUdp) {
    SipConnectionSendText(transport.id, answer);
    return;
  }
  const auto& socket = static_cast<const SipSocket&>(transport);
  if (sendto(socket.fd.get(), answer.data(), answer.size(), 0, peer.native(), q_sockaddr_len(peer)) < 0)
    LogMessage(kLogCritical, "SIP UDP send to %s on fd=%d failed: %s", q_sockaddr_to_str(peer).c_str(),
               socket.fd.get(), strerror(errno));
}

void EverySecond() {
  StartTimer(transports().second_timer);
  SipConnectionsAge();
  SipKeepAliveTimer();
  SipTransactionRun();
}

// Every message received is a debug record, as it came but for its secrets and up to a NUL, as a C string
// would show it; a NUL within a secret is masked with it. The text is copied to be masked only when what
// comes before its first NUL holds something to mask: a secret after it does not reach the record.
void LogReceived(const osip_message_t& message, std::string_view text) {
  std::string_view user = UserOf(IsRequest(message) ? message.to : message.from);
  user = user.substr(0, user.find(';'));
  const std::string_view shown = text.substr(0, text.find('\0'));
  if (!HoldsSecrets(shown)) return LogText(kLogDebug, {"recv(", user, "): ", shown});
  const std::string masked = MaskSecrets(text);
  LogText(kLogDebug, {"recv(", user, "): ", std::string_view{masked}.substr(0, masked.find('\0'))});
}

}  // namespace

SipTransport::SipTransport(TransportKind transport_kind) : kind(transport_kind), id(transports().next_id++) {
  transports().by_id[id] = this;
}

SipTransport::~SipTransport() { transports().by_id.erase(id); }

void SipTransportInit() {
  RaiseDescriptorLimit();
  SipKeepAliveMethodInit();
  transports().second_timer = NewTimeout(EverySecond, 1s);
  transports().shared = OpenPorts(Config().localport, 0, access("/proc/net/if_inet6", R_OK) == 0);
  TlsInit();
}

void SipTransportCleanup() {
  transports().shared = {};
  SipConnectionsCloseAll();
  DeleteTimer(transports().second_timer);
  TlsCleanup();
  SipBlacklistPurge(true);
}

SipTransport* SipTransportFind(TransportId id) {
  const auto entry = transports().by_id.find(id);
  return entry == transports().by_id.end() ? nullptr : entry->second;
}

std::vector<TransportId> SipTransportIds() {
  std::vector<TransportId> ids;
  for (const auto& entry : transports().by_id) ids.push_back(entry.first);
  return ids;
}

SipPorts SipTransportOpenUserPorts(UserId user) {
  if (!Config().separate_endpoint_ports) return {};
  return OpenPorts(SipUserPort(user), user, transports().shared.udp6 != nullptr);
}

uint16_t SipUserPort(UserId user) {
  return static_cast<uint16_t>(Config().localport + kUserPortOffset + user);
}

const SipPorts& SipSharedPorts() { return transports().shared; }

SockAddr SipLocalAddress(const SockAddr& destination) {
  Transports& all = transports();
  if (const auto now = GetClock(); now >= all.local_addresses_expiry) {
    all.local_addresses.clear();
    all.local_addresses_expiry = now + kLocalAddressLifetime;
  }
  const auto [entry, is_new] = all.local_addresses.try_emplace(destination);
  if (is_new) entry->second = q_sockaddr_local(destination);
  return entry->second;
}

void SipReceive(std::string_view text, const SipTransport& transport, const SockAddr& peer) {
  Message message = ParseMessage(text);
  const bool is_datagram = transport.kind == TransportKind::kUdp;
  if (!message) {
    LogMessage(kLogNotice, "Unable to parse %s SIP event %s", is_datagram ? "UDP" : "TCP/TLS",
               MaskSecrets(FirstLine(text)).c_str());
  }
  if (!message || IsRequest(*message)) {
    if (const int code = SipRefusalOf(text, message.get(), is_datagram))
      return Refuse(text, code, transport, peer);
  }
  LogReceived(*message, text);
  if (auto* via = IsRequest(*message) ? First<osip_via_t>(message->vias) : nullptr) NoteSource(*via, peer);
  SipIncomingMessage(std::move(message), transport.id);
}

}  // namespace sip
