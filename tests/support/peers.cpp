/*
 * Gives tests plain TCP and UDP endpoints with timeouts, and answers questions about sockets from
 * the kernel's tables under /proc/net. The TCP receive calls all go through CollectUntil, which
 * gathers bytes in received_ until a condition holds; what a call does not take stays there for
 * the next one. Timeouts show as empty results or false.
 */
#include "tests/support/peers.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <linux/sockios.h>
#include <netdb.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/ioctl.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <sstream>
#include <vector>

namespace test {
namespace {

using std::chrono::milliseconds;

constexpr size_t kLargestRead = 65536;

// A socket address of either family, in the form the socket calls want. It is filled from text by
// the second constructor, or by the kernel after default construction.
struct Endpoint {
  Endpoint() = default;
  Endpoint(const std::string& address, uint16_t port) {
    // AI_NUMERICHOST rules out a name lookup; the form of the address decides between IPv4 and
    // IPv6.
    const addrinfo hints{.ai_flags = AI_NUMERICHOST};
    addrinfo* found = nullptr;
    if (getaddrinfo(address.c_str(), std::to_string(port).c_str(), &hints, &found) != 0) {
      ADD_FAILURE() << "not an address: " << address;
      return;
    }
    size = found->ai_addrlen;
    memcpy(&storage, found->ai_addr, size);
    freeaddrinfo(found);
  }

  sockaddr* get() { return reinterpret_cast<sockaddr*>(&storage); }
  // Both families keep the port in the same place.
  uint16_t port() const { return ntohs(reinterpret_cast<const sockaddr_in&>(storage).sin_port); }
  std::string address() {
    char text[NI_MAXHOST] = "";
    getnameinfo(get(), size, text, sizeof text, nullptr, 0, NI_NUMERICHOST);
    return text;
  }

  sockaddr_storage storage{};
  // Starts as the full capacity because getsockname, getpeername and recvfrom read it as the room
  // available, then overwrite it with the length used.
  socklen_t size = sizeof storage;
};

void Enable(const Fd& socket, int level, int option) {
  const int on = 1;
  setsockopt(socket.get(), level, option, &on, sizeof on);
}

Fd BoundSocket(int type, const std::string& address, uint16_t port) {
  Endpoint local{address, port};
  Fd bound{socket(local.storage.ss_family, type | SOCK_CLOEXEC, 0)};
  // With SO_REUSEADDR two UDP sockets could be given the same free port.
  if (port != 0) Enable(bound, SOL_SOCKET, SO_REUSEADDR);
  EXPECT_EQ(bind(bound.get(), local.get(), local.size), 0)
      << address << ':' << port << ": " << strerror(errno);
  return bound;
}

// Asks the kernel, so it also gives the port that was chosen when the socket was bound to port 0.
uint16_t LocalPort(const Fd& socket) {
  Endpoint local;
  getsockname(socket.get(), local.get(), &local.size);
  return local.port();
}

bool Readable(const Fd& socket, milliseconds timeout) {
  pollfd wanted{.fd = socket.get(), .events = POLLIN};
  // A negative timeout would make poll wait for ever, so a deadline already past becomes a look
  // without waiting. The end of a TCP stream counts as readable too.
  return socket && TEMP_FAILURE_RETRY(poll(&wanted, 1, std::max<int>(timeout.count(), 0))) > 0;
}

struct SocketRow {
  unsigned port = 0;
  unsigned remote_port = 0;
  unsigned state = 0;
  unsigned unread = 0;  // bytes in the receive queue
  unsigned drops = 0;   // of datagrams, for a full receive queue: the last column of the UDP tables
};

// The kernel's socket tables, whose rows begin "slot local:port remote:port state sent:unread".
std::vector<SocketRow> Sockets(const std::string& protocol) {
  std::istringstream table{ReadFile("/proc/net/" + protocol) + ReadFile("/proc/net/" + protocol + '6')};
  std::vector<SocketRow> sockets;
  for (std::string row; std::getline(table, row);) {
    SocketRow socket;
    // Ports are in hexadecimal: a local address of 0100007F:2710 gives port 10000. The heading row
    // does not fit the pattern and is dropped.
    if (sscanf(row.c_str(), "%*s %*[0-9A-F]:%x %*[0-9A-F]:%x %x %*x:%x", &socket.port, &socket.remote_port,
               &socket.state, &socket.unread) == 4) {
      sscanf(row.c_str() + row.find_last_of(' ') + 1, "%u", &socket.drops);
      sockets.push_back(socket);
    }
  }
  return sockets;
}

bool HasSocket(const std::string& protocol, uint16_t port, int state) {
  return std::ranges::any_of(Sockets(protocol), [&](const SocketRow& socket) {
    return socket.port == port && static_cast<int>(socket.state) == state;
  });
}

}  // namespace

// Where getsockopt fails, the field keeps the value it had in a new KeepAlive.
KeepAlive KeepAliveOf(int socket) {
  KeepAlive keep;
  const auto get = [socket](int level, int option, int& value) {
    socklen_t size = sizeof(value);
    getsockopt(socket, level, option, &value, &size);
  };
  get(SOL_SOCKET, SO_KEEPALIVE, keep.on);
  get(IPPROTO_TCP, TCP_KEEPCNT, keep.count);
  get(IPPROTO_TCP, TCP_KEEPIDLE, keep.idle);
  get(IPPROTO_TCP, TCP_KEEPINTVL, keep.interval);
  get(IPPROTO_TCP, TCP_USER_TIMEOUT, keep.user_timeout);
  return keep;
}

// Finds the descriptor in this same process whose own and peer addresses are those of the given
// socket the other way round: for a socket on port 5000 connected to 6000, the one on 6000
// connected to 5000. Gives -1 if the socket is not connected or has no such partner here.
int OtherEndOf(int socket) {
  const auto name = [](int fd, auto call) {
    sockaddr_storage address{};
    socklen_t size = sizeof(address);
    // Descriptors that are not connected sockets give an empty name, which cannot match, as both
    // names sought are known to be non-empty.
    if (call(fd, reinterpret_cast<sockaddr*>(&address), &size) != 0) return std::string{};
    return std::string(reinterpret_cast<const char*>(&address), size);
  };
  const std::string own = name(socket, getsockname);
  const std::string peer = name(socket, getpeername);
  if (own.empty() || peer.empty()) return -1;
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
    const int fd = std::stoi(entry.path().filename());
    if (fd != socket && name(fd, getsockname) == peer && name(fd, getpeername) == own) return fd;
  }
  return -1;
}

