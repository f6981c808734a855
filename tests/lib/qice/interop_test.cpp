// The library against independent programs: aioice as the peer and coturn as the relay.
#include <algorithm>
#include <sstream>

#include "tests/lib/qice/fixture.h"

namespace ice_test {
namespace {

using enum IceResult;

// aioice with two components, which sends back what it receives, towards the side's UDP host candidates.
test::Command AioiceCommand(const Side& side, IceRole its_role, const std::string& relay = "") {
  test::Command command = {"/usr/bin/python3", test::SourcePath("tests/lib/qice/aioice_peer.py")};
  if (!relay.empty()) command.push_back("--turn=" + relay);
  command.insert(command.end(), {its_role == IceRole::kControlling ? "controlling" : "controlled",
                                 side.info().ufrag, side.info().password});
  for (const uint32_t id : {1, 2}) {
    const ice_candidate host = side.Candidate(id);
    std::ostringstream line;
    line << host.foundation << ' ' << id << " udp " << host.priority << ' ' << test::kServerAddress << ' '
         << host.address.port() << " typ host";
    command.push_back(line.str());
  }
  return command;
}

// What aioice said of itself once it had gathered.
ice_info AioiceInfo(const test::Program& peer) {
  constexpr std::string_view kTypes[] = {"host", "srflx", "prflx", "relay"};
  ice_info remote{.enable = true};
  std::istringstream said{peer.Output()};
  said >> remote.ufrag >> remote.password >> std::ws;
  for (std::string text; std::getline(said, text) && text != "gathered";) {
    std::istringstream line{text};
    ice_candidate& candidate = remote.candidates.emplace_back();
    std::string transport, ip, typ, type;
    uint16_t port = 0;
    line >> candidate.foundation >> candidate.component_id >> transport >> candidate.priority >> ip >> port >>
        typ >> type;
    EXPECT_EQ(transport, "udp");
    candidate.address = At(ip, port);
    const auto* known = std::find(std::begin(kTypes), std::end(kTypes), type);
    EXPECT_NE(known, std::end(kTypes)) << text;
    candidate.type = static_cast<IceCandidateType>(known - std::begin(kTypes));
  }
  return remote;
}

class AioiceTest : public IceTest, public testing::WithParamInterface<IceRole> {};

TEST_P(AioiceTest, ConnectsAndCarriesMediaBothWays) {
  Side side{{.role = GetParam()}};
  side.Gather();
  test::Program peer{AioiceCommand(
      side, GetParam() == IceRole::kControlling ? IceRole::kControlled : IceRole::kControlling)};
  ASSERT_TRUE(test::WaitForOutput(peer, "gathered"));
  const ice_info remote = AioiceInfo(peer);
  EXPECT_EQ(remote.candidates.size(), 2u);
  side.Meet(remote);
  side.Complete();
  peer.Type("\n");
  ASSERT_TRUE(RunUntil([&] { return side.completed && peer.Printed("connected"); }));
  ASSERT_EQ(side.completed, kOk);
  ExpectMediaBothWays(side, side);
}

INSTANTIATE_TEST_SUITE_P(Role, AioiceTest, testing::Values(IceRole::kControlling, IceRole::kControlled));

// Told the wrong user fragment for aioice, the side sends checks that aioice answers with 400 Bad Request.
TEST_F(IceTest, ACheckAnsweredWithAnErrorFailsWithoutWaiting) {
  Side side{{.role = IceRole::kControlling}};
  side.Gather();
  test::Program peer{AioiceCommand(side, IceRole::kControlled)};
  ASSERT_TRUE(test::WaitForOutput(peer, "gathered"));
  ice_info remote = AioiceInfo(peer);
  remote.ufrag += "x";
  side.Meet(remote);
  side.Complete();
  peer.Type("\n");
  // Only the pacing of the checks runs here, no retransmission and no time limit.
  ASSERT_TRUE(RunUntil([&] { return side.completed.has_value(); }));
  EXPECT_EQ(side.completed, kConnectivityFailed);
  EXPECT_TRUE(Logged("400: Bad Request"));
}

// Relays from the sandbox's address, and from the extra ones given.
test::Command CoturnCommand(const std::vector<std::string>& relay_addresses = {}) {
  test::Command command = {"stdbuf",
                           "-oL",
                           "turnserver",
                           "-n",
                           "--verbose",
                           "--log-file=stdout",
                           "--no-cli",
                           "--no-tcp",
                           "--no-tls",
                           "--no-dtls",
                           "--relay-threads=0",
                           "--pidfile=/tmp/turn.pid",
                           "--db=/tmp/turn.db",
                           std::string{"--listening-ip="} + test::kServerAddress,
                           "--min-port=30000",
                           "--max-port=30099",
                           "--lt-cred-mech",
                           "--fingerprint",
                           "--realm=example.org",
                           "--user=dect:secret"};
  if (relay_addresses.empty()) return command;
  command.push_back(std::string{"--relay-ip="} + test::kServerAddress);
  for (const std::string& address : relay_addresses) command.push_back("--relay-ip=" + address);
  return command;
}

class CoturnTest : public IceTest {
 protected:
  explicit CoturnTest(test::Command command = CoturnCommand()) : coturn_(std::move(command)) {}

