// Agents against each other and against scripted peers, on a clock that the test moves.
#include <set>

#include "lib/qice/stun/protocol.h"
#include "tests/lib/qice/fixture.h"

namespace ice_test {
namespace {

using namespace stun;
using enum IceResult;

// Ports 21000 to 21099, clear of the default range from 20000, so that two agents on one host
// don't compete for the same ports.
const AgentOptions kAnswerer = {.role = IceRole::kControlled, .first_port = 21000};

// Exchanges offer and answer in call order: the answerer knows the offerer's candidates before it
// gathers its own. The assertions here return from this helper only, so callers wrap it in
// ASSERT_NO_FATAL_FAILURE to stop as well.
void Connect(Side& offerer, Side& answerer) {
  offerer.Gather();
  answerer.Meet(offerer.info());
  answerer.Gather();
  offerer.Meet(answerer.info());
  offerer.Complete();
  answerer.Complete();
  ASSERT_TRUE(AdvanceUntil([&] { return offerer.completed && answerer.completed; }));
  ASSERT_EQ(offerer.completed, kOk);
  ASSERT_EQ(answerer.completed, kOk);
}

// Keeps the order of the agent's candidate list, which the tests rely on when they compare with
// ElementsAre or index into the result.
std::vector<uint32_t> Priorities(const Side& side) {
  std::vector<uint32_t> priorities;
  for (const ice_candidate& candidate : side.info().candidates) priorities.push_back(candidate.priority);
  return priorities;
}

// Puts a 16-bit big-endian length before the bytes, as RTP over TCP is framed. The high byte is
// fixed at zero, so it serves up to 255 bytes: kRtp has 13 and becomes 00 0D and its bytes, and an
// empty packet becomes 00 00.
std::string Framed(const Bytes& bytes) {
  return std::string{'\0', static_cast<char>(bytes.size())} + std::string{wire::AsText(bytes)};
}

TEST_F(IceTest, GathersHostCandidatesAtOnceOnEveryAddress) {
  Side one_address;
  one_address.Gather();
  EXPECT_EQ(one_address.gathered, kOk);
  // The priority is type preference << 24, plus local preference << 8, plus 256 minus the
  // component id. For a UDP host candidate, 126, 65535 and 255 give 0x7EFFFFFF = 2130706431 for
  // RTP, and RTCP comes out one lower.
  EXPECT_THAT(Priorities(one_address),
              ElementsAre(2130706431, 2130706430, 0x7E6BFFFF, 0x7E6BFFFE, 0x7E65FFFF, 0x7E65FFFE));
  EXPECT_EQ(one_address.Candidate(1).address.port() % 2, 0);
  EXPECT_EQ(one_address.Candidate(2).address.port(), one_address.Candidate(1).address.port() + 1);

  ASSERT_EQ(test::RunShell("ip address add 10.0.0.1/8 dev eth0").status, 0);
  Side two_addresses, without_ice{{.role = IceRole::kOff}};
  two_addresses.Gather();
  without_ice.Gather();
  // Entries 0 and 1 belong to the first address. The second address has local preference 65534
  // instead of 65535, which lowers the priority by 256.
  EXPECT_EQ(Priorities(two_addresses).at(2), 0x7EFFFEFFu);
  std::set<std::string> foundations;
  for (const ice_candidate& candidate : two_addresses.info().candidates)
    foundations.insert(candidate.foundation);
  // The set counts a foundation once however many candidates share it. The two components of one
  // kind on one address do, which leaves three kinds for each of two addresses.
  EXPECT_EQ(foundations.size(), 6u);
  EXPECT_THAT(Priorities(without_ice), ElementsAre(2130706431, 2130706430));
}

TEST_F(IceTest, FindsEveryFreePortOfItsRangeAndNoOther) {
  std::set<uint16_t> ports;
  // The sides are built in place. Side can't be copied, and its agent holds a pointer to it.
  Side sides[] = {Side{{.role = IceRole::kOff}}, Side{{.role = IceRole::kOff}},
                  Side{{.role = IceRole::kOff}}};
  for (Side& side : sides) {
    // Replaces the range that the constructor set. Four ports serve two sides with an RTP and an
    // RTCP port each, and the third side finds none. The range ends at the highest port there is,
    // where a 16-bit counter stepping past it would wrap to 0.
    ice_agent_set_port_range(*side.agent, 65532, 65535);
    side.Gather();
    for (const ice_candidate& candidate : side.info().candidates) ports.insert(candidate.address.port());
  }
  EXPECT_THAT(ports, ElementsAre(65532, 65533, 65534, 65535));
  EXPECT_FALSE(sides[2].info().enable);
}

TEST_F(IceTest, RefusesIdsOutOfRange) {
  Side side;
  // Starts as true, so that the refused call has to clear it for the check below to pass.
  bool is_new = true;
  EXPECT_EQ(ice_agent_add_component(*side.agent, 3, 64), kInvalid);
  EXPECT_EQ(ice_agent_update_peer(*side.agent, 32, {}, {}, 0, &is_new), kInvalid);
  EXPECT_FALSE(is_new);
  EXPECT_EQ(ice_agent_update_peer(*side.agent, 31, {}, {}, 0, &is_new), kOk);
  EXPECT_TRUE(is_new);
  // Peer 30 is within the range, whose last id is 31, but was never added, so completing it is
  // refused too.
  side.Complete(30);
  EXPECT_EQ(side.completed, kInvalid);
  side.Gather();
  EXPECT_EQ(side.gathered, kConnectivityFailed) << "that peer has no candidate";
}

TEST_F(IceTest, TwoAgentsWhoseChecksCrossAgreeOnUdp) {
  for (const IceMode mode : {IceMode::kStandard, IceMode::kMsTurn}) {
    Side offerer{{.mode = mode}}, answerer{{.role = IceRole::kControlled, .mode = mode, .first_port = 21000}};
    ASSERT_NO_FATAL_FAILURE(Connect(offerer, answerer));
    for (const uint32_t id : {1, 2}) {
      const auto [local, remote] = offerer.Selected(id);
      EXPECT_EQ(local.address, offerer.Candidate(id).address);
      EXPECT_EQ(answerer.Selected(id).first.address, remote.address);
      // The answerer sees the pair from the other end: its local candidate is the offerer's remote
      // one. Hence the swapped order is accepted, and the offerer's own order names no pair that
      // the answerer has.
      EXPECT_EQ(ice_agent_set_selected_candidates(*answerer.agent, id, remote, local), kOk);
      EXPECT_EQ(ice_agent_set_selected_candidates(*answerer.agent, id, local, remote), kPairNotFound);
    }
    // Lets the timers run for a minute after completion, to show that the selected pairs outlast
    // them.
    Advance(1min);
    ExpectMediaBothWays(offerer, answerer);
  }
}

TEST_F(IceTest, TwoAgentsConnectOverTcpWhenUdpIsBlocked) {
  // Drops incoming UDP on the host that both agents share, so neither direction gets through and
  // only TCP pairs can succeed.
  ASSERT_EQ(test::RunShell("nft 'add table ip t; add chain ip t in { type filter hook input priority 0; };"
                           " add rule ip t in ip protocol udp drop'")
                .status,
            0);
  Side offerer, answerer{kAnswerer};
  ASSERT_NO_FATAL_FAILURE(Connect(offerer, answerer));
  EXPECT_EQ(offerer.Selected(2).first.transport, IceTransport::kTcp);
  ExpectMediaBothWays(offerer, answerer);
}

// A routable IPv6 address is the default one, and its local preference spills into the type preference.
TEST_F(IceTest, TwoAgentsPreferIpv6WhereTheHostHasIt) {
  // With nodad the kernel skips duplicate address detection, and the address can be bound at once.
  ASSERT_EQ(test::RunShell("ip -6 address add 2001:db8::1/64 dev eth0 nodad").status, 0);
  Side offerer, answerer{kAnswerer};
  ASSERT_NO_FATAL_FAILURE(Connect(offerer, answerer));
  // The IPv6 local preference is 66047, or 0x101FF, which is more than 16 bits. Shifted by 8 and
  // added to 126 << 24 it gives 0x7F01FFFF = 2130837503, so the top byte reads 127. IPv4 follows
  // with 65534. The TCP candidates are in the list too, hence a superset.
  EXPECT_THAT(Priorities(offerer),
              testing::IsSupersetOf({2130837503u, 2130837502u, 2130706175u, 2130706174u}));
  for (const uint32_t id : {1, 2}) {
    EXPECT_TRUE(offerer.Selected(id).first.address.is_ipv6());
    EXPECT_TRUE(answerer.Selected(id).second.address.is_ipv6());
  }
  ExpectMediaBothWays(offerer, answerer);
}

TEST_F(IceTest, CutsAStreamIntoFramesHoweverItArrives) {
  Side side;
  side.Gather();
  // The last candidate takes TCP connections. RTP and RTCP both go down this one stream and are
  // still reported under components 1 and 2, so the component follows from the packet and not from
  // the connection.
  auto stream = test::TcpPeer::Connect(side.info().candidates.back().address.port(), test::kServerAddress);
  const std::string bytes = Framed(kRtp) + Framed({}) + Framed(kRtcp) + Framed(kRtp);
  // The first cut falls inside a length field and the second inside the first payload. The third
  // piece holds the rest of that packet, an empty frame that yields no media, and two whole
  // packets. The last piece announces 0x0400 = 1024 bytes, which the agent refuses by closing the
  // stream.
  for (const std::string& piece :
       {bytes.substr(0, 1), bytes.substr(1, 5), bytes.substr(6), std::string{"\x04\x00", 2}}) {
    ASSERT_TRUE(stream.Send(piece));
    // Lets the agent read this piece before the next is sent, or TCP could join them and hide the
    // cuts.
    Settle();
  }
  ASSERT_TRUE(RunUntil([&] { return stream.WaitForClose(test::kNoWait); }));
  EXPECT_THAT(side.media, ElementsAre(Side::Media{1, kRtp}, Side::Media{2, kRtcp}, Side::Media{1, kRtp}));
  EXPECT_TRUE(Logged("Bogus TCP framing length received: 1024"));
}

TEST_F(IceTest, ASilentPeerGetsItsChecksAndFailsAfterTenSeconds) {
  UdpScript rtp{4000}, rtcp{4001};
  Side side;
  side.Gather();
  side.Meet(IcePeerAt(4000));
  side.Complete();
  Advance(40ms);
  const Stun check = Stun::Parse(rtp.Receive().value().bytes);
  EXPECT_THAT(check.Types(),
              ElementsAre(kUsername, kPriority, kIceControlling, kMessageIntegrity, kFingerprint));
  // The user name is the receiver's fragment, a colon and the sender's own.
  EXPECT_EQ(check.Value(kUsername), wire::ToHex(Text("peer:" + side.info().ufrag)));
  // A check carries the priority that a peer-reflexive candidate would have, with type preference
  // 110 in place of the host's 126: 110 << 24 plus 0xFFFFFF is 1862270975.
  EXPECT_EQ(std::stoul(check.Value(kPriority), nullptr, 16), 1862270975u);
  EXPECT_EQ(std::stoul(Stun::Parse(rtcp.Receive().value().bytes).Value(kPriority), nullptr, 16), 1862270974u);

  ASSERT_TRUE(AdvanceUntil([&] { return side.completed.has_value(); }));
  EXPECT_EQ(side.completed, kConnectivityFailed);
  // An absolute reading: the clock stood at zero when the test began, and Complete came before it
  // moved.
  EXPECT_EQ(Now(), 10s);
}

// A peer that answers every check with an error has refused them all, and waiting would change nothing; while
// a component's checks meet silence, the peer may still be about to speak.
TEST_F(IceTest, ChecksThatThePeerRefusesEndAtOnceUnlessAComponentIsSilent) {
  const auto refuse = [](UdpScript& peer, std::string_view code) {
    while (const auto datagram = peer.Receive()) {
      const Stun check = Stun::Parse(datagram->bytes);
      peer.Send(check.Reply(kBindingRequest | kErrorBits, {{kErrorCode, Hex(code)}}).Build(), datagram->port);
    }
  };
  for (const bool rtcp_silent : {false, true}) {
    SCOPED_TRACE(rtcp_silent ? "RTCP meets silence" : "both refused");
    UdpScript rtp{4000}, rtcp{4001};
    Side side;
    side.Gather();
    side.Meet(IcePeerAt(4000));
    side.Complete();
    // The clock is never set back, so the second pass starts later than zero and the wait is
    // measured from here.
    const auto start = Now();
    // The scripted peers act inside the condition, which runs between steps of the clock. Their
    // replies therefore take no simulated time, and the 40ms below come from the agent's timers
    // alone.
    ASSERT_TRUE(AdvanceUntil([&] {
      refuse(rtp, "00000400");
      if (!rtcp_silent) refuse(rtcp, "00000487");
      return side.completed.has_value();
    }));
    EXPECT_EQ(side.completed, kConnectivityFailed);
    EXPECT_EQ(Now() - start, rtcp_silent ? 10s : 40ms);
  }
}

// Checks that all succeed end nothing early: a peer whose components have foundations of their own gives the
// controlled side no set of its own to select, and it waits for the peer's nominations.
TEST_F(IceTest, AControlledSideWhoseChecksAllSucceedWaitsForTheNominations) {
  Side offerer, answerer{kAnswerer};
  offerer.Gather();
  ice_info remote = offerer.info();
  for (ice_candidate& candidate : remote.candidates) {
    // Changes a copy of the offer only. The offerer itself keeps one foundation for both
    // components.
    if (candidate.component_id == kIceRtcpComponent) candidate.foundation += "0";
  }
  answerer.Meet(remote);
  answerer.Gather();
  answerer.Complete();
  Advance(1s);  // the answer is on its way to the offerer
  offerer.Meet(answerer.info());
  offerer.Complete();
  ASSERT_TRUE(AdvanceUntil([&] { return offerer.completed && answerer.completed; }));
  EXPECT_EQ(offerer.completed, kOk);
  EXPECT_EQ(answerer.completed, kOk);
  ExpectMediaBothWays(offerer, answerer);
}

// Answers checks as seen from behind a NAT; nominations only when told to.
void AnswerChecks(UdpScript& peer, bool nominations_too) {
  while (const auto datagram = peer.Receive()) {
    const Stun check = Stun::Parse(datagram->bytes);
    // USE-CANDIDATE has no value, so Value gives an empty string when it is present and "none"
    // when it is missing. A skipped nomination is still taken off the socket and gets no reply.
    if (check.Value(kUseCandidate) != "none" && !nominations_too) continue;
    // Reports an address that the side doesn't have, with the port unchanged, so the side learns a
    // peer-reflexive candidate from the response.
    const SockAddr mapped = At("203.0.113.1", datagram->port);
    peer.Send(check.Reply(kBindingSuccess, {{kXorMappedAddress, XorAddress(mapped)}}).Build(),
              datagram->port);
  }
}

TEST_F(IceTest, NominatesTheAddressThatThePeerSawAndKeepsItAlive) {
  for (const bool nominations_answered : {false, true}) {
    UdpScript rtp{4000}, rtcp{4001};
    Side side;
    side.Gather();
    side.Meet(IcePeerAt(4000));
    side.Complete();
    ASSERT_TRUE(AdvanceUntil([&] {
      AnswerChecks(rtp, nominations_answered);
      AnswerChecks(rtcp, nominations_answered);
      return side.completed.has_value();
    }));
    // When the checks are answered and the nominations are not, the result is a nomination timeout
    // and not a connectivity failure.
    ASSERT_EQ(side.completed, nominations_answered ? kOk : kNominationTimeout);
    if (!nominations_answered) continue;

    EXPECT_EQ(side.Selected(1).first.type, IceCandidateType::kPrflx);
    Advance(19s);
    // The keepalive is an indication, which asks for no response. One arrives within the 19
    // seconds, and the next line makes sure there is no second.
    EXPECT_EQ(Stun::Parse(rtp.Receive().value().bytes).type, kBindingIndication);
    EXPECT_FALSE(rtp.Receive());
  }
}

TEST_F(IceTest, APeerThatHadFailedConnectsWhenItsChecksComeLate) {
  Side offerer, answerer{kAnswerer};
  offerer.Gather();
  answerer.Meet(offerer.info());
  answerer.Gather();
  // Twice the ten seconds that unanswered checks are given.
  Advance(20s);  // it rings, and the offerer knows no peer to answer
  offerer.Meet(answerer.info());
  offerer.Complete();
  ASSERT_TRUE(AdvanceUntil([&] { return offerer.completed.has_value(); }));
  ExpectMediaBothWays(offerer, answerer);
  // The pair already works by now, so the callback comes within this call and the clock need not
  // move.
  answerer.Complete();
  EXPECT_EQ(answerer.completed, kOk);
}

TEST_F(IceTest, MediaOfPeersWithoutIceFollowsTheLatestAnswerUntilOneIsKept) {
  UdpScript first{4000}, second{5000}, moved{6000};
  Side side;
  side.Gather();
  // UdpScript::Send settles, so a packet that the agent accepts is in side.media when it returns.
  const auto heard = [&](UdpScript& peer) {
    side.media.clear();
    peer.Send(wire::AsText(kRtp), side.Candidate(1).address.port());
    return !side.media.empty();
  };
  const auto reached = [&](UdpScript& peer) {
    return side.Send(1, kRtp) && peer.Receive().value_or(test::Datagram{}).bytes == wire::AsText(kRtp);
  };
  // Without a peer there is nowhere to send.
  EXPECT_FALSE(side.Send(1, kRtp));
  side.Meet(ice_info_fill_simple(Here(4000)), 0);
  Advance(1min);
  EXPECT_FALSE(first.Receive()) << "no check";
  EXPECT_TRUE(heard(first) && reached(first));

  // A second peer under its own id takes the media over from the first, whose packets are ignored
  // until Complete(0) keeps peer 0.
  side.Meet(ice_info_fill_simple(Here(5000)), 1);
  EXPECT_FALSE(heard(first));
  EXPECT_TRUE(heard(second) && reached(second));

  side.Complete(0);
  EXPECT_EQ(side.completed, kOk);
  EXPECT_TRUE(heard(first) && reached(first));
  // The kept peer moves under the same id, and media follows it without another Complete. Its RTCP
  // goes to the port after the RTP one.
  side.Meet(ice_info_fill_simple(Here(6000)), 0);
  EXPECT_TRUE(reached(moved));
  EXPECT_EQ(side.Selected(2).second.address, Here(6001));
}

TEST_F(IceTest, MalformedDatagramsDoNoHarm) {
  UdpScript stranger{4000};
  Side side;
  side.Gather();
  const uint16_t port = side.Candidate(1).address.port();
  // Media wrapped as a TURN server would send it, but from a stranger, so it must not be reported.
  const Stun data{.type = kDataIndication,
                  .attributes = {{kXorPeerAddress, XorAddress(Here(1))}, {kData, kRtp}}};
  stranger.Send(data.Build(), port);
  // Among these, 400100ff8008 is ChannelData that announces 255 bytes and brings two, and
  // 4001000440010000 carries four bytes that are themselves an empty ChannelData header.
  for (const char* hex : {"", "00", "0017", "4001", "400100ff8008", "4001000440010000", "16feff", "ff"}) {
    stranger.Send(wire::AsText(Hex(hex)), port);
  }
  stranger.Send(std::string(2000, '\0'), port);
  EXPECT_TRUE(side.media.empty());
  EXPECT_FALSE(stranger.Receive());

  // The header has 4 bytes and the packet 13, so three bytes of padding round 17 up to 20. They
  // must not show up in the media.
  stranger.Send("\x7F\xFF" + Framed(kRtp) + "pad", port);  // ChannelData, whatever its number
  EXPECT_THAT(side.media, ElementsAre(Side::Media{1, kRtp}));
}

}  // namespace
}  // namespace ice_test