bool TcpPortListens(uint16_t port) { return HasSocket("tcp", port, TCP_LISTEN); }

bool UdpPortIsBound(uint16_t port) {
  // The UDP tables use the TCP state numbers: TCP_CLOSE for a socket without a fixed peer,
  // TCP_ESTABLISHED for one that has been connected.
  return HasSocket("udp", port, TCP_CLOSE) || HasSocket("udp", port, TCP_ESTABLISHED);
}

bool UdpPortHasUnread(uint16_t port) {
  return std::ranges::any_of(
      Sockets("udp"), [&](const SocketRow& socket) { return socket.port == port && socket.unread > 0; });
}

bool TcpPeer::TakenByPeer() const {
  int unacknowledged = 0;
  // SIOCOUTQ counts the bytes sent but not yet acknowledged; while there are some, the other end's
  // queue cannot tell the whole story.
  if (!socket_ || ioctl(socket_.get(), SIOCOUTQ, &unacknowledged) != 0 || unacknowledged > 0) return false;
  // Acknowledged, so in the other end's receive queue: taken once that queue is empty.
  const uint16_t own = LocalPort(socket_);
  Endpoint peer;
  if (getpeername(socket_.get(), peer.get(), &peer.size) != 0) return false;
  // The other end's row has the two ports swapped. It is found only if that socket is in the same
  // network namespace, as the tables list no others.
  return std::ranges::any_of(Sockets("tcp"), [&](const SocketRow& socket) {
    return socket.port == peer.port() && socket.remote_port == own && socket.unread == 0;
  });
}

int UdpDrops(uint16_t port) {
  int drops = 0;
  for (const SocketRow& socket : Sockets("udp"))
    drops += socket.port == port ? static_cast<int>(socket.drops) : 0;
  return drops;
}

// Without TCP_NODELAY a small write could be held back until earlier data is acknowledged.
TcpPeer::TcpPeer(Fd socket) : socket_(std::move(socket)) { Enable(socket_, IPPROTO_TCP, TCP_NODELAY); }

TcpPeer TcpPeer::Connect(uint16_t port, const std::string& address, milliseconds timeout) {
  Endpoint remote{address, port};
  Fd attempt;
  const auto connects = [&] {
    // Each attempt gets a new socket, since the state of one whose connect failed is unspecified;
    // reset gives up the old one.
    attempt.reset(socket(remote.storage.ss_family, SOCK_STREAM | SOCK_CLOEXEC, 0));
    return connect(attempt.get(), remote.get(), remote.size) == 0;
  };
  return WaitUntil(connects, timeout) ? TcpPeer{std::move(attempt)} : TcpPeer{};
}

