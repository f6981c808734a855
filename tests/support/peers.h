// The other end of a TCP connection or of UDP datagrams. Addresses are IPv4 or IPv6 texts, and bytes travel
// in strings. The calls block; where the code under test runs in the test's own thread, pass kNoWait and
// poll.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

#include "lib/platform/fd.h"
#include "tests/support/sandbox.h"

namespace test {

inline constexpr char kLoopback[] = "127.0.0.1";
inline constexpr char kAnyAddress[] = "0.0.0.0";
inline constexpr std::chrono::milliseconds kNoWait{0};

// Whether some program of this machine has opened the port. Looking does not disturb it.
bool TcpPortListens(uint16_t port);
bool UdpPortIsBound(uint16_t port);
// Whether a datagram waits, in a socket bound to the port, for its program to read it.
bool UdpPortHasUnread(uint16_t port);
// The datagrams that the kernel has dropped for a full receive buffer, on the sockets bound to the port.
int UdpDrops(uint16_t port);

// How a TCP socket watches for a peer that has gone: SO_KEEPALIVE, TCP_KEEPCNT, TCP_KEEPIDLE and
// TCP_KEEPINTVL (seconds), TCP_USER_TIMEOUT (milliseconds).
struct KeepAlive {
  int on = 0;
  int count = 0;
  int idle = 0;
  int interval = 0;
  int user_timeout = 0;

  bool operator==(const KeepAlive&) const = default;
};
KeepAlive KeepAliveOf(int socket);

// For a test that holds both ends of a TCP connection: the descriptor of the other end of `socket`, or -1.
int OtherEndOf(int socket);

class TcpPeer {
 public:
  TcpPeer() = default;
  explicit TcpPeer(Fd socket);

  // Tries until somebody listens.
  static TcpPeer Connect(uint16_t port, const std::string& address = kLoopback,
                         std::chrono::milliseconds timeout = kPatience);

  explicit operator bool() const { return static_cast<bool>(socket_); }
  int fd() const { return socket_.get(); }
  void Close() { socket_.reset(); }

  bool Send(std::string_view bytes);

  // Whether the program at the other end, on this machine, has read all that this end sent: once it has, a
  // program that handles what it reads before it looks at its timers has handled it too.
  bool TakenByPeer() const;

  // These give nothing, and keep what has come, unless all that is asked for comes in time.
  std::string Receive(size_t size, std::chrono::milliseconds timeout = kPatience);
  std::string ReceiveThrough(std::string_view delimiter, std::chrono::milliseconds timeout = kPatience);

  // Whatever has come, as soon as there is something.
  std::string ReceiveSome(std::chrono::milliseconds timeout = kPatience);

  // Whether the other side closes in time. What it sent before can still be received.
  bool WaitForClose(std::chrono::milliseconds timeout = kPatience);

 private:
  bool CollectUntil(const std::function<bool()>& enough, std::chrono::milliseconds timeout);
  std::string Take(size_t size);

  Fd socket_;
  std::string received_;
  bool ended_ = false;
};

class TcpListener {
 public:
  explicit TcpListener(uint16_t port = 0, const std::string& address = kAnyAddress);  // 0: any free port

  uint16_t port() const;
  TcpPeer Accept(std::chrono::milliseconds timeout = kPatience);  // false when nobody came

 private:
  Fd socket_;
};

struct Datagram {
  std::string bytes;
  std::string address;  // the sender's
  uint16_t port;
};

class UdpPeer {
 public:
  explicit UdpPeer(uint16_t port = 0, const std::string& address = kAnyAddress);  // 0: any free port

  int fd() const { return socket_.get(); }
  uint16_t port() const;
  bool JoinGroup(const std::string& ipv4_group);

  bool Send(std::string_view bytes, uint16_t port, const std::string& address = kLoopback);
  std::optional<Datagram> Receive(std::chrono::milliseconds timeout = kPatience);

 private:
  Fd socket_;
};

}  // namespace test
