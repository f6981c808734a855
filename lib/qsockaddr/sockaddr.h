// An IPv4 or IPv6 address with its port, as a plain value.
#pragma once

#include <sys/socket.h>

#include <array>
#include <bit>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>

// The 28 bytes of the system's socket address, free of alignment so that it can lie anywhere in a signal.
// A new one is all zero: it has no family and counts as "any".
class SockAddr {
 public:
  static constexpr size_t kIpv4Size = 4;
  static constexpr size_t kIpv6Size = 16;

  SockAddr() = default;
  // 0.0.0.0 or ::, by family.
  static SockAddr Any(int family, uint16_t port = 0);
  // From the 4 or 16 bytes of an IP address; any other length gives the empty address.
  static SockAddr FromIp(std::span<const uint8_t> ip, uint16_t port = 0);
  // From an IPv4 address as a number: 0x7F000001 is 127.0.0.1.
  static SockAddr FromIpv4(uint32_t ip, uint16_t port = 0);
  // From what the system gave; null and other families give the empty address.
  static SockAddr FromNative(const sockaddr* address);

  int family() const { return std::bit_cast<sa_family_t>(family_); }
  bool is_ipv4() const { return family() == AF_INET; }
  bool is_ipv6() const { return family() == AF_INET6; }
  uint16_t port() const { return static_cast<uint16_t>(port_[0] << 8 | port_[1]); }
  // The 4 or 16 bytes of the IP address; none for another family.
  std::span<const uint8_t> ip() const {
    if (is_ipv4()) return ipv4_;
    if (is_ipv6()) return ipv6_;
    return {};
  }
  // The IPv4 address as a number; 0 for another family.
  uint32_t ipv4() const;
  bool is_loopback() const;
  bool is_ipv6_link_local() const;
  SockAddr WithPort(uint16_t port) const;

  // For socket calls: pass q_sockaddr_len() with an address to be read, sizeof(SockAddr) with one to be
  // filled.
  const sockaddr* native() const { return reinterpret_cast<const sockaddr*>(this); }
  sockaddr* native() { return reinterpret_cast<sockaddr*>(this); }

  // Family, IP address and port are equal. Unlike q_sockaddr_cmp it takes two empty addresses as equal.
  bool operator==(const SockAddr& other) const;

 private:
  std::array<uint8_t, sizeof(sa_family_t)> family_{};
  std::array<uint8_t, 2> port_{};
  std::array<uint8_t, kIpv4Size> ipv4_{};  // the flow label of an IPv6 address
  std::array<uint8_t, kIpv6Size> ipv6_{};
  std::array<uint8_t, 4> scope_{};
};
static_assert(sizeof(SockAddr) == 28 && alignof(SockAddr) == 1);

template <>
struct std::hash<SockAddr> {
  size_t operator()(const SockAddr& address) const noexcept;
};

// "192.0.2.1:5060" or "[2001:db8::1]:5060"; empty for another family.
std::string q_sockaddr_to_str(const SockAddr& address);
std::string q_sockaddr_to_str_no_port(const SockAddr& address);
// An IPv4 or IPv6 literal, without brackets or port.
std::optional<SockAddr> q_sockaddr_from_str(std::string_view text);

// 16 for IPv4, else 28.
socklen_t q_sockaddr_len(const SockAddr& address);
// True for 0.0.0.0, for :: and for what is neither IPv4 nor IPv6.
bool q_sockaddr_is_any(const SockAddr& address);
// 0 when both are the same IPv4 or IPv6 address, whatever their ports.
int q_sockaddr_ip_cmp(const SockAddr& a, const SockAddr& b);
// 0 when the ports are equal too.
int q_sockaddr_cmp(const SockAddr& a, const SockAddr& b);
// Leaves an address of another family alone.
void q_sockaddr_set_port(SockAddr& address, uint16_t port);

// This machine's source address towards a destination, with port 0. Without a destination or a route it is
// the last usable address of the interface list, IPv6 before IPv4, or empty. Every call asks the kernel.
SockAddr q_sockaddr_local(const SockAddr& destination = {});
// The address that a socket is bound to; empty on failure.
SockAddr q_sockaddr_socket_local(int fd);
