// The STUN agent by itself: published messages, transactions, challenges and the Lync dialect.
#include "lib/qice/stun/message.h"
#include "lib/qice/stun/stun_agent.h"
#include "lib/wire/writer.h"
#include "tests/lib/qice/fixture.h"

namespace ice_test {
namespace {

using namespace stun;

// RFC 5769.
constexpr std::string_view kPassword = "VOgYmcXo6WrTqBz/QlBxDz";
// USERNAME has length 9 and is filled to 12 with spaces, not zeros, so the integrity must be
// computed over the fill as received.
constexpr std::string_view kSampleRequest =
    "00010058 2112a442 b7e7a701 bc34d686 fa87dfae 80220010 5354554e 20746573 7420636c 69656e74 00240004 "
    "6e0001ff "
    "80290008 932ff9b1 51263b36 00060009 6576746a 3a683676 59202020 00080014 9aeaa70c bfd8cb56 781ef2b5 "
    "b2d3f249 "
    "c1b571a2 80280004 e57a3bcf";
constexpr std::string_view kIpv4Response =
    "0101003c 2112a442 b7e7a701 bc34d686 fa87dfae 8022000b 74657374 20766563 746f7220 00200008 0001a147 "
    "e112a643 "
    "00080014 2b91f599 fd9e90c3 8c7489f9 2af9ba53 f06be7d7 80280004 c07d4c96";
constexpr std::string_view kIpv6Response =
    "01010048 2112a442 b7e7a701 bc34d686 fa87dfae 8022000b 74657374 20766563 746f7220 00200014 0002a147 "
    "0113a9fa "
    "a5d3f179 bc25f4b5 bed2b9d9 00080014 a382954e 4be67bf1 1784c97c 8292c275 bfe3ed41 80280004 c8fb0b4c";

// Drives the agent without sockets or a server. What it sends is collected in sent_, and tests
// feed answers in through Receive. The members the callbacks write to stand before agent_, so they
// are still there while it is destroyed.
class StunTest : public IceTest {
 protected:
  // The agent works on server_ itself: an answer that names an alternate server changes this
  // member, and Receive(message) then uses the new address as the source.
  StunTest() { stun_agent_set_server(*agent_, server_, "user", "secret"); }

  bool Receive(ByteView bytes, const SockAddr& source) {
    PacketPtr pkt = packet_new(bytes.size());  // no larger, so that the sanitizer sees any read beyond it
    packet_set_data_len(*pkt, wire::CopyBytes(bytes, packet_buffer(*pkt)));
    return stun_agent_recv(*agent_, std::move(pkt), source, nullptr);
  }
  bool Receive(const Stun& message) { return Receive(wire::AsBytes(message.Build()), server_); }

  // Copies the packet fragment by fragment, up to the first empty one, since it is only lent for
  // the call. Returning true reports it as sent.
  bool Record(const packet& pkt) {
    Bytes& bytes = sent_.emplace_back();
    for (uint32_t i = 0; !packet_fragment(pkt, i).empty(); ++i) {
      bytes.insert(bytes.end(), packet_fragment(pkt, i).begin(), packet_fragment(pkt, i).end());
    }
    return true;
  }

  // Needs at least one recorded message; on an empty sent_ the call to back() would be undefined.
  Stun Last(Stun::Dialect dialect = Stun::kStandard) const { return Stun::Parse(sent_.back(), dialect); }

  // Answers the latest request with error 401. The type becomes that of its error answer, 0x0008
  // giving 0x0118 for instance. The realm is sent in quotes, which the agent has to strip before
  // it uses it.
  void Challenge(const Bytes& nonce, std::vector<Stun::Attribute> more = {}) {
    more.insert(more.end(), {{kErrorCode, Hex("00000401")}, {kNonce, nonce}, {kRealm, Text("\"realm\"")}});
    Receive(Last().Reply(Last().type | kErrorBits, more));
  }