  void SetUp() override {
    ASSERT_TRUE(test::WaitUntil([] { return test::UdpPortIsBound(3478); }));
  }

  static AgentOptions WithPassword(const char* password) {
    return {.server = {.udp_address = Here(3478), .username = "dect", .password = password}};
  }

  // The answerer gathers once it has the offer, and both conclude with success. Early media shows that the
  // relayed pairs work; only then may the blocked ones time out.
  static void Connect(Side& offerer, Side& answerer) {
    answerer.Meet(offerer.info());
    answerer.Gather();
    ASSERT_TRUE(RunUntil([&] { return answerer.gathered.has_value(); }));
    offerer.Meet(answerer.info());
    offerer.Complete();
    answerer.Complete();
    ASSERT_TRUE(RunUntil([&] { return offerer.Send(2, kRtcp) && answerer.Send(2, kRtcp); }));
    ASSERT_TRUE(AdvanceUntil([] { return Logged("nominated=1"); }));
    ASSERT_TRUE(RunUntil([&] { return offerer.completed && answerer.completed; }));
    ASSERT_EQ(offerer.completed, kOk);
    ASSERT_EQ(answerer.completed, kOk);
  }

  test::Program coturn_;
};

// With the answerer's direct way blocked too, the call runs from relay to relay.
class CoturnRelayTest : public CoturnTest, public testing::WithParamInterface<bool> {};

TEST_P(CoturnRelayTest, RelaysTheCallWhenTheDirectWayIsBlocked) {
  const bool both_relayed = GetParam();
  // Only the relay reaches a blocked side, and that side only the relay.
  const std::string blocked = both_relayed ? "20000-21099" : "20000-20099";
  ASSERT_EQ(test::RunShell("nft 'add table ip t; add chain ip t in { type filter hook input priority 0; };"
                           " add rule ip t in th dport " +
                           blocked + " th sport != 3478 drop; add rule ip t in th sport " + blocked +
                           " th dport != 3478 drop'")
                .status,
            0);
  AgentOptions answering{.role = IceRole::kControlled, .first_port = 21000};
  if (both_relayed) answering.server = WithPassword("secret").server;
  Side offerer{WithPassword("secret")}, answerer{answering};
  offerer.Gather();
  ASSERT_TRUE(RunUntil([&] { return offerer.gathered.has_value(); }));
  EXPECT_TRUE(Logged("error_code=401"));
  EXPECT_EQ(offerer.Candidate(1, IceCandidateType::kRelay).priority, 16777215u);
  EXPECT_EQ(offerer.Candidate(2, IceCandidateType::kRelay).priority, 16777214u);

  ASSERT_NO_FATAL_FAILURE(Connect(offerer, answerer));
  EXPECT_EQ(offerer.Selected(1).first.type, IceCandidateType::kRelay);
  EXPECT_EQ(answerer.Selected(1).first.type,
            both_relayed ? IceCandidateType::kRelay : IceCandidateType::kHost);

  // Each relayed side binds channels 0x4001 and 0x4002 to the other's address.
  const auto bound = [&](const Side& side, uint32_t id) {
    return Logged("success=1 destination=" + q_sockaddr_to_str(side.Selected(id).second.address));
  };
  ASSERT_TRUE(RunUntil([&] {
    return bound(offerer, 1) && bound(offerer, 2) &&
           (!both_relayed || (bound(answerer, 1) && bound(answerer, 2)));
  }));
  ExpectMediaBothWays(offerer, answerer);
  offerer.agent.reset();
  EXPECT_TRUE(test::WaitForOutput(coturn_, "lifetime=0"));
}

INSTANTIATE_TEST_SUITE_P(Sides, CoturnRelayTest, testing::Bool());

// The host and the relay have IPv6 addresses too, and only the relays reach each other.
class CoturnIpv6Test : public CoturnTest {
 protected:
  CoturnIpv6Test() : CoturnTest(WithIpv6()) {}