bool TcpPeer::Send(std::string_view bytes) {
  // MSG_NOSIGNAL makes a write to a closed connection return false here instead of raising
  // SIGPIPE. A partial write counts as failure too.
  return send(fd(), bytes.data(), bytes.size(), MSG_NOSIGNAL) == std::ssize(bytes);
}

// The condition is tested before the socket is read, so bytes already gathered can satisfy it
// without waiting, even after the stream has ended.
bool TcpPeer::CollectUntil(const std::function<bool()>& enough, milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (!enough()) {
    // Rounded up, so that a remainder of 0.4 ms still waits 1 ms rather than ending the wait
    // early.
    const auto left = std::chrono::ceil<milliseconds>(deadline - std::chrono::steady_clock::now());
    if (ended_ || !Readable(socket_, left)) return false;
    char bytes[kLargestRead];
    const ssize_t size = recv(fd(), bytes, sizeof bytes, 0);
    // Zero is an orderly close and a negative size an error; both end the stream. The loop then
    // tests the condition once more, which is how WaitForClose succeeds.
    ended_ = size <= 0;
    if (!ended_) received_.append(bytes, size);
  }
  return true;
}

std::string TcpPeer::Take(size_t size) {
  std::string bytes = received_.substr(0, size);
  received_.erase(0, size);
  return bytes;
}

// On a timeout the bytes that did come are kept in received_ for the next call.
std::string TcpPeer::Receive(size_t size, milliseconds timeout) {
  return CollectUntil([&] { return received_.size() >= size; }, timeout) ? Take(size) : "";
}

std::string TcpPeer::ReceiveThrough(std::string_view delimiter, milliseconds timeout) {
  if (!CollectUntil([&] { return received_.find(delimiter) != std::string::npos; }, timeout)) return "";
  // The delimiter is taken as well: with "OK;rest" and ";" the size is 2 + 1, which gives "OK;"
  // and leaves "rest".
  return Take(received_.find(delimiter) + delimiter.size());
}

std::string TcpPeer::ReceiveSome(milliseconds timeout) {
  CollectUntil([&] { return !received_.empty(); }, timeout);
  return Take(received_.size());
}

// Data that arrives before the close is gathered and can still be taken afterwards.
bool TcpPeer::WaitForClose(milliseconds timeout) {
  return CollectUntil([&] { return ended_; }, timeout);
}

TcpListener::TcpListener(uint16_t port, const std::string& address)
    : socket_(BoundSocket(SOCK_STREAM, address, port)) {
  EXPECT_EQ(listen(socket_.get(), SOMAXCONN), 0);
}

uint16_t TcpListener::port() const { return LocalPort(socket_); }

TcpPeer TcpListener::Accept(milliseconds timeout) {
  // Polled first because accept4 on this blocking socket would wait without limit.
  if (!Readable(socket_, timeout)) return {};
  return TcpPeer{Fd{accept4(socket_.get(), nullptr, nullptr, SOCK_CLOEXEC)}};
}

UdpPeer::UdpPeer(uint16_t port, const std::string& address)
    : socket_(BoundSocket(SOCK_DGRAM, address, port)) {
  // Without SO_BROADCAST the kernel refuses to send to a broadcast address.
  Enable(socket_, SOL_SOCKET, SO_BROADCAST);
}

uint16_t UdpPeer::port() const { return LocalPort(socket_); }

bool UdpPeer::JoinGroup(const std::string& ipv4_group) {
  // The interface stays zero, which leaves its choice to the kernel.
  ip_mreq request{};
  return inet_pton(AF_INET, ipv4_group.c_str(), &request.imr_multiaddr) == 1 &&
         setsockopt(fd(), IPPROTO_IP, IP_ADD_MEMBERSHIP, &request, sizeof request) == 0;
}

bool UdpPeer::Send(std::string_view bytes, uint16_t port, const std::string& address) {
  Endpoint remote{address, port};
  return sendto(fd(), bytes.data(), bytes.size(), 0, remote.get(), remote.size) == std::ssize(bytes);
}

std::optional<Datagram> UdpPeer::Receive(milliseconds timeout) {
  if (!Readable(socket_, timeout)) return std::nullopt;
  // Larger than any UDP payload over IPv4 (65507 bytes), so such a datagram is not cut short.
  char bytes[kLargestRead];
  Endpoint sender;
  const ssize_t size = recvfrom(fd(), bytes, sizeof bytes, 0, sender.get(), &sender.size);
  // Size 0 is a valid empty datagram, not an end as with TCP, so only a negative size gives
  // nothing.
  if (size < 0) return std::nullopt;
  return Datagram{{bytes, bytes + size}, sender.address(), sender.port()};
}

}  // namespace test
