// An agent against scripted relays: a standard one over UDP and Lync's over pseudo-TLS and UDP.
#include "lib/qcrypt/qcrypt.h"
#include "lib/qice/stun/protocol.h"
#include "lib/wire/reader.h"
#include "lib/wire/writer.h"
#include "tests/lib/qice/fixture.h"

#ifdef __SANITIZE_ADDRESS__
// Declared by hand for the allocation count below; the guard matches the one around that test.
extern "C" int __sanitizer_install_malloc_and_free_hooks(void (*)(const volatile void*, size_t),
                                                         void (*)(const volatile void*));
#endif

namespace ice_test {
namespace {

using namespace stun;
using enum IceResult;

constexpr uint16_t kRelayPort = 3478;

// Serve passes the client's own source port, so clients on different ports are granted different
// relayed addresses.
SockAddr Relayed(uint16_t port) { return At("198.51.100.1", port); }

// The relay answers nothing by itself. Requests wait at relay_ until a test calls Serve, so
// leaving that call out plays a silent server, and what Serve returns is what arrived since the
// previous read.
class TurnTest : public IceTest {
 protected:
  // Grants IPv4 allocations and whatever else is asked, and returns what it saw.
  std::vector<Stun> Serve() {
    std::vector<Stun> seen;
    while (const auto datagram = relay_.Receive()) {
      // The reference points into the vector and holds only until the next emplace_back, so it
      // must not be kept beyond this pass.
      const Stun& request = seen.emplace_back(Stun::Parse(datagram->bytes));
      const uint16_t port = datagram->port;
      // Family 2 is IPv6. Its refusal is error 440: class 4 in the third byte and 0x28 = 40 in the
      // fourth. Other requests, whatever their method, get the success answer with the same three
      // attributes.
      const bool refused = request.Value(kRequestedAddressFamily) == "02000000";
      const Stun answer = refused ? request.Reply(0x0113, {{kErrorCode, Hex("00000428")}})
                                  : request.Reply(request.type | kAnswerBit,
                                                  {{kXorRelayedAddress, XorAddress(Relayed(port))},
                                                   {kXorMappedAddress, XorAddress(At("203.0.113.1", port))},
                                                   {kLifetime, Hex("00000258")}});
      relay_.Send(answer.Build(), port);
    }
    return seen;
  }

  // A peer without ICE is reached from the internet through the relay.
  void StartRelayedCall() {
    // Serve has to come between Gather and Meet, because the allocation requests are answered only
    // there. A failed ASSERT leaves just this helper, so callers wrap it in
    // ASSERT_NO_FATAL_FAILURE.
    side_.Gather();
    Serve();
    side_.Meet(ice_info_fill_simple(Here(4000)));
    side_.Complete();
    ASSERT_EQ(side_.completed, kOk);
  }

