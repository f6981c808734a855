// Channels and sessions from allocation to release.
#include <cmath>
#include <deque>
#include <thread>

#include "lib/qsuota/link_format.h"
#include "tests/lib/qmedia/engine_fixture.h"
#include "tests/lib/qmedia/packets.h"

namespace test {
namespace {

using Channels = Engine;
using testing::ElementsAre;
using enum qmedia_status::Kind;

// Matches a status that concerns the switch as a whole, with channel and session at 0.
auto Is(qmedia_status::Kind kind, float value = 0) { return testing::FieldsAre(kind, 0, 0, value); }

TEST_F(Channels, AreHandedOutByDirectionAndTheHostIsKeptInformed) {
  EXPECT_EQ(qmedia_alloc_channel({.direction = 2}), 31);
  // One of 32 channels is a load of 1/32 or 0.03125.
  EXPECT_THAT(TakeStatuses(), ElementsAre(Is(kAllFree), Is(kSwitchLoad, 0.03125), Is(kFirstTaken)));
  EXPECT_EQ(qmedia_alloc_channel({.direction = 1}), 0);
  for (int n = 0; n < 30; ++n) {
    TakeStatuses();
    // Without a direction the upper half goes first: 31 and 0 are taken, so the rounds give 16 to
    // 30 and then, from n = 15 on, 1 to 15. The statuses are emptied before each, so only those of
    // the last are left for the check below.
    EXPECT_EQ(qmedia_alloc_channel({.direction = 0}), n < 15 ? 16 + n : n - 14);
  }
  EXPECT_EQ(qmedia_alloc_channel({}), -1);
  qmedia_free_channel(0);
  // The refused request leaves no status of its own. The first two come from taking the last
  // channel, the other two from giving one back, which makes the load 31/32.
  EXPECT_THAT(TakeStatuses(),
              ElementsAre(Is(kSwitchLoad, 1), Is(kAllTaken), Is(kSwitchLoad, 0.96875), Is(kOneFree)));
  for (uint32_t channel = 1; channel < 32; ++channel) {
    TakeStatuses();
    qmedia_free_channel(channel);
  }
  EXPECT_THAT(TakeStatuses(), ElementsAre(Is(kSwitchLoad, 0), Is(kAllFree)));
}

TEST_F(Channels, RequestsForWhatIsNotInUseAreRefused) {
  const Call call;
  // Channel 1 exists but is not taken, 32 is the first number past the end, and session 4 is the
  // first past the end on a channel that is in use.
  for (const auto& [channel, session] : {std::pair{1U, 0U}, {32U, 0U}, {UINT32_MAX, 0U}, {0U, 4U}}) {
    EXPECT_EQ(qmedia_session_new(channel, session, {}, nullptr), -1);
    EXPECT_EQ(qmedia_session_update_peer(channel, session, 0, {}), -1);
    qmedia_session_config(channel, session, Talk());
    qmedia_session_complete(channel, session, 0, {}, {}, [](auto...) { ADD_FAILURE(); });
    EXPECT_EQ(qmedia_session_free(channel, session).outgoing.rate, 0U);
  }
  qmedia_free_channel(32);
  qmedia_send_dtmf(32, '1', 100ms);
  qmedia_qsuota_config(32, {}, nullptr);
  EXPECT_EQ(qmedia_session_new(0, 0, {}, nullptr), -1);
  EXPECT_EQ(qmedia_session_update_peer(0, 0, 32, {}), -1);
  EXPECT_TRUE(Logged("Received session new for invalid SessionId=4 ResourceId=0"));
  EXPECT_TRUE(Logged("Received session new for already used SessionId=0 ResourceId=0"));
  EXPECT_TRUE(Logged("Received resource config for unused ResourceId=32"));
  EXPECT_FALSE(call.dsp().started);
}

// A state handed over from another media resource: the playout estimate moves the receive offset by its
// whole part, modulo 2^32, and one that is not finite leaves the offset as it was given.
TEST_F(Channels, ATransferredStateMovesTheReceiveOffsetByTheWholeEstimate) {
  const Call call;
  constexpr double kInfinity = std::numeric_limits<double>::infinity();
  // Traced: -1234.5 is cut toward zero to -1234 and gives 0; -1.5 becomes -1 and wraps below 0 to
  // UINT32_MAX; 2 on top of UINT32_MAX gives 1; and 2^40 + 3 leaves 3 modulo 2^32, so 1234 becomes
  // 1237.
  const struct {
    uint32_t offset;
    double estimate;
    uint32_t expected;
  } kCases[] = {
      {1234, 0, 1234},         {1234, 10.9, 1244},       {1234, -1234.5, 0},
      {0, -1.5, UINT32_MAX},   {UINT32_MAX, 2.5, 1},     {1234, 0x1p40 + 3, 1237},
      {1234, kInfinity, 1234}, {1234, -kInfinity, 1234}, {1234, std::nan(""), 1234},
  };
  for (const auto& each : kCases) {
    qmedia_session_set_state(call.channel, call.session,
                             {.receive_offset = each.offset, .estimate = each.estimate});
    const auto state = qmedia_session_get_state(call.channel, call.session);
    ASSERT_TRUE(state);
    EXPECT_EQ(state->receive_offset, each.expected) << each.offset << " + " << each.estimate;
    // The estimate is used up by the move, fraction included, and a value that is not finite is
    // cleared too.
    EXPECT_EQ(state->estimate, 0);
  }
}

TEST_F(Channels, ReleaseCancelsAGatheringThatIsUnderWay) {
  // It takes the requests and never answers, so the gathering cannot finish by itself before the
  // channel is released.
  const UdpPeer silent_server{3478};
  const int channel = qmedia_alloc_channel({.stun = {q_sockaddr_from_str(kServerAddress)->WithPort(3478)}});
  std::vector<bool> calls;
  qmedia_session_new(channel, 1, {.peer = {{.enable = true}}},
                     [&](auto, auto, auto, auto, bool cancelled) { calls.push_back(cancelled); });
  Advance(1s);
  EXPECT_THAT(calls, ElementsAre());
  qmedia_free_channel(channel);
  // A minute on, no timer of the gathering may have called back a second time: one call, marked as
  // cancelled, is all there is.
  Advance(1min);
  EXPECT_THAT(calls, ElementsAre(true));
}

TEST_F(Channels, All32CarryTheirOwnToneWithoutAllocatingAndAgainAfterARestart) {
  for (int life = 0; life < 2; ++life) {
    // A deque builds each Call in place and never moves it when more are added.
    std::deque<Call> calls;
    std::vector<Bytes> tones;
    for (int n = 0; n < 32; ++n) {
      calls.emplace_back().Configure(Talk());
      // The tones lie 100 Hz apart between channels and 50 Hz between directions, up to 3450 Hz
      // and so below half the sampling rate, and a mix-up of either kind would show. They are laid
      // out by n but looked up by channel below, so the calls must get channels 0 to 31 in order.
      calls[n].dsp().says = Encode(QMEDIA_CODEC_PCMU, Sine(350 + 100 * n, 4800));
      tones.push_back(Encode(QMEDIA_CODEC_PCMU, Sine(300 + 100 * n, 4800)));
    }
    size_t allocations = 0;
    for (int packet = 0; packet < 30; ++packet) {
      if (packet == 5) allocations = MediaThreadAllocations();  // the packet pool has filled by now
      for (Call& call : calls)
        call.Send(RtpPacket(packet, 0, ByteView{tones[call.channel]}.subspan(160 * packet, 160)));
      Tick(2);
    }
    EXPECT_EQ(MediaThreadAllocations(), allocations);

    for (Call& call : calls) {
      const Samples heard = Decode(QMEDIA_CODEC_PCMU, ByteView{call.dsp().hears}.last(4000));
      EXPECT_GT(ToneShare(heard, 300 + 100 * call.channel), 0.99);
      EXPECT_GT(ToneShare(Decode(QMEDIA_CODEC_PCMU, Payloads(call.Received())), 350 + 100 * call.channel),
                0.99);
    }
    qmedia_stop();
    EXPECT_FALSE(Dsp(31).started);
    // The count outlives the stop: 32 * 30 = 960 packets after the first life and 1920 after the
    // second.
    EXPECT_EQ(qmedia_get_statistics().packets_received, (life + 1U) * 32 * 30);
    // The calls of this round are destroyed only after this, when the engine is already running
    // again.
    Init();
  }
}

TEST_F(Channels, ComeAndGoWhileFramesAndPacketsKeepArriving) {
  std::atomic<uint16_t> port = 1;
  // Declared after the port, so that the thread is stopped and joined before the port it reads
  // goes away.
  const std::jthread world{[&](const std::stop_token& stop) {
    UdpPeer peer;
    for (int n = 0; !stop.stop_requested(); ++n) {
      // The type changes between 0 and 8 every five packets, so codec changes also fall into the
      // channel's setup and release.
      peer.Send(wire::AsText(AudioPacket(n, n / 5 % 2 * 8)), port, kServerAddress);
      Tick(2);
    }
  }};
  for (int round = 0; round < 50; ++round) {
    const Call call;
    port = call.engine_port;
    call.Configure(Talk());
    qmedia_send_dtmf(call.channel, '1', 60ms);
    ASSERT_TRUE(WaitUntil([&] { return qmedia_session_get_rtp_stats(0, 0)->received_packets > 5; }));
    call.Configure(Talk(QMEDIA_CODEC_G726_32));
    Advance(10s);
    WriteFile("/tmp/pp.bin", "abc");
    qmedia_qsuota_config(call.channel, {"http://server/pp.bin", 1, 2}, nullptr);
    Advance(2s);
    qmedia_free_channel(call.channel);
  }
  // Each of the 50 rounds waited for more than 5 packets.
  EXPECT_GT(qmedia_get_statistics().packets_received, 250U);
}

TEST_F(Channels, TwoOfThemFindEachOtherWithIceAndTalkSrtp) {
  std::array<ice_info, 2> local;
  std::atomic<int> completed = 0;
  for (const uint32_t side : {0, 1}) {
    ASSERT_EQ(qmedia_alloc_channel({.direction = 1}), side);
    // Side 0 starts without its peer's details. Side 1 is given what side 0 gathered, so the first
    // callback must have filled local[0] by then; side 0 gets side 1's details afterwards through
    // the update.
    const ice_info remote = side == 0 ? ice_info{.enable = true} : local[0];
    qmedia_session_new(side, 0, {.peer = {remote}},
                       [&](auto, auto, const ice_info& info, auto...) { local[side] = info; });
  }
  ASSERT_EQ(qmedia_session_update_peer(0, 0, 0, {local[1]}), 0);
  for (const uint32_t side : {0, 1}) {
    qmedia_session_complete(side, 0, 0, {}, {}, [&](auto, auto, IceResult status, auto...) {
      completed += status == IceResult::kOk;
    });
  }
  ASSERT_TRUE(RunUntil([&] {
    // The checks of both sides run on the test's clock, so each look at the result has to move it
    // on.
    Advance(5ms);
    return completed == 2;
  }));

  const std::array<qmedia_srtp_key, 2> keys{{{{1, 2, 3}, {1}}, {{4, 5, 6}, {2, 2}}}};
  for (const uint32_t side : {0, 1}) {
    qmedia_media_config config = Talk();
    // The keys are crossed: what one side sends with, the other receives with.
    config.srtp = {.send = keys[side], .receive = keys[1 - side]};
    qmedia_session_config(side, 0, config);
    Dsp(side).says = Bytes(8000, 0x11 + side);
  }
  Tick(20);
  for (const uint32_t side : {0, 1}) {
    // Side 0 says 0x11 and side 1 says 0x12, so each must hear the other's value. 20 ticks bring
    // 1600 bytes, and half of them may go by before the audio is through.
    EXPECT_GE(std::ranges::count(Dsp(side).hears, 0x12 - side), 800);
    EXPECT_TRUE(qmedia_session_get_rtp_stats(side, 0)->srtp);
  }
}

TEST_F(Channels, FirmwareGoesThroughAChannelThatWasTalking) {
  Call call;
  call.Configure(Talk());
  Tick();
  const Program web_server = ServeFiles();
  WriteFile("/tmp/www/pp.bin", "abc");
  std::vector<SuotaState> states;
  qmedia_qsuota_config(call.channel, {"http://127.0.0.1/pp.bin", 100, 4},
                       [&](const SuotaStatus& status) { states.push_back(status.state); });
  ASSERT_TRUE(RunUntil([&] { return !states.empty(); }));
  EXPECT_EQ(call.dsp().started, 100 << 8 | 2);

  Tick();
  // The file's abc shows up as 616263.
  EXPECT_THAT(wire::ToHex(ByteView{call.dsp().hears}.last(40)),
              testing::StartsWith("5555999907000100000061626333"));
  // The test answers in place of the device; the update counts as done only after this
  // acknowledgement.
  suota::AppendPacket(call.dsp().says, 1, wire::BytesOf(suota::ReplyType::kAck));
  Tick();
  Settle();
  EXPECT_THAT(states, ElementsAre(SuotaState::kDownloadOk, SuotaState::kUpdateOk));
}

TEST_F(Channels, DownloadDoesNotOutliveItsChannel) {
  const Program web_server = ServeFiles();
  WriteFile("/tmp/www/pp.bin", "abc");
  const SuotaRequest request{"http://127.0.0.1/pp.bin", 100, 4};
  qmedia_qsuota_config(qmedia_alloc_channel({.direction = 1}), request, [](auto) { ADD_FAILURE(); });
  qmedia_free_channel(0);
  // The same channel is taken again at once, so a download left over from its previous owner would
  // land on the new one.
  ASSERT_EQ(qmedia_alloc_channel({.direction = 1}), 0);

  bool next_is_done = false;
  qmedia_qsuota_config(qmedia_alloc_channel({.direction = 1}), request, [&](auto) { next_is_done = true; });
  // The second request is for the same file and was made later, so once it is done the first has
  // had its time too.
  ASSERT_TRUE(RunUntil([&] { return next_is_done; }));
  EXPECT_FALSE(Dsp(0).started);
}

}  // namespace
}  // namespace test
