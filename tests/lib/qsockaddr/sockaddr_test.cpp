// Socket addresses: texts, comparisons and the choice of the own address.
#include "lib/qsockaddr/sockaddr.h"

#include <gtest/gtest.h>

#include "tests/support/sandbox.h"

namespace {

SockAddr At(std::string_view ip, uint16_t port = 0) { return q_sockaddr_from_str(ip).value().WithPort(port); }

TEST(SockAddr, ReadsAndPrintsBothFamilies) {
  EXPECT_EQ(q_sockaddr_to_str(At("192.0.2.1", 5060)), "192.0.2.1:5060");
  EXPECT_EQ(q_sockaddr_to_str(At("2001:DB8:0::1", 5060)), "[2001:db8::1]:5060");
  EXPECT_EQ(q_sockaddr_to_str({}), "");
  EXPECT_EQ(At("192.0.2.1", 7), SockAddr::FromIpv4(0xC0000201, 7));
  EXPECT_EQ(q_sockaddr_len(At("192.0.2.1")), 16u);
  // An empty address has the length of the IPv6 form, 28 bytes, rather than zero.
  EXPECT_EQ(q_sockaddr_len({}), 28u);
  for (const char* bad : {"", "192.0.2.1:5060", "[::1]", "192.0.2", "example.org"}) {
    EXPECT_FALSE(q_sockaddr_from_str(bad)) << bad;
  }
}

TEST(SockAddr, ComparesFamilyAddressAndPort) {
  EXPECT_EQ(q_sockaddr_ip_cmp(At("10.0.0.1", 1), At("10.0.0.1", 2)), 0);
  EXPECT_NE(q_sockaddr_cmp(At("10.0.0.1", 1), At("10.0.0.1", 2)), 0);
  EXPECT_NE(q_sockaddr_ip_cmp(At("::1"), At("::2")), 0);
  // The family counts too: all zeros in IPv4 and in IPv6 differ. An empty address does not even
  // equal another empty one, though q_sockaddr_is_any accepts it.
  EXPECT_NE(q_sockaddr_ip_cmp(At("0.0.0.0"), At("::")), 0);
  EXPECT_NE(q_sockaddr_ip_cmp({}, {}), 0);
  for (const SockAddr& any : {SockAddr{}, At("0.0.0.0", 1), At("::")}) EXPECT_TRUE(q_sockaddr_is_any(any));
  EXPECT_FALSE(q_sockaddr_is_any(At("::1")));
}

// The order matters, since each address added below changes the interface list for the lookups
// after it. The result carries port 0 whatever port the destination has. A link-local address is
// passed over, while a global IPv6 one is preferred to that of eth0.
TEST(SockAddr, TheOwnAddressFollowsTheRouteOrElseTheInterfaceList) {
  const SockAddr eth0 = At(test::kServerAddress);
  EXPECT_EQ(q_sockaddr_local(), eth0);
  EXPECT_EQ(q_sockaddr_local(At("127.0.0.1", 5060)), At("127.0.0.1"));
  EXPECT_EQ(q_sockaddr_local(At("2001:db8::9", 5060)), eth0) << "no route";

  ASSERT_EQ(test::RunShell("ip address add fe80::1/64 dev lo").status, 0);
  EXPECT_EQ(q_sockaddr_local(), eth0);
  ASSERT_EQ(test::RunShell("ip address add 2001:db8::1/64 dev lo").status, 0);
  EXPECT_EQ(q_sockaddr_local(), At("2001:db8::1"));
}

}  // namespace