  UdpScript relay_{kRelayPort};
  Side side_{{.server = {.udp_address = Here(kRelayPort)}, .location = IceLocation::kInternet}};
};

TEST_F(TurnTest, ASilentServerIsAskedFourTimesAndGivenUpAfterThreeSeconds) {
  side_.Gather();
  std::vector<milliseconds> sent_at;
  ASSERT_TRUE(AdvanceUntil([&] {
    while (const auto datagram = relay_.Receive()) {
      // Other requests reach the same socket; counting them too would mix their times into the
      // list.
      if (datagram->port == side_.Candidate(1).address.port()) sent_at.push_back(Now());
    }
    return side_.gathered.has_value();
  }));
  // The gaps double: 200, 400 and 800 ms. After the fourth sending the agent waits 1600 ms more,
  // and 1400 + 1600 gives the 3 s below. Gathering still ends with kOk, as a silent server only
  // means fewer candidates.
  EXPECT_THAT(sent_at, ElementsAre(0ms, 200ms, 600ms, 1400ms));
  EXPECT_EQ(Now(), 3s);
  EXPECT_EQ(side_.gathered, kOk);
}

TEST_F(TurnTest, ChecksStartEvenWhenThePermissionIsNeverAnswered) {
  side_.Gather();
  // Called this once, for the allocations. Requests that follow Meet and Complete, the permission
  // among them, stay unanswered.
  Serve();
  EXPECT_EQ(side_.Candidate(2, IceCandidateType::kSrflx).related_address, side_.Candidate(2).address);
  UdpScript peer{4000};
  side_.Meet(IcePeerAt(4000));
  side_.Complete();
  // The unanswered permission request takes the same 3 s to run out as in the test above. No check
  // may reach the peer before that, and one has to within the next 20 ms.
  Advance(3s);
  EXPECT_FALSE(peer.Receive());
  Advance(20ms);
  EXPECT_TRUE(peer.Receive());
  Advance(10s);
  EXPECT_EQ(side_.completed, kConnectivityFailed);
}

TEST_F(TurnTest, KeepsPermissionsAllocationsAndChannelsAlive) {
  ASSERT_NO_FATAL_FAILURE(StartRelayedCall());
  std::vector<std::pair<int, uint16_t>> requests;  // second and type
  // The condition returns false on purpose, so the clock runs the full 1200 s and the result says
  // nothing. Serving at every step matters: an unanswered request would be repeated and spoil the
  // list.
  std::ignore = AdvanceUntil(
      [&] {
        const std::vector<Stun> seen = Serve();
        for (const Stun& request : seen) requests.emplace_back(Now() / 1s, request.type);
        return false;
      },
      1200s);
  // Two components ask for the same thing in the same second. The duplicates are neighbours, which
  // is all that std::unique removes.
  requests.erase(std::unique(requests.begin(), requests.end()), requests.end());  // once for each component
  using testing::Pair;
  // Type 8 creates a permission and recurs every 290 s. Type 4 refreshes the allocation every 570
  // s, 30 s before the granted 600 s are over. Type 9 binds a channel and recurs every 600 s.
  EXPECT_THAT(requests, ElementsAre(Pair(0, 8), Pair(0, 9), Pair(290, 8), Pair(570, 4), Pair(580, 8),
                                    Pair(600, 9), Pair(870, 8), Pair(1140, 4), Pair(1160, 8), Pair(1200, 9)));

  ASSERT_TRUE(side_.Send(2, kRtcp));
  // With the channel bound, the data has no STUN header: channel 0x4002, length 8, then the
  // payload.
  EXPECT_EQ(wire::ToHex(Text(relay_.Receive().value().bytes)), "40020008" + wire::ToHex(kRtcp));
  // Destroying the agent gives both allocations back with a Refresh of lifetime 0, so the relay
  // need not wait for them to expire.
  side_.agent.reset();
  const std::vector<Stun> last = Serve();
  ASSERT_EQ(last.size(), 2u);
  for (const Stun& release : last) EXPECT_EQ(release.Value(kLifetime), "00000000");
}

#ifdef __SANITIZE_ADDRESS__
// The longest way: in a Send indication out, in a Data indication in.
TEST_F(TurnTest, TheMediaPathAllocatesNothing) {
  // Static because the callback and the hooks are lambdas without captures and can reach no local
  // variable.
  static int allocations;
  static int received;
  // Takes the place of the Side's agent, whose media is kept in a container and would allocate.
  // The new one only counts, and needs its pool, server, location and component set again.
  side_.agent = ice_agent_new(
      IceRole::kOff, IceMode::kStandard, [](ice_agent&, void*, uint32_t, PacketPtr) { ++received; }, nullptr);
  ice_agent_set_packet_pool(*side_.agent, side_.pool.get());
  ice_agent_set_stun_server(*side_.agent, {.udp_address = Here(kRelayPort)});
  ice_agent_set_location(*side_.agent, IceLocation::kInternet);
  ice_agent_add_component(*side_.agent, kIceRtpComponent, 64);
  ASSERT_NO_FATAL_FAILURE(StartRelayedCall());
  const Stun data{.type = kDataIndication,
                  .attributes = {{kXorPeerAddress, XorAddress(Here(4000))}, {kData, kRtp}}};
  // Sent before counting starts, since building it allocates. It waits in the socket until Settle
  // lets the agent read it.
  ASSERT_TRUE(test::UdpPeer{}.Send(data.Build(), side_.Candidate(1).address.port(), test::kServerAddress));
  Bytes payload = kRtp;

  // From here on every allocation in the process counts, also those of the checks below. That is
  // why the number is copied to counted before the first EXPECT.
  __sanitizer_install_malloc_and_free_hooks([](const volatile void*, size_t) { ++allocations; },
                                            [](const volatile void*) {});
  const bool sent = ice_agent_send(*side_.agent, kIceRtpComponent, packet_init(payload));
  Settle();
  const int counted = allocations;

  EXPECT_EQ(counted, 0);
  EXPECT_TRUE(sent);
  EXPECT_EQ(received, 1);
  // The last datagram at the relay has a DATA attribute, so the payload went in a STUN message and
  // not over a channel.
  EXPECT_EQ(Serve().back().Value(kData), wire::ToHex(kRtp));
}
#endif

// ---- Lync

constexpr uint16_t kMsNonce = 0x0014;
constexpr uint16_t kMsRealm = 0x0015;
// Hex digits, so 20 bytes. Four bytes of sequence number follow them in the attribute.
const std::string kConnectionId(40, 'c');

Bytes Sha256Mac(ByteView key, ByteView input) {
  auto hmac = qcrypt_hmac_new(qcrypt::DigestType::kSha256, key);
  qcrypt_hmac_update(hmac, input);
  Bytes mac(qcrypt::kSha256Size);
  qcrypt_hmac_final(hmac, mac);
  return mac;
}

// As a relay of version 3 computes it for user "user" with password "secret".
std::string ExpectedIntegrity(const Stun& request) {
  // The nonce keys a MAC over the password, and that result keys a second one over 1 + 4 + 1 + 4 +
  // 5 + 4 = 19 bytes. The length is given because the literal holds zero bytes, at which it would
  // otherwise end.
  const Bytes key =
      Sha256Mac(Sha256Mac(Text("nonce"), Text("secret")), Text({"\x01TURN\0userrealm\0\0\x01\0", 19}));
  Bytes covered = Text(request.Build());
  // Cuts off the integrity attribute, 4 bytes of header and 32 of MAC, which therefore has to be
  // the last one. The header in front is left as Build wrote it.
  covered.resize(covered.size() - 4 - qcrypt::kSha256Size);
  // Fills with zeros to a multiple of 64: 100 bytes become 128, while 128 stay 128.
  covered.resize((covered.size() + 63) / 64 * 64);
  return wire::ToHex(Sha256Mac(key, covered));
}

// In this dialect the relayed address travels in kMappedAddress and the client's own in
// kOldXorMappedAddress. The lifetime is 0x3c = 60 s. The sequence number starts at 7, so the next
// request that carries one has 8.
Stun MsGrant(const Stun& request, std::vector<Stun::Attribute> more = {}) {
  more.insert(more.end(), {{kMappedAddress, PlainAddress(Relayed(50000))},
                           {kOldXorMappedAddress, XorAddress(Here(1))},
                           {kLifetime, Hex("0000003c")},
                           {kMsSequenceNumber, Hex(kConnectionId + "00000007")}});
  return request.Reply(0x0103, more);
}

// Plays the relay's end of one TCP connection. A frame is a 16-bit type, a 16-bit length and the
// content; type 0x0200 carries STUN messages and 0x0300 carries media. stream_ is usable only
// after a test has accepted the connection.
class PseudoTlsTest : public IceTest {
 protected:
  std::string Read(size_t size) {
    std::string bytes;
    // Polls without blocking, so that RunUntil can keep the agent going meanwhile. If nothing
    // comes, the expectation fails and the string stays empty.
    EXPECT_TRUE(RunUntil([&] { return !(bytes = stream_.Receive(size, test::kNoWait)).empty(); }));
    return bytes;
  }

