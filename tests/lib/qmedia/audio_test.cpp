// What travels between the frame devices and the peer: speech, digits, music and reports.
#include "lib/qcodec/qcodec.h"
#include "lib/qmedia/engine.h"
#include "lib/qmedia/moh.h"
#include "lib/qmedia/tones.h"
#include "lib/qsf/config.h"
#include "lib/qsf/text.h"
#include "tests/lib/qmedia/engine_fixture.h"
#include "tests/lib/qmedia/packets.h"
#include "tests/lib/qmedia/reference_srtp.h"

namespace test {
namespace {

using Audio = Engine;
using testing::ElementsAre;

// Record writes moh.wav to /tmp/www and the fixture's web server hands it out under this address,
// so the file name here and the one in Record have to stay the same.
constexpr char kMusicUrl[] = "http://127.0.0.1/moh.wav";

// The packets that ffmpeg makes of 400 ms of 1000 Hz.
std::vector<Bytes> ToneFromFfmpeg(const std::string& encoder, int payload_type, int payload_size) {
  // The socket has to be there before ffmpeg starts: RunShell comes back only when ffmpeg is done,
  // and by then the packets wait in the socket, so the loop below can read them without waiting.
  UdpPeer socket{30000};
  // pkt_size counts the 12 bytes of the RTP header too, so 160 bytes of G.711 ask for 172. At 8000
  // Hz, 0.4 s is 3200 samples, or 20 frames of 160, one for each packet.
  const Outcome run =
      RunShell(Format("ffmpeg -v error -f lavfi -i sine=1000:r=8000:d=0.4:samples_per_frame=160 "
                      "-c:a %s -payload_type %d -f rtp rtp://127.0.0.1:30000?pkt_size=%d",
                      encoder.c_str(), payload_type, 12 + payload_size));
  EXPECT_EQ(run.status, 0) << run.output;
  std::vector<Bytes> packets;
  while (const auto datagram = socket.Receive(kNoWait))
    packets.push_back(wire::ToBytes(wire::AsBytes(datagram->bytes)));
  return packets;
}

// ffmpeg's RTP muxer cuts AAL2-G726-32 at the ends of its encoder's frames of 2048 samples, into packets that
// are not whole 10 ms frames, so its coded tone is put into packets of 20 ms here.
std::vector<Bytes> G726ToneFromFfmpeg() {
  const Outcome run = RunShell(
      "ffmpeg -v error -f lavfi -i sine=1000:r=8000:d=0.4 -c:a g726 -b:a 32k -f g726 /tmp/tone.g726");
  EXPECT_EQ(run.status, 0) << run.output;
  const std::string coded = ReadFile("/tmp/tone.g726");
  std::vector<Bytes> packets;
  // 80 bytes at 4 bits a sample are 160 samples, or 20 ms. The tone's 3200 samples make 1600 bytes
  // and so 20 packets, numbered 0 to 19 by the count of those already made; a rest too short for a
  // packet is left out.
  for (size_t at = 0; at + 80 <= coded.size(); at += 80) {
    packets.push_back(RtpPacket(static_cast<int>(packets.size()), 96, wire::AsBytes(coded).subspan(at, 80)));
  }
  return packets;
}

// Both directions run at once, with 1000 Hz from the peer and 425 Hz from the device, so that
// audio sent back to where it came from cannot pass for the other side's.
TEST_F(Audio, ToneIsHeardBothWaysInEveryCodec) {
  struct Case {
    uint32_t codec;
    const char* encoder;
    int payload_type, payload_size, dsp_mode;
  };
  for (const Case& c : {Case{QMEDIA_CODEC_PCMU, "pcm_mulaw", 0, 160, 0},
                        {QMEDIA_CODEC_PCMA, "pcm_alaw", 8, 160, 8},
                        {QMEDIA_CODEC_G726_32, "g726", 96, 80, 2}}) {
    SCOPED_TRACE(c.encoder);
    Call call{{.rx_gain_db = -20}};
    call.Configure(Talk(c.codec));
    // The shift binds tighter than the or, so this is 88 * 256 plus the mode: 22528 for PCMU,
    // 22536 for PCMA and 22530 for G.726.
    EXPECT_EQ(call.dsp().started, 88 << 8 | c.dsp_mode);
    call.dsp().says = Encode(c.codec, Sine(425, 3200));
    const std::vector<Bytes> tone = c.codec == QMEDIA_CODEC_G726_32
                                        ? G726ToneFromFfmpeg()
                                        : ToneFromFfmpeg(c.encoder, c.payload_type, c.payload_size);
    ASSERT_EQ(tone.size(), 20U);
    for (const Bytes& packet : tone) {
      call.Send(packet);
      // A tick is 10 ms or 80 samples, so two of them use up one packet and the peer sends in step
      // with the playout. The 20 rounds also take exactly the 3200 samples that the device says.
      Tick(2);
    }
    // Decoded in one go as the DSP does. The stream's first packet is too late for the jitter buffer, and a
    // G.726 decoder that joins a stream takes some 100 ms to find its step size.
    const Bytes& hears = call.dsp().hears;
    // The device gets 0xFF as long as there is nothing to play, so decoding starts at the first
    // other code. If there is none, the range is empty and the size check below ends the test.
    const Samples heard = Decode(
        c.codec, {std::ranges::find_if(hears, [](uint8_t code) { return code != 0xFF; }), hears.end()});
    ASSERT_GE(heard.size(), 2400U);
    // 800 samples are the 100 ms a G.726 decoder needs to settle. At least 1600 remain, which are
    // 200 periods of the tone.
    EXPECT_GT(ToneShare(std::span{heard}.subspan(800), 1000), 0.99);

    const std::vector<SentPacket> packets = call.Received();
    ASSERT_EQ(packets.size(), 20U);
    EXPECT_GT(ToneShare(Decode(c.codec, Payloads(packets)), 425), 0.99);
    for (uint32_t i = 0; i < packets.size(); ++i) {
      // 0x80 is RTP version 2 without padding, extension or contributing sources. The marker is
      // the bit above the payload type, so PCMA's first packet has 136 here and the later ones 8.
      // The timestamp counts samples and not bytes, so it grows by 160 for G.726 as well, whose
      // payload is only 80 bytes.
      EXPECT_THAT(packets[i].header,
                  testing::FieldsAre(0x80, (i == 0) << 7 | c.payload_type, i,
                                     packets[0].header.timestamp + 160 * i, packets[0].header.ssrc));
      EXPECT_EQ(packets[i].payload.size(), c.payload_size);
    }
  }
}

// The host never selects a tone, so the test selects one as the engine's own code would. Through a pause
// and back into the cadence the device gets the player's frames, coded as it takes them, while packets keep
// coming; once the selection is gone it gets the received audio again.
TEST_F(Audio, SelectedToneTakesThePlaceOfTheReceivedAudio) {
  const tone_description cadence[] = {{425, 0, 200, 100}};
  // Declared ahead of the loop, so that the set outlives every Call that is given it.
  const std::unique_ptr<tones_set, void (*)(tones_set*)> set{tones_generate(cadence, 1), tones_free};
  ASSERT_TRUE(set);
  for (const auto& [codec, payload_type] :
       {std::pair{QMEDIA_CODEC_PCMU, 0}, {QMEDIA_CODEC_PCMA, 8}, {QMEDIA_CODEC_G726_32, 96}}) {
    SCOPED_TRACE(codec);
    Call call;
    call.Configure(Talk(codec));
    const Bytes audio = Encode(codec, Sine(1000, 60 * 160));
    // All 60 packets hold 160 samples, which makes 160 bytes each in G.711 and 80 in G.726.
    const size_t packet_bytes = audio.size() / 60;
    const auto receive = [&](int from, int to) {
      for (int n = from; n < to; ++n) {
        call.Send(RtpPacket(n, payload_type, ByteView{audio}.subspan(n * packet_bytes, packet_bytes)));
        Tick(2);
      }
    };
    receive(0, 20);
    // Both marks are taken just before the tone is selected: what the device hears from here on
    // must be the tone alone, and the media thread must not allocate while it plays.
    const size_t before = call.dsp().hears.size();
    const size_t allocations = MediaThreadAllocations();
    qmedia::SelectTone(call.channel, 0, *set);
    receive(20, 40);
    EXPECT_EQ(MediaThreadAllocations(), allocations);
    // A second player on the same set gives the expected samples, 40 frames for the 20 packets of
    // two ticks each. The engine codes frame by frame, yet its bytes must equal those of one
    // Encode over the whole stretch, so a G.726 coder that is reset on the way would show.
    tones_player fresh;
    tones_player_set(fresh, *set);
    Samples expected;
    for (int frame = 0; frame < 40; ++frame)
      std::ranges::copy(tones_player_frame(fresh), std::back_inserter(expected));
    const Bytes tone = Encode(codec, expected);
    ASSERT_EQ(call.dsp().hears.size(), before + tone.size());
    EXPECT_TRUE(std::ranges::equal(ByteView{call.dsp().hears}.subspan(before), tone));

    qmedia::SelectTone(call.channel, -1, *set);
    receive(40, 60);
    // The 400 ms since the tone was dropped are as long as the tone was. Three quarters of them
    // leave out the first 100 ms, and the 800 samples cut off below another 100 ms for the decoder
    // to settle, so 200 ms are judged.
    const Samples heard = Decode(codec, ByteView{call.dsp().hears}.last(tone.size() * 3 / 4));
    EXPECT_GT(ToneShare(std::span{heard}.subspan(800), 1000), 0.99);
  }
}

TEST_F(Audio, EngineFollowsThePeerFromPcmuToG726) {
  Call call;
  call.Configure(Talk());
  const Bytes tone = Encode(QMEDIA_CODEC_G726_32, Sine(1000, 3200));
  for (int n = 0; n < 30; ++n) {
    // Packets 0 to 9 are PCMU; 10 to 29 carry the 20 pieces of the G.726 tone, with the sequence
    // numbers running on across the change. The session is not configured again in between.
    call.Send(n < 10 ? AudioPacket(n) : RtpPacket(n, 96, ByteView{tone}.subspan(80 * (n - 10), 80)));
    Tick(2);
  }
  EXPECT_EQ(call.dsp().started, 100 << 8 | 2);
  EXPECT_EQ(call.dsp().refused_frames, 0);
  // The first 18 of the 20 G.726 packets must reach the device in one unbroken run; the last two
  // may still be in the jitter buffer when the ticks end.
  EXPECT_FALSE(std::ranges::search(call.dsp().hears, ByteView{tone}.first(18 * 80)).empty());
  // The sending side has to follow as well: the session was configured without G.726, yet its last
  // packet is of type 96 with 80 bytes.
  const SentPacket last = call.Received().back();
  EXPECT_EQ(last.header.payload_type(), 96);
  EXPECT_EQ(last.payload.size(), 80U);
  EXPECT_EQ(qmedia_session_free(call.channel, 0).incoming.codec, QMEDIA_CODEC_G726_32);
}

// A stored jitter parameter that is no number at all would leave the playout point undefined, and the
// audio would stop for good a moment into every call.
TEST_F(Audio, JitterParameterThatIsNoFiniteNumberKeepsItsDefault) {
  for (const char* key : {"rtp.jitterbuffer.alpha", "rtp.jitterbuffer.beta0", "rtp.jitterbuffer.beta1",
                          "rtp.jitterbuffer.delta"}) {
    for (const char* value : {"nan", "inf", "-infinity"}) {
      SCOPED_TRACE(Format("%s=%s", key, value));
      ConfigSetString(key, value);
      // The value has to be stored before the engine is set up again, and the Call is made only
      // after that.
      Init();
      Call call;
      call.Configure(Talk());
      for (int n = 0; n < 50; n += 2) {  // in pairs, so that the deviation is not zero
        call.Send(AudioPacket(n));
        call.Send(AudioPacket(n + 1));
        Tick(4);
      }
      // The payload of an audio packet carries its number behind a mark. Number 45 of 0 to 49
      // shows that playout still ran near the end, while the last few may not have come out yet.
      const Bytes last = wire::Writer{}.be32(kNumberMark).be32(45).ToBytes();
      EXPECT_FALSE(std::ranges::search(call.dsp().hears, last).empty());
      // Each key is tried with the others at their defaults, so a bad value must not stay behind
      // for the next round.
      ConfigUnset(key);
    }
  }
}

TEST_F(Audio, PacketTimeIsKeptWithinLimitsAndLeavesTheDspAlone) {
  Call call;
  // PCMU takes 8 bytes for each ms: 0 becomes 10 ms, 30 stays, 25 goes down to 20 as whole frames
  // of 10 ms, and 5000 is cut to 100 ms. The ticks that follow are just enough for one packet.
  for (const auto& [ptime, bytes] : {std::pair{0U, 80U}, {30U, 240U}, {25U, 160U}, {5000U, 800U}}) {
    qmedia_media_config config = Talk();
    config.ptime = ptime;
    call.Configure(config);
    Tick(bytes / 80);
    EXPECT_THAT(call.Received(), ElementsAre(testing::Field(&SentPacket::payload, testing::SizeIs(bytes))))
        << ptime;
    qmedia_send_dtmf(call.channel, '1', 100ms);  // and the next configuration drops it
  }
  // Four configurations with the same codec start the DSP once; a restart for each new packet time
  // would make this 4.
  EXPECT_EQ(call.dsp().starts, 1);
}

TEST_F(Audio, DigitsGoOutOneAfterTheOtherInPlaceOfAudio) {
  Call call;
  call.Configure(Talk());
  // Neither 'A' nor the control character leaves an event in the list below, only 7 and #, which
  // is event 11.
  for (const char key : {'7', 'A', '\x05', '#'}) qmedia_send_dtmf(call.channel, key, 100ms);
  Tick(100);

  std::vector<std::string> events;
  const std::vector<SentPacket> packets = call.Received();
  for (const auto& [header, payload] : packets) {
    if (header.payload_type() != 101) continue;
    const auto& event = *wire::View<rtp::TelephoneEvent>(payload);
    // The timestamp stays at the start of the digit while the duration grows by 160 to 800
    // samples, or 100 ms, and the last packet goes out three times in case one is lost. The #
    // starts at 5120, which is 640 ms after the 7.
    events.push_back(Format("%d@%u %d%s%s", event.event, header.timestamp - packets[0].header.timestamp,
                            event.duration.value(), header.marker() ? " start" : "",
                            event.flags ? " end" : ""));
  }
  // 100 ticks are one second, or 50 packets of 20 ms, so the events take the place of audio
  // packets and do not come on top of them.
  EXPECT_EQ(packets.size(), 50U);
  EXPECT_THAT(events,
              ElementsAre("7@0 160 start", "7@0 320", "7@0 480", "7@0 640", "7@0 800 end", "7@0 800 end",
                          "7@0 800 end", "11@5120 160 start", "11@5120 320", "11@5120 480", "11@5120 640",
                          "11@5120 800 end", "11@5120 800 end", "11@5120 800 end"));

  // No tick runs from here on, so nothing leaves the queue: 63 digits fit and the 64th is refused.
  for (int i = 0; i < 63; ++i) qmedia_send_dtmf(call.channel, '1', 100ms);
  EXPECT_FALSE(Logged("DTMF skipped - queue full"));
  qmedia_send_dtmf(call.channel, '1', 100ms);
  EXPECT_TRUE(Logged("DTMF skipped - queue full"));
}

// A configuration without digits names no dynamic payload type, and PCMU on type 0 is then only audio.
TEST_F(Audio, WithoutADigitPayloadTypeEveryPacketIsAudio) {
  for (const uint8_t none : {qmedia_media_config{}.dtmf_payload_type, uint8_t{255}}) {
    SCOPED_TRACE(none);
    Init();
    Call call;
    qmedia_media_config config = Talk();
    config.dtmf_payload_type = none;
    call.Configure(config);
    for (int n = 0; n < 10; ++n) {
      call.Send(AudioPacket(n));
      Tick(2);
    }
    // Were type 0 taken for digits, number 5 of the ten packets would never get to the device.
    const Bytes last = wire::Writer{}.be32(kNumberMark).be32(5).ToBytes();
    EXPECT_FALSE(std::ranges::search(call.dsp().hears, last).empty());
    qmedia_send_dtmf(call.channel, '1', 100ms);
    Tick(10);
    for (const auto& [header, payload] : call.Received()) EXPECT_EQ(header.payload_type(), 0);
  }
}

TEST_F(Audio, EarlyMediaOfAnIcePeerIsAnnouncedOnceAndOnlyThenAnswered) {
  Call call{static_cast<uint32_t>(qmedia_alloc_channel({})), 2};
  qmedia_session_complete(call.channel, 2, 0, {{{.address = SockAddr::FromIpv4(1)}}}, {}, nullptr);
  qmedia_media_config config = Talk();
  config.early = true;
  call.Configure(config);
  // Setting up may have left statuses behind; they are dropped so that the list below holds only
  // what the peer's audio brings about.
  TakeStatuses();
  Tick(4);
  EXPECT_THAT(call.Received(), ElementsAre());
  EXPECT_EQ(call.dsp().hears, Bytes(320, 0xFF));

  for (int n = 0; n < 5; ++n) {
    call.Send(AudioPacket(n));
    Tick(2);
  }
  // Five packets bring one status, for channel 16, the first that a request without a direction
  // gets, and session 2.
  EXPECT_THAT(TakeStatuses(), ElementsAre(testing::FieldsAre(qmedia_status::Kind::kRtpSync, 16, 2, 0)));
  EXPECT_FALSE(call.Received().empty());
}

TEST_F(Audio, BaseStationsLegHasNeitherTagNorMki) {
  const qmedia_srtp_key key{{1, 2, 3}, {9}};
  qmedia_media_config config = Talk();
  config.srtp = {.send = key, .receive = key};
  Call phone;
  Call base_station{{.rfp_address = SockAddr::FromIpv4(1)}};
  phone.Configure(config);
  base_station.Configure(config);
  Tick(2);
  // The reference opens the phone's packet with key and MKI. The silence is 160 bytes of 0xFF, and
  // the whole division lets a stray 0xFF in the header pass.
  const Bytes plain = ReferenceSrtp{key.master_key, key.mki}.Unprotect(
      wire::ToBytes(wire::AsBytes(phone.rtp.Receive()->bytes)));
  EXPECT_EQ(std::ranges::count(plain, 0xFF) / 160, 1);
  // Exactly 160 bytes mean that nothing follows the payload, and their not being plain silence
  // means that it is still encrypted.
  EXPECT_THAT(Payloads(base_station.Received()),
              testing::AllOf(testing::SizeIs(160), testing::Ne(Bytes(160, 0xFF))));
}

// Hold and resume change only the directions: the secured stream goes on with its counters, and the reports
// keep their time.
TEST_F(Audio, HoldAndResumeLeaveTheSecuredStreamAlone) {
  const qmedia_srtp_key key{{1, 2, 3}, {}};
  qmedia_media_config config = Talk();
  config.srtp = {.send = key, .receive = key};
  Call call;
  // One reference for the whole test, since only a receiver that remembers the indices it has seen
  // can refuse a repeated one.
  ReferenceSrtp peer{key.master_key};
  const auto report = [&] {
    const auto datagram = call.rtcp.Receive(kNoWait);
    return datagram ? peer.UnprotectRtcp(wire::ToBytes(wire::AsBytes(datagram->bytes))) : Bytes{};
  };
  call.Configure(config);
  EXPECT_FALSE(report().empty());
  Tick(2);
  std::vector<SentPacket> packets = call.Received();
  ASSERT_EQ(packets.size(), 1U);

  for (const bool out : {false, true}) {
    config.enable_out = out;
    call.Configure(config);
    Tick(4);
  }
  packets = call.Received();
  // Four ticks on hold send nothing and four after resuming send two packets, with no report from
  // either configuration.
  ASSERT_EQ(packets.size(), 2U);
  EXPECT_EQ(packets[0].header.marker(), 1);  // where the talkspurt starts again
  EXPECT_EQ(packets[1].header.marker(), 0);
  EXPECT_TRUE(report().empty());

  Advance(10s);
  EXPECT_FALSE(report().empty());  // a re-keyed context would have started its index again, a replay
}

// Neither a new key for what the peer sends nor a new peer touches what we send under our own key.
TEST_F(Audio, AReceiveOnlyRekeyAndANewPeerKeepOurSendingCounters) {
  const qmedia_srtp_key ours{{1, 2, 3}, {}};
  qmedia_media_config config = Talk();
  config.srtp = {.send = ours, .receive = {{4, 5, 6}, {}}};
  Call call;
  ReferenceSrtp peer{ours.master_key};
  const auto report = [&] {
    const auto datagram = call.rtcp.Receive(kNoWait);
    return datagram ? peer.UnprotectRtcp(wire::ToBytes(wire::AsBytes(datagram->bytes))) : Bytes{};
  };
  const auto send_roc = [&] { return qmedia_session_get_state(call.channel, call.session).value().send_roc; };
  call.Configure(config);
  EXPECT_FALSE(report().empty());
  rtp_transfer_state state = qmedia_session_get_state(call.channel, call.session).value();
  // A call this short cannot bring its rollover counter to 5 by itself, so finding 5 later proves
  // that the context was kept.
  state.send_roc = 5;
  qmedia_session_set_state(call.channel, call.session, state);

  config.srtp->receive = {{7, 8, 9}, {}};
  call.Configure(config);
  EXPECT_EQ(send_roc(), 5U);
  Advance(10s);
  EXPECT_FALSE(report().empty());  // a fresh context would have sent index 0 again, a replay

  ASSERT_EQ(qmedia_session_update_peer(call.channel, call.session, 1, {}), 0);
  EXPECT_EQ(send_roc(), 5U);
}

TEST_F(Audio, TsharkReadsAReportAtTheStartEveryTenSecondsAndAtTheEnd) {
  Call call;
  call.Configure(Talk());
  call.Send(AudioPacket(0));
  call.Send(AudioPacket(1));
  Tick(4);
  call.Configure(Talk(QMEDIA_CODEC_PCMA));
  // The first report comes with the first configuration, the next at 10 s and 20 s, and one ms
  // before the third interval the release sends the last, so there are four. The ticks above do
  // not move this clock, as the logged duration shows.
  Advance(29999ms);
  qmedia_free_channel(call.channel);

  std::string dump;
  // text2pcap begins a new packet at each offset of 0000, so one line is one datagram.
  while (const auto datagram = call.rtcp.Receive(kNoWait))
    dump += "0000 " + wire::ToHex(wire::AsBytes(datagram->bytes), " ") + "\n";
  WriteFile("/tmp/dump", dump);
  // 200 is a sender report, 202 a source description and 203 a goodbye. The first report has no
  // reception block, as nothing had arrived yet. The last field holds tshark's complaints and has
  // to stay empty, which leaves the space at the end of each line.
  EXPECT_EQ(
      RunShell("text2pcap -q -u 5,5 /tmp/dump - 2>/dev/null | tshark -r - -d udp.port==5,rtcp -T fields -E "
               "separator=/s "
               "-e rtcp.pt -e rtcp.rc -e rtcp.sender.packetcount -e rtcp.sdes.text -e _ws.expert 2>/dev/null")
          .output,
      "200,202 0 0 1001@example.org \n"
      "200,202 1 2 1001@example.org \n"
      "200,202 1 2 1001@example.org \n"
      "200,203 1 2  \n");
  EXPECT_TRUE(Logged("RTP stat (Call) for user 1001. Media path: MR["));
  EXPECT_TRUE(Logged("<-> EP[192.168.0.1:20000] channel:0 session:0 duration:29999ms packages tx:2 rx:2"));
}

class Music : public Engine {
 protected:
  // One second of 440 Hz, 8000 samples. The format gives the number of channels: the engine takes
  // one and refuses two.
  static void Record(const std::string& format) {
    ASSERT_EQ(
        RunShell("sox -n -r 8000 -b 16 " + format + " /tmp/www/moh.wav synth 1 sine 440 vol 0.5").status, 0);
  }