  SockAddr server_ = At("192.0.2.10", 3478);
  std::vector<Bytes> sent_;
  std::vector<std::string> checked_by_;
  int unwrapped_ = 0;
  AgentPtr agent_ = stun_agent_new(
      nullptr, {.send = [this](void*, const packet& pkt, const SockAddr&) { return Record(pkt); },
                .data =
                    [this](void* key, PacketPtr pkt, const SockAddr& peer) {
                      ++unwrapped_;
                      // Feeds the content back into the agent, with the key it came with. A Data
                      // indication inside another is thus unwrapped by recursion, which the
                      // nesting limit has to stop.
                      stun_agent_recv(*agent_, std::move(pkt), peer, key);
                    },
                .bind_request =
                    [this](void*, const IncomingCheck& check) {
                      checked_by_.emplace_back(check.username.value_or(""));
                      // Accepts every check that gets this far, so whether an answer is sent
                      // depends on what the agent verified before.
                      return true;
                    },
                .password = [](void*, std::string_view, IceMode) { return kPassword; }});
};

TEST_F(StunTest, AnswersThePublishedRequestButNoneWithAFlippedBit) {
  const Bytes request = Hex(kSampleRequest);
  for (size_t bit = 0; bit < request.size() * 8; ++bit) {
    Bytes flipped = request;
    // Flips one bit per pass: bit 13 is mask 0x20 in byte 1. With 20 bytes of header and 0x58 = 88
    // of content there are 864 passes.
    flipped[bit / 8] ^= 1 << bit % 8;
    Receive(flipped, server_);
    ASSERT_TRUE(sent_.empty()) << bit;
  }
  // The untouched request has to be answered, or the silence above would prove nothing.
  ASSERT_TRUE(Receive(request, At("192.0.2.1", 32853)));
  EXPECT_THAT(checked_by_, ElementsAre("evtj:h6vY"));
  EXPECT_EQ(Last().type, 0x0101);
  EXPECT_EQ(Last().key, Stun::Parse(request).key);
  EXPECT_THAT(Last().Types(), ElementsAre(0x0020, 0x0006, 0x0008, 0x8028));
  EXPECT_EQ(Last().Value(kXorMappedAddress), "0001a147e112a643");
}

TEST_F(StunTest, ReadsThePublishedResponses) {
  for (const auto& [hex, address] : {std::pair{kIpv4Response, "192.0.2.1:32853"},
                                     {kIpv6Response, "[2001:db8:1234:5678:11:2233:4455:6677]:32853"}}) {
    const Bytes bytes = Hex(hex);
    // Only a view, so bytes has to stay in place while it is read.
    const MessageView message{bytes};
    auto hmac = qcrypt_hmac_new(qcrypt::DigestType::kSha1, wire::AsBytes(kPassword));
    EXPECT_TRUE(stun_message_verify_integrity(message, hmac, qcrypt::kSha1Size));
    // An IPv6 address is masked with the cookie and the transaction ID, so the lookup needs the
    // header and not just the attribute.
    EXPECT_EQ(
        q_sockaddr_to_str(stun_message_find_address(message, kXorMappedAddress, Encoding::kXor).value()),
        address);
  }
}

TEST_F(StunTest, IgnoresARequestThatIsWellSealedButWrong) {
  // Builds a request whose fingerprint is right in every case, so a refusal must come from
  // something else. An empty password leaves the integrity out. The fingerprint is added last
  // because it covers the integrity too.
  const auto request = [](std::string_view password, size_t use_candidate_length) {
    stun_message message = stun_message_new(IceMode::kStandard, kBindingRequest);
    stun_message_add_attribute(message, kUseCandidate, Bytes(use_candidate_length));
    auto hmac = qcrypt_hmac_new(qcrypt::DigestType::kSha1, wire::AsBytes(password));
    if (!password.empty()) stun_message_add_integrity(message, hmac, qcrypt::kSha1Size, true);
    auto crc = qcrypt_digest_new(qcrypt::DigestType::kCrc32);
    stun_message_add_fingerprint(message, crc);
    return message.head;
  };
  // One request has no integrity, one is sealed with another password, and one has four bytes in
  // USE-CANDIDATE, which should be empty. The good one that follows differs in none of these and
  // is answered.
  for (const Bytes& wrong : {request("", 0), request("guess", 0), request(kPassword, 4)})
    Receive(wrong, server_);
  EXPECT_TRUE(sent_.empty());
  Receive(request(kPassword, 0), server_);
  EXPECT_EQ(sent_.size(), 1u);
}

TEST_F(StunTest, ABindingAnswerCountsOnlyFromWhereTheRequestWentAndUntilItIsCancelled) {
  std::vector<bool> results;
  const auto ask = [&] {
    return stun_agent_bind_request_simple(
        *agent_, nullptr,
        [&](const auto& mapped, bool refused) {
          EXPECT_FALSE(refused) << "no error was answered";
          results.push_back(mapped.has_value());
        },
        server_);
  };
  // Replies to the latest request with its own key, so the source address is the only thing that
  // can be wrong.
  const auto answer = [&](const SockAddr& source) {
    Receive(wire::AsBytes(Last().Reply(0x0101, {{kOldXorMappedAddress, XorAddress(Here(1))}}).Build()),
            source);
  };
  // The first request is answered from another port and ends at once without an address. The
  // second gets its address. The third was cancelled, so its callback stays silent. That leaves
  // false, true.
  ask();
  answer(server_.WithPort(1));
  ask();
  answer(server_);
  stun_agent_cancel_transaction(*agent_, ask());
  answer(server_);
  EXPECT_THAT(results, ElementsAre(false, true));

  // 64 requests can be pending together, and the next one gets ID 0, meaning it was not started.
  // All 64 fit only because the three above have given up their places.
  for (int i = 0; i < 64; ++i) ASSERT_NE(ask(), 0u);
  EXPECT_EQ(ask(), 0u);
}

TEST_F(StunTest, OfUnansweredRequestsOnlyThoseThatOthersWaitForCallBack) {
  std::vector<std::string> failed;
  const SockAddr peers[] = {Here(1)};
  // The refresh runs out like the other two, but its callback is not called, so "refresh" is
  // missing from the list.
  stun_agent_refresh(
      *agent_, nullptr, [&](bool, uint32_t) { failed.push_back("refresh"); }, std::nullopt);
  stun_agent_create_permission(
      *agent_, nullptr, [&](bool) { failed.push_back("permission"); }, peers);
  stun_agent_allocate_request(*agent_, nullptr, [&](const auto&) { failed.push_back("allocate"); }, {});
  // Has the key of the Allocate but the type of a Binding answer. It has to be ignored, or
  // "allocate" would fail early and not be repeated.
  Receive(Last().Reply(0x0101, {}));  // no answer to an Allocate
  Advance(3s);
  EXPECT_THAT(failed, ElementsAre("permission", "allocate"));
  // Three requests, each sent four times within the 3 s.
  EXPECT_EQ(sent_.size(), 12u);
}

TEST_F(StunTest, RepeatsAChallengedRequestOnceHoweverLargeItGrows) {
  const SockAddr peer = At("2001:db8::1", 4000);
  std::optional<bool> success;
  // Thirty IPv6 peers take 24 bytes each. With the header and a nonce of 763 bytes, filled to 764,
  // the retry reaches 20 + 720 + 768 = 1508 bytes before user name, realm and integrity.
  stun_agent_create_permission(
      *agent_, nullptr, [&](bool result) { success = result; }, std::vector(30, peer));
  const Bytes nonce(763, 'n');
  Challenge(nonce, {{kAlternateServer, PlainAddress(Here(3479))}});

  ASSERT_EQ(sent_.size(), 2u);
  EXPECT_EQ(server_, Here(3479));
  EXPECT_EQ(Last().Value(kNonce), wire::ToHex(nonce));
  EXPECT_EQ(Last().Value(kRealm), wire::ToHex(Text("realm")));
  // Looks into the last element of sent_, so it must not be used once another message has been
  // recorded.
  const MessageView retry{sent_.back()};
  EXPECT_EQ(stun_message_find_address(retry, kXorPeerAddress, Encoding::kXor), peer);
  // The key is the MD5 of "user:realm:secret".
  auto hmac = qcrypt_hmac_new(qcrypt::DigestType::kSha1, Hex("fb6cb9e166c6c764ff2bdea12175a8aa"));
  EXPECT_TRUE(stun_message_verify_integrity(retry, hmac, qcrypt::kSha1Size));

  // A second challenge to the same request ends it: nothing more is sent and the callback gets
  // false. As success is optional, the comparison would also fail if the callback had never run.
  Challenge(nonce);
  EXPECT_EQ(sent_.size(), 2u);
  EXPECT_EQ(success, false);
}

TEST_F(StunTest, GivesUpAtAChallengeWhenItHasNoAccount) {
  stun_agent_set_server(*agent_, server_, "", "");
  bool failed = false;
  stun_agent_allocate_request(*agent_, nullptr, [&](const auto& allocation) { failed = !allocation; }, {});
  // The callback has to run inside this call, as the clock is not moved afterwards.
  Challenge(Text("nonce"));
  EXPECT_TRUE(failed);
}

TEST_F(StunTest, UnwrapsDataIndicationsNoDeeperThanTwice) {
  Stun message{kBindingIndication};
  for (int depth = 0; depth < 3; ++depth) {
    // Built from the inside out: each pass wraps the message of the pass before, which is read in
    // full before it is replaced. Of the three layers two are unwrapped, and the third is where
    // the agent stops.
    message = {kDataIndication,
               message.key,
               {{kXorPeerAddress, XorAddress(Here(1))}, {kData, Text(message.Build())}}};
  }
  Receive(message);
  EXPECT_EQ(unwrapped_, 2);
  EXPECT_TRUE(Logged("Max STUN packet nesting exceeded"));
}

TEST_F(StunTest, TakesAnAnswerCutShortAtAnyByte) {
  SetLogLevel(0);
  // An Allocate's success answer, its error answer and a Data indication. The first two end the
  // request, while the last is no answer to it.
  for (const uint16_t type : {0x0103, 0x0113, 0x0017}) {
    const std::vector<Stun::Attribute> attributes = {{kErrorCode, Hex("00000401 55")},
                                                     {kXorPeerAddress, XorAddress(Here(1))},
                                                     {kData, Text("data")},
                                                     {kRealm, Text("\"")},
                                                     {kNonce, Text("nonce")},
                                                     {kXorMappedAddress, XorAddress(Here(1))}};
    for (size_t size = 20; size < 80; ++size) {
      bool called = false;
      const auto id =
          stun_agent_allocate_request(*agent_, nullptr, [&](const auto& result) { called = !result; }, {});
      Bytes cut = Text(Last().Reply(type, attributes).Build().substr(0, size));
      // Corrects the length to the cut size, so that the message is damaged only inside its
      // attributes. A size of 50 gives 30. The largest value is 59, so the low byte is enough.
      cut[3] = size - 20;
      EXPECT_TRUE(Receive(cut, server_));
      EXPECT_EQ(called, type != 0x0017) << size;
      // After a Data indication the request is still waiting, so it is ended here before the next
      // pass starts another.
      stun_agent_cancel_transaction(*agent_, id);
      Advance(1s);
    }
  }
}

// Each packet is exactly as long as the message, so the sanitizer stops any read beyond it.
TEST_F(StunTest, ReadsNothingBeyondAMessageHoweverItIsDamaged) {
  SetLogLevel(0);
  const SockAddr peers[] = {Here(1)};
  // Keyed by request type, so that for each answer a matching request can be started first.
  // Without a pending one the agent would have nothing to match the answer to.
  const std::map<uint16_t, std::function<TransactionId()>> requests = {
      {kAllocateRequest, [&] { return stun_agent_allocate_request(*agent_, nullptr, nullptr, {}); }},
      {kRefreshRequest, [&] { return stun_agent_refresh(*agent_, nullptr, nullptr, std::nullopt); }},
      {kMsSetActiveDestinationRequest,
       [&] { return stun_agent_set_active_destination(*agent_, Here(1), nullptr, nullptr); }},
      {kCreatePermissionRequest,
       [&] { return stun_agent_create_permission(*agent_, nullptr, nullptr, peers); }},
      {kChannelBindRequest,
       [&] { return stun_agent_channel_bind(*agent_, nullptr, nullptr, 0x4001, Here(1)); }},
      {kBindingRequest, [&] { return stun_agent_bind_request_simple(*agent_, nullptr, nullptr, server_); }},
  };
  // Whatever any answer, indication or check is searched for.
  const std::vector<Stun::Attribute> attributes = {{kErrorCode, Hex("00000401 55555555")},
                                                   {kXorPeerAddress, XorAddress(Here(1))},
                                                   {kData, Text("data")},
                                                   {kRealm, Text("\"realm\"")},
                                                   {kNonce, Text("nonce")},
                                                   {kMappedAddress, PlainAddress(Here(2))},
                                                   {kXorMappedAddress, XorAddress(Here(1))},
                                                   {kOldXorMappedAddress, XorAddress(Here(1))},
                                                   {kXorRelayedAddress, XorAddress(Here(3))},
                                                   {kLifetime, Hex("00000258")},
                                                   {kMsVersion, Hex("00000003")},
                                                   {kMsSequenceNumber, Bytes(24, 7)},
                                                   {kMsReservationIdentifier, Bytes(16, 7)},
                                                   {kMsLocalSiteAnswer, Bytes(12, 0x80)},
                                                   {kMsAlternateRelayedAddress, PlainAddress(Here(4))},
                                                   {kAlternateServer, PlainAddress(server_)},
                                                   {kMsAlternateServer, PlainAddress(server_)},
                                                   {kUsername, Text("evtj:h6vY")},
                                                   {kPriority, Hex("6e0001ff")},
                                                   {kUseCandidate, {}},
                                                   {kIceControlled, Bytes(8, 1)},
                                                   {kMsCandidateIdentifier, Text("1")},
                                                   {kMsImplementationVersion, Hex("00000002")},
                                                   {kMessageIntegrity, Bytes(20, 1)},
                                                   {kFingerprint, Hex("01020304")}};
  for (const IceMode mode : {IceMode::kStandard, IceMode::kMsTurn}) {
    stun_agent_set_compat_mode(*agent_, mode);
    for (const uint16_t type : {0x0001, 0x0017, 0x0115, 0x0101, 0x0111, 0x0103, 0x0113, 0x0104, 0x0114,
                                0x0106, 0x0108, 0x0118, 0x0109}) {
      // Reduces an answer to the type of its request: 0x0113 becomes 0x0003, an Allocate. For
      // 0x0017 the result is 0x0007, which has no entry, so no request is started and the key
      // stays empty.
      const auto request = requests.find(type & ~kErrorBits);
      // Each attribute comes last in turn, cut short at each of its bytes.
      for (size_t last = 0; last < attributes.size(); ++last) {
        for (size_t length = 0; length <= attributes[last].second.size(); ++length) {
          Stun message{type, {}, attributes, mode == IceMode::kMsTurn ? Stun::kMsTurn : Stun::kStandard};
          // Moves one attribute to the end and shortens it there, where any read past its value
          // also leaves the packet. The length runs up to the full size, so a lifetime of 4 bytes
          // gives five messages, the last one whole.
          message.attributes.erase(message.attributes.begin() + last);
          message.attributes.emplace_back(attributes[last].first, attributes[last].second);
          message.attributes.back().second.resize(length);
          const TransactionId id = request != requests.end() ? request->second() : 0;
          // Takes over all of the sent header after type and length. With any other key the answer
          // would be dropped before its attributes are looked at.
          if (id) message.key.assign(sent_.back().begin() + 4, sent_.back().begin() + sizeof(Header));
          Receive(message);
          stun_agent_cancel_transaction(*agent_, id);
          Advance(200ms);
        }
      }
    }
  }
  // Sent whole, the same attributes make a grant, so the list itself is well formed and the loop
  // differs from it only by its cuts and order.
  bool granted = false;
  stun_agent_set_compat_mode(*agent_, IceMode::kStandard);
  stun_agent_allocate_request(*agent_, nullptr,
                              [&](const auto& allocation) { granted = allocation.has_value(); }, {});
  Receive(Last().Reply(0x0103, attributes));
  EXPECT_TRUE(granted);
}

// A standard peer reads the USERNAME by its length and skips the fill; Lync wants the fill counted.
TEST_F(StunTest, FillsATextOutsideItsLengthExceptForLync) {
  struct Case {
    IceMode mode;
    std::string username;
    std::string_view attribute;  // header, text and fill
  };
  const Case cases[] = {
      {IceMode::kStandard, "abcd:wxyz", "00060009 61626364 3a777879 7a000000"},
      {IceMode::kStandard, "abcd:wxy", "00060008 61626364 3a777879"},
      {IceMode::kMsTurn, "abcd:wxyz", "0006000c 61626364 3a777879 7a000000"},
  };
  for (const Case& c : cases) {
    stun_agent_set_compat_mode(*agent_, c.mode);
    stun_agent_bind_request_full(
        *agent_, nullptr, nullptr,
        {.rto = 0ms, .username = c.username, .password = std::string{kPassword}, .priority = 1});
    const Bytes expected = Hex(c.attribute);
    const Bytes& sent = sent_.back();
    // Stops here if the message is too short, since the iterators below would otherwise run past
    // its end.
    ASSERT_GE(sent.size(), 20 + expected.size());
    EXPECT_EQ(Bytes(sent.begin() + 20, sent.begin() + 20 + expected.size()), expected) << c.username;
    if (c.mode == IceMode::kStandard) {
      // PRIORITY comes after the user name, so it is found only if the fill leads to the right
      // place.
      EXPECT_EQ(Stun::Parse(sent).Value(kPriority), "00000001") << c.username;
    }
  }
}

TEST_F(StunTest, AnErrorAnswerEndsACheckAtOnce) {
  std::vector<std::pair<std::optional<SockAddr>, bool>> results;
  stun_agent_set_compat_mode(*agent_, IceMode::kStandard);
  for (const std::string_view code : {"00000400", "00000487"}) {
    // Starts empty for each code, so the single result belongs to this request. It comes during
    // Receive, without any time passing. The flag is true here, unlike for an answer from a wrong
    // address, where it is false.
    results.clear();
    stun_agent_bind_request_full(
        *agent_, nullptr, [&](const auto& mapped, bool refused) { results.emplace_back(mapped, refused); },
        {.destination = server_, .rto = 100ms, .username = "a:b", .password = std::string{kPassword}});
    Receive(Last().Reply(kBindingRequest | kErrorBits, {{kErrorCode, Hex(code)}}));
    ASSERT_EQ(results.size(), 1u) << code;
    EXPECT_FALSE(results[0].first.has_value()) << code;
    EXPECT_TRUE(results[0].second) << code << " is a refusal";
  }
}

TEST_F(StunTest, AnOldLyncPeerGetsItsOwnFingerprintAndNoVersion) {
  stun_agent_set_compat_mode(*agent_, IceMode::kMsTurn);
  // Checks the fingerprint of the last sent message with the ordinary CRC-32; false means that
  // Lync's own variant was used.
  const auto uses_standard_crc = [&] {
    auto crc = qcrypt_digest_new(qcrypt::DigestType::kCrc32);
    return stun_message_verify_fingerprint({sent_.back(), IceMode::kMsTurn}, crc);
  };
  // The two CRCs differ only for a message that meets the odd table entry, so it is made long.
  const auto check = [&](uint32_t peer_version) {
    stun_agent_bind_request_full(*agent_, nullptr, nullptr,
                                 {.rto = 0ms,
                                  .username = std::string(16000, 'u'),
                                  .password = std::string{kPassword},
                                  .peer_version = peer_version});
    return sent_.back();
  };
  // With the workaround off, a peer of unknown version gets the version attribute and the old CRC
  // together. Once it is on, version 2 brings the ordinary CRC, and version 0 brings the old CRC
  // without the attribute.
  const Bytes versioned_with_old_crc = check(0);
  EXPECT_EQ(Last(Stun::kMsTurn).Value(kMsImplementationVersion), "00000002");
  EXPECT_FALSE(uses_standard_crc());

  stun_agent_set_brevant_ice_bug_workaround(*agent_, true);
  check(2);
  EXPECT_EQ(Last(Stun::kMsTurn).Value(kMsImplementationVersion), "00000002");
  EXPECT_TRUE(uses_standard_crc());
  const Bytes old_style = check(0);
  // Value gives "none" for an attribute that is absent.
  EXPECT_EQ(Last(Stun::kMsTurn).Value(kMsImplementationVersion), "none");

  // Removes the agent's own checks, so that what follows counts only answers. A version together
  // with the old CRC is now a contradiction and gets none. Without the version the check is
  // answered in the same old style.
  sent_.clear();
  Receive(versioned_with_old_crc, server_);
  EXPECT_TRUE(sent_.empty());
  Receive(old_style, server_);
  ASSERT_EQ(sent_.size(), 1u);
  EXPECT_EQ(Last(Stun::kMsTurn).Value(kMsImplementationVersion), "none");
  EXPECT_FALSE(uses_standard_crc());
}

}  // namespace
}  // namespace ice_test