  std::string ReadFrame(uint16_t type) {
    const std::string header = Read(4);
    wire::Reader in{wire::AsBytes(header)};
    EXPECT_EQ(in.be16(), type);
    return Read(in.be16());
  }
  Stun ReadRequest() { return Stun::Parse(ReadFrame(0x0200), Stun::kMsTurn); }

  void WriteFrame(uint16_t type, std::string_view bytes) {
    EXPECT_TRUE(stream_.Send(wire::AsText(wire::Writer{}.be16(type).be16(bytes.size()).chars(bytes).view())));
  }
  void Write(const Stun& message) { WriteFrame(0x0200, message.Build()); }

  test::TcpListener listener_{443};
  test::TcpPeer stream_;
  Side side_{{.mode = IceMode::kMsTurn,
              .server = {.tcp_address = Here(443), .username = "dXNlcg==", .password = "c2VjcmV0"}}};
};

TEST_F(PseudoTlsTest, CarriesACallThroughALyncRelay) {
  side_.Gather();
  stream_ = listener_.Accept();
  // A TLS ClientHello in one record: 5 bytes of record header and 0x2d = 45 of content make 50.
  // The 64 free hex digits are its 32 random bytes.
  EXPECT_THAT(wire::ToHex(Text(Read(50))),
              testing::MatchesRegex("160301002d010000290301.{64}00000200180100"));
  // Only the number of bytes matters to the agent here; the content is no real ServerHello.
  ASSERT_TRUE(stream_.Send(std::string(83, 'S')));
  Advance(200ms);  // the first request only opened the connection

  Stun request = ReadRequest();
  // The first request goes without integrity (0x0008). The 401 below brings the realm and nonce
  // with which it is repeated and sealed.
  EXPECT_THAT(request.Types(), ElementsAre(0x000F, 0x8008, 0x0010, 0x8006, 0x8055));
  EXPECT_EQ(request.Value(kMsMagicCookie), "72c64bc6");
  Write(request.Reply(0x0113, {{kErrorCode, Hex("00000401")},
                               {kMsRealm, Text("realm")},
                               {kMsNonce, Text("nonce")},
                               {kMsVersion, Hex("00000003")}}));
  request = ReadRequest();
  EXPECT_EQ(request.Value(kMsRealm), wire::ToHex(Text("realm")));
  EXPECT_EQ(request.Value(kMsNonce), wire::ToHex(Text("nonce")));
  EXPECT_EQ(request.Value(kMessageIntegrity), ExpectedIntegrity(request));
  Write(MsGrant(request));
  ASSERT_TRUE(RunUntil([&] { return side_.gathered.has_value(); }));
  EXPECT_EQ(side_.Candidate(2, IceCandidateType::kRelay, IceTransport::kTcp).address, Relayed(50000));

  // The peer is a passive candidate that only the relay can reach. It answers every check.
  const SockAddr peer_address = At("198.51.100.2", 5000);
  ice_info peer = IcePeerAt(0);
  for (ice_candidate& candidate : peer.candidates) {
    candidate.transport = IceTransport::kTcp;
    candidate.address = peer_address;
  }
  side_.Meet(peer);
  side_.Complete();
  uint32_t sequence = 7;
  for (int checks = 0; checks < 4; ++checks) {  // for each component one that tries and one that nominates
    if (checks == 2) {                          // the direct way has to fail first
      ASSERT_TRUE(AdvanceUntil([] { return Logged("nominated=1"); }));
    }
    // The check comes wrapped in a Send request. Its sequence number is one above the last: 8 on
    // the first pass and 11 on the fourth.
    request = ReadRequest();
    ASSERT_EQ(request.type, 0x0004);
    EXPECT_THAT(request.Types(), ElementsAre(0x000F, 0x8008, 0x8050, 0x0011, 0x0013, 0x0006, 0x0008));
    EXPECT_EQ(request.Value(kMsSequenceNumber), kConnectionId + wire::ToHex(wire::BytesOf(be32{++sequence})));
    EXPECT_EQ(request.Value(kMessageIntegrity), ExpectedIntegrity(request));
    // The value is hex, so four digits are the two bytes of length that precede a STUN message on
    // a TCP path. The answer gets the same prefix.
    const Stun check = Stun::Parse(Hex(request.Value(kData).substr(4)), Stun::kMsTurn);
    const std::string answer = check.Reply(0x0101, {{kXorMappedAddress, XorAddress(Relayed(50000))}}).Build();
    Write(request.Reply(0x0115, {{kXorPeerAddress, PlainAddress(peer_address)},
                                 {kData, wire::Writer{}.be16(answer.size()).chars(answer).ToBytes()}}));
    // Without this, the success=1 of an earlier pass would end the wait at once.
    ClearLog();
    ASSERT_TRUE(RunUntil([] { return Logged("success=1"); }));
  }
  request = ReadRequest();
  EXPECT_EQ(side_.completed, kOk);
  ASSERT_EQ(request.type, 0x0006);
  EXPECT_EQ(request.Value(kMsDestinationAddress), wire::ToHex(PlainAddress(peer_address)));
  Write(request.Reply(0x0106, {}));

  const Bytes framed_rtp = wire::Writer{}.be16(kRtp.size()).bytes(kRtp).ToBytes();
  // Two packets share one frame, each with its own length in front. The agent has to split them
  // and hand the second to component 2.
  WriteFrame(0x0300, wire::AsText(wire::Writer{}.bytes(framed_rtp).be16(kRtcp.size()).bytes(kRtcp).view()));
  ASSERT_TRUE(RunUntil([&] { return side_.media.size() == 2; }));
  EXPECT_THAT(side_.media, ElementsAre(Side::Media{1, kRtp}, Side::Media{2, kRtcp}));
  ASSERT_TRUE(side_.Send(1, kRtp));
  EXPECT_EQ(Text(ReadFrame(0x0300)), framed_rtp);

  // Just a header, announcing 0x0400 = 1024 bytes. The agent complains about the length without
  // waiting for the content.
  ASSERT_TRUE(stream_.Send({"\x03\x00\x04\x00", 4}));
  EXPECT_TRUE(RunUntil([] { return Logged("Bogus TURN framing length received: 1024"); }));
}

class AdmissionTest : public IceTest {
 protected:
  // Answers the next Allocate and returns it.
  Stun Grant(std::vector<Stun::Attribute> more = {}) {
    // value() throws when no request is waiting, so each Grant needs one that was already sent. It
    // answers one component only, hence the calls in pairs.
    const test::Datagram datagram = relay_.Receive().value();
    const Stun request = Stun::Parse(datagram.bytes, Stun::kMsTurn);
    relay_.Send(MsGrant(request, std::move(more)).Build(), datagram.port);
    return request;
  }