  void Load(const char* outcome) {
    // The outcome of an earlier load would otherwise end the wait at once.
    ClearLog();
    qmedia_moh_load(kMusicUrl);
    ASSERT_TRUE(RunUntil([&] { return Logged(outcome); })) << outcome;
  }

  static qmedia_media_config Hold(uint32_t codec) {
    qmedia_media_config config = Talk(codec);
    config.play_moh = true;
    return config;
  }

  const Program web_server_ = ServeFiles();
};

TEST_F(Music, LoopsForAHeldSessionBesideTheActiveOneAndFollowsTheCodec) {
  Record("-c 1");
  Load("Music-on-Hold loaded");
  Call held;
  Call talking{held.channel, 1};
  held.Configure(Hold(QMEDIA_CODEC_PCMU));
  talking.Configure(Talk());
  Tick(2 * 54);
  const std::vector<SentPacket> packets = held.Received();
  ASSERT_EQ(packets.size(), 54U);
  EXPECT_GT(ToneShare(Decode(QMEDIA_CODEC_PCMU, ByteView{Payloads(packets)}.first(8000)), 440), 0.99);
  // The second of music fills packets 0 to 49. Packet 51 is silence and 52 starts over, so a round
  // takes 52 packets.
  EXPECT_EQ(packets[51].payload, Bytes(160, 0xFF));
  EXPECT_EQ(packets[52].payload, packets[0].payload);
  // The other session of the same channel gets the silence of its device and none of the music.
  EXPECT_EQ(Payloads(talking.Received()), Bytes(54 * 160, 0xFF));

  held.Configure(Hold(QMEDIA_CODEC_G726_32));
  Tick(40);
  const Bytes music = Payloads(held.Received());
  EXPECT_EQ(music.size(), 20U * 80);
  EXPECT_GT(ToneShare(Decode(QMEDIA_CODEC_G726_32, music), 440), 0.95);

  qmedia_moh_load(std::nullopt);
  Tick(4);
  EXPECT_THAT(held.Received(), ElementsAre());
  EXPECT_FALSE(FileExists("/data/lib/qmedia/moh/moh.wav"));
}

TEST_F(Music, IsFetchedOnlyWhenNewAndSurvivesABadFile) {
  Record("-c 1");
  // With an old date on the file, a second request can be answered with 304. Recording again gives
  // it a new date and so forces a download.
  ASSERT_EQ(RunShell("touch -d 2020-01-01 /tmp/www/moh.wav").status, 0);
  // Load asks again at once, while this first download is still on its way.
  qmedia_moh_load(kMusicUrl);
  Load("Music-on-Hold loaded");
  EXPECT_TRUE(Logged("MOH download pending"));
  Load("Music-on-Hold loaded");
  EXPECT_TRUE(Logged("MOH Download: 304"));

  unlink("/tmp/www/moh.wav");
  Load("404");
  EXPECT_FALSE(FileExists("/data/lib/qmedia/moh/moh.wav"));
  Record("-c 2");
  Load("MOH file is not a valid 16bit 8000Hz mono WAV file");

  // Neither the 404, which removed the stored file, nor the stereo one has touched the music
  // already loaded.
  Call call;
  call.Configure(Hold(QMEDIA_CODEC_PCMA));
  Tick(20);
  EXPECT_GT(ToneShare(Decode(QMEDIA_CODEC_PCMA, Payloads(call.Received())), 440), 0.99);
}

// G.711 codes a whole stretch in one step of its length, which for no samples is no step at all.
TEST(MusicEncoding, OfNoSamplesEndsWithNothing) {
  // This test has no engine fixture to set up the codecs for it.
  qcodec_init();
  for (const uint32_t codec : {QMEDIA_CODEC_PCMA, QMEDIA_CODEC_PCMU, QMEDIA_CODEC_G726_32}) {
    const std::optional<Bytes> encoded = moh_encode(codec, {});
    ASSERT_TRUE(encoded) << codec;
    EXPECT_TRUE(encoded->empty()) << codec;
  }
}

}  // namespace
}  // namespace test
