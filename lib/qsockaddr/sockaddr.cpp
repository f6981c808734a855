// Making, comparing and printing socket addresses.
#include "lib/qsockaddr/sockaddr.h"

#include <arpa/inet.h>

#include <algorithm>
#include <cstring>

static_assert(sizeof(SockAddr) == sizeof(sockaddr_in6));

namespace {

bool SameIp(const SockAddr& a, const SockAddr& b) {
  const auto left = a.ip();
  const auto right = b.ip();
  return a.family() == b.family() && std::equal(left.begin(), left.end(), right.begin());
}

}  // namespace

SockAddr SockAddr::Any(int family, uint16_t port) {
  SockAddr address;
  address.family_ = std::bit_cast<decltype(family_)>(static_cast<sa_family_t>(family));
  return address.WithPort(port);
}

SockAddr SockAddr::FromIp(std::span<const uint8_t> ip, uint16_t port) {
  if (ip.size() != kIpv4Size && ip.size() != kIpv6Size) return {};
  SockAddr address = Any(ip.size() == kIpv4Size ? AF_INET : AF_INET6, port);
  std::copy(ip.begin(), ip.end(), address.is_ipv4() ? address.ipv4_.data() : address.ipv6_.data());
  return address;
}

SockAddr SockAddr::FromIpv4(uint32_t ip, uint16_t port) {
  return FromIp(std::bit_cast<std::array<uint8_t, kIpv4Size>>(htonl(ip)), port);
}

SockAddr SockAddr::FromNative(const sockaddr* native) {
  SockAddr address;
  if (native && (native->sa_family == AF_INET || native->sa_family == AF_INET6)) {
    std::memcpy(address.native(), native,
                native->sa_family == AF_INET ? sizeof(sockaddr_in) : sizeof(sockaddr_in6));
  }
  return address;
}

uint32_t SockAddr::ipv4() const { return is_ipv4() ? ntohl(std::bit_cast<uint32_t>(ipv4_)) : 0; }

bool SockAddr::is_loopback() const {
  if (is_ipv4()) return ipv4_[0] == IN_LOOPBACKNET;
  const auto address = std::bit_cast<in6_addr>(ipv6_);
  return is_ipv6() && IN6_IS_ADDR_LOOPBACK(&address);
}

bool SockAddr::is_ipv6_link_local() const {
  const auto address = std::bit_cast<in6_addr>(ipv6_);
  return is_ipv6() && IN6_IS_ADDR_LINKLOCAL(&address);
}

SockAddr SockAddr::WithPort(uint16_t port) const {
  SockAddr address = *this;
  if (is_ipv4() || is_ipv6()) address.port_ = std::bit_cast<decltype(port_)>(htons(port));
  return address;
}

bool SockAddr::operator==(const SockAddr& other) const {
  return port_ == other.port_ && SameIp(*this, other);
}

size_t std::hash<SockAddr>::operator()(const SockAddr& address) const noexcept {
  size_t value = address.port();
  for (const uint8_t byte : address.ip()) value = value * 65599 + byte;
  return value;
}

std::string q_sockaddr_to_str(const SockAddr& address) {
  std::string ip = q_sockaddr_to_str_no_port(address);
  if (ip.empty()) return ip;
  return (address.is_ipv6() ? "[" + ip + "]:" : ip + ":") + std::to_string(address.port());
}

std::string q_sockaddr_to_str_no_port(const SockAddr& address) {
  char text[INET6_ADDRSTRLEN];
  if (address.ip().empty() || !inet_ntop(address.family(), address.ip().data(), text, sizeof text)) return {};
  return text;
}

std::optional<SockAddr> q_sockaddr_from_str(std::string_view text) {
  const std::string terminated{text};
  uint8_t ip[SockAddr::kIpv6Size];
  if (inet_pton(AF_INET, terminated.c_str(), ip) == 1) return SockAddr::FromIp({ip, SockAddr::kIpv4Size});
  if (inet_pton(AF_INET6, terminated.c_str(), ip) == 1) return SockAddr::FromIp(ip);
  return std::nullopt;
}

socklen_t q_sockaddr_len(const SockAddr& address) {
  return address.is_ipv4() ? sizeof(sockaddr_in) : sizeof(sockaddr_in6);
}

bool q_sockaddr_is_any(const SockAddr& address) {
  const auto ip = address.ip();
  return std::all_of(ip.begin(), ip.end(), [](uint8_t byte) { return byte == 0; });
}

int q_sockaddr_ip_cmp(const SockAddr& a, const SockAddr& b) {
  return !a.ip().empty() && SameIp(a, b) ? 0 : 1;
}

int q_sockaddr_cmp(const SockAddr& a, const SockAddr& b) {
  return a.port() == b.port() ? q_sockaddr_ip_cmp(a, b) : 1;
}

void q_sockaddr_set_port(SockAddr& address, uint16_t port) { address = address.WithPort(port); }