  UdpScript relay_{kRelayPort};
  Side side_{{.role = IceRole::kControlled,
              .mode = IceMode::kMsTurn,
              .server = {.udp_address = Here(kRelayPort)},
              .bandwidth_management = true}};
};

TEST_F(AdmissionTest, ARefusedSiteLeavesNoChecklist) {
  side_.Meet(IcePeerAt(4000));
  side_.Gather();
  // Twelve zero bytes as the remote site's answer are a refusal. One such answer decides the whole
  // gathering, although the second grant is plain.
  Grant({{kMsRemoteSiteAnswer, Bytes(12)}});
  Grant();
  EXPECT_EQ(side_.gathered, kAdmissionRefused);
}

TEST_F(AdmissionTest, BandwidthIsCheckedThenCommittedThenUpdated) {
  // The peer has to be known before Gather, because the first Allocate already names its address
  // as the remote site.
  side_.Meet(ice_info_fill_simple(Here(4000)));
  side_.Gather();
  const Stun check = Grant();
  EXPECT_EQ(check.Value(kMsAdmissionMessage), "00000000");
  // Four 32-bit amounts of 0x40 = 64 each.
  EXPECT_EQ(check.Value(kMsReservationAmount), "00000040000000400000004000000040");
  EXPECT_EQ(check.Value(kMsRemoteSite), wire::ToHex(XorAddress(Here(4000))));
  EXPECT_EQ(check.Value(kMsLocalSite), wire::ToHex(XorAddress(side_.Candidate(1).address)));
  EXPECT_EQ(check.Value(kMsLocationProfile), "02000000");
  Grant();

  ice_agent_set_location(*side_.agent, IceLocation::kInternet);
  side_.Meet(ice_info_fill_simple(Here(5000)), 1);  // through the relay, whose allocations are thus kept up
  side_.Complete(1);
  ASSERT_EQ(side_.completed, kOk);
  // Takes these two requests off the socket, so that the Grant after them meets the commit.
  for (int component = 0; component < 2; ++component) {
    EXPECT_EQ(Stun::Parse(relay_.Receive().value().bytes, Stun::kMsTurn).type,
              kMsSetActiveDestinationRequest);
  }
  const Bytes reservation(16, 0xAB);
  const Stun commit = Grant({{kMsReservationIdentifier, reservation}});
  EXPECT_EQ(commit.Value(kMsAdmissionMessage), "00000001");
  EXPECT_EQ(commit.Value(kMsLocalRelaySite), wire::ToHex(XorAddress(Relayed(50000))));

  // The loop after this drops what was sent in these 19 s. The next datagram is then the update,
  // due 20 s after the commit was granted.
  Advance(19s);
  while (relay_.Receive()) continue;
  Advance(1s);
  const Stun update = Grant();
  EXPECT_EQ(update.Value(kMsAdmissionMessage), "00000002");
  EXPECT_EQ(update.Value(kMsReservationIdentifier), wire::ToHex(reservation));
}

}  // namespace
}  // namespace ice_test