  // Before the relay starts, which binds to it.
  static test::Command WithIpv6() {
    EXPECT_EQ(test::RunShell("ip -6 address add 2001:db8::1/64 dev eth0 nodad").status, 0);
    return CoturnCommand({"2001:db8::1"});
  }
};

TEST_F(CoturnIpv6Test, RelaysFromRelayToRelayOverIpv6) {
  ASSERT_EQ(
      test::RunShell("nft 'add table inet t; add chain inet t in { type filter hook input priority 0; };"
                     " add rule inet t in th dport 20000-21099 th sport != 3478 drop;"
                     " add rule inet t in th sport 20000-21099 th dport != 3478 drop;"
                     " add rule inet t in meta nfproto ipv4 th dport 30000-30099 th sport != 3478 drop'")
          .status,
      0);
  AgentOptions answering = WithPassword("secret");
  answering.role = IceRole::kControlled;
  answering.first_port = 21000;
  Side offerer{WithPassword("secret")}, answerer{answering};
  offerer.Gather();
  ASSERT_TRUE(RunUntil([&] { return offerer.gathered.has_value(); }));
  ASSERT_NO_FATAL_FAILURE(Connect(offerer, answerer));
  for (const uint32_t id : {1, 2}) {
    const auto [local, remote] = offerer.Selected(id);
    EXPECT_EQ(local.type, IceCandidateType::kRelay);
    EXPECT_EQ(remote.type, IceCandidateType::kRelay);
    EXPECT_TRUE(local.address.is_ipv6());
  }
  ExpectMediaBothWays(offerer, answerer);
}

// aioice is behind the relay, and only the relay reaches the side.
class RelayedAioiceTest : public CoturnTest, public testing::WithParamInterface<IceRole> {};

TEST_P(RelayedAioiceTest, ConnectsThroughItsRelay) {
  ASSERT_EQ(test::RunShell("nft 'add table ip t; add chain ip t in { type filter hook input priority 0; };"
                           " add rule ip t in th dport 20000-20099 th sport != 30000-30099 drop;"
                           " add rule ip t in th sport 20000-20099 th dport != 30000-30099 drop'")
                .status,
            0);
  Side side{{.role = GetParam()}};
  side.Gather();
  test::Program peer{
      AioiceCommand(side, GetParam() == IceRole::kControlling ? IceRole::kControlled : IceRole::kControlling,
                    test::kServerAddress)};
  ASSERT_TRUE(test::WaitForOutput(peer, "gathered"));
  const ice_info remote = AioiceInfo(peer);
  side.Meet(remote);
  side.Complete();
  peer.Type("\n");
  // The relayed pairs work first; only then may the blocked ones time out.
  ASSERT_TRUE(RunUntil([&] { return side.Send(2, kRtcp); }));
  ASSERT_TRUE(AdvanceUntil([] { return Logged("nominated=1"); }));
  ASSERT_TRUE(RunUntil([&] { return peer.Printed("connected"); }));
  if (GetParam() == IceRole::kControlling) {
    ASSERT_TRUE(RunUntil([&] { return side.completed.has_value(); }));
  } else {
    // aioice nominates before the side's own checks have succeeded, which then conclude at their end.
    ASSERT_TRUE(AdvanceUntil([&] { return side.completed.has_value(); }));
  }
  ASSERT_EQ(side.completed, kOk);
  for (const uint32_t id : {1, 2}) EXPECT_EQ(side.Selected(id).second.type, IceCandidateType::kRelay);
  // aioice sends back the early RTCP once it has connected, which may be after the side completes.
  ASSERT_TRUE(RunUntil([&] { return !side.media.empty(); }));
  EXPECT_THAT(side.media, ElementsAre(Side::Media{2, kRtcp}));
  ExpectMediaBothWays(side, side);
}

INSTANTIATE_TEST_SUITE_P(Role, RelayedAioiceTest,
                         testing::Values(IceRole::kControlling, IceRole::kControlled));

TEST_F(CoturnTest, FollowsAPeerWithoutIceThatMovesBehindTheRelay) {
  ASSERT_EQ(test::RunShell("ip address add 10.0.0.1/8 dev eth0").status, 0);
  AgentOptions options = WithPassword("secret");
  options.location = IceLocation::kInternet;  // so the peer is reached through the relay
  Side side{options};
  side.Gather();
  ASSERT_TRUE(RunUntil([&] { return side.gathered.has_value(); }));
  test::UdpPeer before{4000, test::kServerAddress}, after{4000, "10.0.0.1"};
  side.Meet(ice_info_fill_simple(Here(4000)));
  side.Complete();
  ASSERT_EQ(side.completed, kOk);
  ASSERT_TRUE(RunUntil([&] { return side.Send(1, kRtp) && before.Receive(test::kNoWait); }));

  side.Meet(ice_info_fill_simple(At("10.0.0.1", 4000)));
  ASSERT_TRUE(RunUntil([&] { return side.Send(1, kRtp) && after.Receive(test::kNoWait); }));
  const SockAddr relayed = side.Candidate(1, IceCandidateType::kRelay).address;
  ASSERT_TRUE(after.Send(wire::AsText(kRtp), relayed.port(), test::kServerAddress));
  ASSERT_TRUE(RunUntil([&] { return !side.media.empty(); }));
  EXPECT_THAT(side.media, ElementsAre(Side::Media{1, kRtp}));
}

TEST_F(CoturnTest, AWrongPasswordLeavesTheHostCandidates) {
  Side side{WithPassword("guess")};
  side.Gather();
  ASSERT_TRUE(RunUntil([&] { return side.gathered.has_value(); }));
  EXPECT_EQ(side.gathered, kOk);
  EXPECT_EQ(side.info().candidates.size(), 6u);
}

}  // namespace
}  // namespace ice_test
