// The real mediaresd, between a scripted main board and a scripted server.
#include <gmock/gmock.h>

#include <algorithm>

#include "lib/qcodec/qcodec.h"
#include "lib/qmedia/rtp/format.h"
#include "lib/qsf/text.h"
#include "proto/signal/mr_card.h"
#include "tests/mediares/mediaresd.h"
#include "tests/support/audio.h"

namespace test {
namespace {

using namespace mr_link;
using testing::HasSubstr;

constexpr char kImage[] = "/tmp/vxr5400mr-flash.bin";

class Mediaresd : public MediaresdTest {
 protected:
  using MediaresdTest::MediaresdTest;

  // Gives the card's answers to the start and to each block.
  std::vector<uint32_t> SendImage(std::string_view image, bool raw) {
    const auto send = [&](CardUpdateStatus status, std::string_view data = {}) {
      pb::Arena arena;
      auto& res = arena.New(media_resource__card_update_res__init);
      res.status = status;
      PB_SET(res, data, arena.Data(wire::AsBytes(data)));
      SendRaw(raw ? MakeFrame(kCardUpdateRes,
                              wire::Writer{}.be32(status).be32(0).be32(data.size()).chars(data).view())
                  : PackFrame(kCardUpdateRes, res.base));
    };
    const auto answer = [&] {
      if (!raw) return Await(kCardUpdateInd, media_resource__card_update_ind__unpack)->status;
      EXPECT_EQ(ReceiveFrame(), kCardUpdateInd);
      return wire::Reader{body_}.be32();
    };
    SendRaw(raw ? MakeFrame(kCardUpdateFirmwareReq, Bytes(4))
                : MakeFrame(kProtobufType + kCardUpdateFirmwareReq));
    std::vector<uint32_t> answers{answer()};
    for (size_t at = 0; at < image.size(); at += kUpdateBlockSize) {
      send(kUpdateBlock, image.substr(at, kUpdateBlockSize));
      answers.push_back(answer());
    }
    send(kUpdateImageEnd);
    send(kUpdateBurn);
    Statistics();
    return answers;
  }

  void Trace(uint32_t action) {
    MediaResource__PcapTraceReq request = MEDIA_RESOURCE__PCAP_TRACE_REQ__INIT;
    PB_SET(request, action, action);
    PB_SET(request, filter, 0x04);
    PB_SET(request, external_port_base, 58000);
    PB_SET(request, internal_port_base, 57000);
    Send(kPcapTraceReq, request.base);
    Statistics();
  }

  // The time passes once the program is back in its loop, and so has started its timer.
  Bytes AwaitCardFrameAfter(std::chrono::seconds time, uint32_t type) {
    EXPECT_TRUE(WaitUntil(
        [&] { return Contains(::ReadFile(Format("/proc/%d/wchan", program_.pid())).value_or(""), "poll"); }));
    JumpClock(time);
    return AwaitCardFrame(type);
  }
};

TEST_F(Mediaresd, EveryFourthStartupRequestIsRaw) {
  Program impatient{{"mediaresd", "-w", "61"}};
  EXPECT_EQ(impatient.Wait(), 1);
  EXPECT_TRUE(impatient.Printed("Watchdog timeout must be <=60 seconds"));

  AwaitCardFrame(mrc::kProtobufType + mrc::MRC_STARTUP_REQ);
  for (int i = 0; i < 2; ++i) AwaitCardFrameAfter(5s, mrc::kProtobufType + mrc::MRC_STARTUP_REQ);
  EXPECT_EQ(AwaitCardFrameAfter(5s, mrc::MRC_STARTUP_REQ).size(), 18U);

  line_.Type(wire::FromHex("00000001 03fb").value());  // no frame is that long
  ASSERT_TRUE(WaitForOutput(program_, "Message is too large (1019 bytes)"));
  mrc::RawStartupCfm cfm{.yourkey = 7};
  cfm.server = kLoopback;
  line_.Type(mrc::MakeFrame(mrc::MRC_STARTUP_CFM, wire::BytesOf(cfm)));
  EXPECT_EQ(AwaitCardFrame(mrc::MRC_NETWORK_IND).size(), 492U);
  EXPECT_EQ(wire::ToHex(AwaitCardFrame(mrc::MRC_HEARTBEAT_IND)), "00000001");
}

TEST_F(Mediaresd, LendsThirtyTwoChannelsAndGetsThemBackWithALostServer) {
  ASSERT_EQ(Admit(), kStartup);
  EXPECT_EQ(wire::ToHex(body_).substr(0, 24), "000000050000000101000001");
  EXPECT_EQ(wire::View<RawStartup>(body_)->codecs, 0x20043U);
  const auto first = Allocate();
  EXPECT_EQ(first->resource_id, 16U);
  ASSERT_TRUE(first->internal_address);  // the server wants it, but the engine knows no such address
  EXPECT_FALSE(first->internal_address->has_family || first->internal_address->has_address);
  EXPECT_EQ(Await(kSwitchLoadInd, media_resource__switch_load_ind__unpack)->switch_load, 0.03125F);
  for (int i = 1; i < 32; ++i) ASSERT_EQ(Allocate()->status, 0);
  EXPECT_EQ(Allocate()->status, 1);

  MediaResource__FreeReq request = MEDIA_RESOURCE__FREE_REQ__INIT;
  request.has_context = request.has_resource_id = 1;
  for (const uint32_t channel : {3, 3, 32, 4}) {
    request.resource_id = channel;
    Send(kFreeReq, request.base);
  }
  for (const uint32_t channel : {3, 4}) {
    EXPECT_EQ(Await(kFreeCfm, media_resource__free_cfm__unpack)->resource_id, channel)
        << "a free channel is no one's";
  }
  const auto before = Statistics();
  EXPECT_EQ(std::tuple(before->active, before->max_active, before->released, before->times_busy),
            std::tuple(30U, 32U, 2U, 1U));

  SendRaw(MakeFrame(kProtobufType + kStatReq, Bytes(2039)));  // the longest frame; it does not unpack
  EXPECT_EQ(Statistics()->active, 30U);
  SendRaw(MakeFrame(kProtobufType + kStatReq, Bytes(2040)));
  EXPECT_TRUE(link_.WaitForClose());
  ASSERT_EQ(Readmit(), kProtobufType + kStartup);
  EXPECT_EQ(pb::Unpack(media_resource__startup__unpack, body_)->protocol_version, 12U);
  EXPECT_EQ(Statistics()->active, 0U);
  EXPECT_EQ(Allocate()->resource_id, 16U);
}

TEST_F(Mediaresd, ASessionGathersAHostCandidateAndAStrangersIsRefused) {
  Admit();
  MediaResource__SessionNewReq request = MEDIA_RESOURCE__SESSION_NEW_REQ__INIT;
  PB_SET(request, context, 9);
  const uint32_t channel = Allocate()->resource_id;
  PB_SET(request, resource_id, channel);
  Send(kSessionNewReq, request.base);
  auto cfm = Await(kSessionNewCfm, media_resource__session_new_cfm__unpack);
  ASSERT_TRUE(cfm->ice && cfm->ice->n_candidates >= 2);
  const MediaResource__ICECandidate& rtp = *cfm->ice->candidates[0];
  EXPECT_EQ(std::tuple(cfm->context, rtp.component, pb::NumberOf(rtp.transport), pb::NumberOf(rtp.type),
                       rtp.has_tcptype),
            std::tuple(9U, 1U, 0U, 0U, 0));
  EXPECT_EQ(q_sockaddr_to_str_no_port(PbToSockAddr(rtp.address)), kServerAddress);

  request.resource_id = 4000;
  Send(kSessionNewReq, request.base);
  cfm = Await(kSessionNewCfm, media_resource__session_new_cfm__unpack);
  EXPECT_TRUE(cfm->status == 1 && !cfm->ice);

  // A short key would give weak SRTP, or none at all. The answers keep the order of the requests.
  for (const size_t key_size : {29, 30}) {
    pb::Arena arena;
    Send(kConfigReq, Talk(arena, channel, Bytes(key_size, 0x5A)).base);
  }
  EXPECT_EQ(Await(kConfigCfm, media_resource__config_cfm__unpack)->context, 30U);
}

TEST_F(Mediaresd, ARebootFromTheServerEndsTheServiceFirst) {
  Neighbour& admin = Script(ADMIN_PROCESS_ID, Reach::kExternal);
  Admit();
  Allocate();
  MediaResource__Shutdown shutdown = MEDIA_RESOURCE__SHUTDOWN__INIT;
  PB_SET(shutdown, reason, MEDIA_RESOURCE__SHUTDOWN__REASON__REBOOT);
  Send(kShutdown, shutdown.base);
  EXPECT_TRUE(link_.WaitForClose());
  EXPECT_TRUE(AwaitGoodbye());
  EXPECT_EQ(admin.Await<AdminRebootReq>()->reboot, 1);
}

TEST_F(Mediaresd, BurnsAnImageOnlyWhenItWasStoredWhole) {
  Admit();
  const auto burns = [] { return std::ranges::count(RecordedCommands(), "vxr5400mr_bin_burn_reboot.sh"); };
  std::string image;
  for (int i = 0; i < 2300; ++i) image += static_cast<char>(i % 251);

  ASSERT_EQ(symlink("/dev/full", kImage), 0);
  EXPECT_THAT(SendImage(image, false), testing::ElementsAre(1, 5, 5, 5));
  EXPECT_FALSE(program_.Printed("DON'T REMOVE CARD"));
  for (const bool raw : {false, true}) {
    RemoveFile(kImage);
    EXPECT_THAT(SendImage(image, raw), testing::ElementsAre(1, 1, 1, 1));
    EXPECT_EQ(::ReadFile(kImage), image);
    EXPECT_TRUE(WaitUntil([&] { return burns() == 1 + raw; }));
  }

  // The raw form was this connection's; the next one starts with protocol buffers again.
  link_.Close();
  Readmit();
  RemoveFile(kImage);
  EXPECT_THAT(SendImage(image, false), testing::ElementsAre(1, 1, 1, 1));
  EXPECT_TRUE(WaitUntil([&] { return burns() == 3; }));
}

TEST_F(Mediaresd, TracesOnlyTheAskedPortsAndPacksItsEngineeringData) {
  Admit();
  Trace(1);
  for (const uint16_t port : {57000, 58000}) UdpPeer{}.Send("hello", port);
  ASSERT_TRUE(WaitUntil([] { return ::FileExists("/tmp/tcpdump.cap"); }));
  Trace(2);
  EXPECT_EQ(RunShell("tshark -r /tmp/tcpdump.cap -T fields -e udp.dstport 2>/dev/null").output, "58000\n");
  Trace(3);
  EXPECT_FALSE(::FileExists("/tmp/tcpdump.cap"));

  MediaResource__EngDataReq request = MEDIA_RESOURCE__ENG_DATA_REQ__INIT;
  request.has_action = 1;
  Send(kEngDataReq, request.base);
  EXPECT_EQ(Await(kEngDataCfm, media_resource__eng_data_cfm__unpack)->status, 0U);
  EXPECT_THAT(RunShell("tar xzOf /tmp/mr_eng.tar.gz tmp/eng/eng_cmd.txt").output,
              HasSubstr("---------- ifconfig----------\neth0"));
}

class MediaresdOnACard : public Mediaresd {
 protected:
  MediaresdOnACard() : Mediaresd({"--media-card", "1"}) {}
};

// The key and salt, 30 times "Z", as ffmpeg takes them.
constexpr char kKeyInBase64[] = "WlpaWlpaWlpaWlpaWlpaWlpaWlpaWlpaWlpaWlpa";
constexpr char kSdp[] = "/tmp/heard.sdp";
constexpr char kHeard[] = "/tmp/heard.raw";
constexpr char kCapture[] = "/tmp/digits.pcap";

TEST_F(MediaresdOnACard, SpeaksSrtpThatFfmpegDecryptsAndSendsDigitsAsEvents) {
  Admit();
  const uint32_t secured = Allocate()->resource_id;  // with the "any" base station address
  constexpr uint16_t kFfmpegPort = 41000;
  ASSERT_NE(OpenSession(secured, kFfmpegPort), 0);
  ::WriteFile(kSdp, Format("v=0\no=- 0 0 IN IP4 %s\ns=-\nc=IN IP4 %s\nt=0 0\nm=audio %u RTP/SAVP 0\n"
                           "a=rtpmap:0 PCMU/8000\na=crypto:1 AES_CM_128_HMAC_SHA1_80 inline:%s\n",
                           kServerAddress, kServerAddress, kFfmpegPort, kKeyInBase64));
  Program ffmpeg{{"ffmpeg", "-v", "error", "-protocol_whitelist", "file,udp,rtp,srtp", "-i", kSdp, "-t",
                  "0.4", "-f", "s16le", "-y", kHeard}};
  {
    pb::Arena arena;
    Send(kConfigReq, Talk(arena, secured, Bytes(30, 'Z')).base);
  }
  Await(kConfigCfm, media_resource__config_cfm__unpack);
  EXPECT_EQ(ffmpeg.Wait(20s), 0) << ffmpeg.Output();
  EXPECT_EQ(::ReadFile(kHeard).value_or("").size(), 6400U) << "0.4 s at 8000 samples of 2 bytes";
  const auto secured_free = FreeSession(secured);
  ASSERT_TRUE(secured_free->rtcp_outgoing_stat && secured_free->rtcp_outgoing_stat->common);
  EXPECT_GE(secured_free->rtcp_outgoing_stat->common->packets, 20U);

  // In plain RTP, which tshark can read: digits, and early media that is announced once.
  const uint32_t plain = Allocate()->resource_id;
  UdpPeer phone;
  const uint16_t engine_port = OpenSession(plain, phone.port());
  ASSERT_NE(engine_port, 0);
  Program capture{{"tshark", "-i", "lo", "-f", Format("udp dst port %u", phone.port()), "-w", kCapture}};
  ASSERT_TRUE(WaitForOutput(capture, "Capture started"));
  {
    pb::Arena arena;
    auto& config = Talk(arena, plain, {});
    PB_SET(config, dtmf_payload_type, 101);
    PB_SET(config, early, 1);
    Send(kConfigReq, config.base);
  }
  Await(kConfigCfm, media_resource__config_cfm__unpack);
  constexpr int kSent = 5;
  for (uint16_t n = 0; n < kSent; ++n) {
    rtp::Header header{.flags = rtp::kVersion2, .sequence = n, .timestamp = 160U * n, .ssrc = 77};
    std::string packet{wire::AsText(wire::BytesOf(header))};
    packet.append(160, '\xFF');
    EXPECT_TRUE(phone.Send(packet, engine_port, kServerAddress));
  }
  const auto status = Await(kRtpStatusInd, media_resource__rtp_status_ind__unpack);
  EXPECT_EQ(std::tuple(status->resource_id, status->session_id), std::tuple(plain, 0U));

  MediaResource__DtmfReq digit = MEDIA_RESOURCE__DTMF_REQ__INIT;
  PB_SET(digit, resource_id, plain);
  PB_SET(digit, duration, 100);
  PB_SET(digit, event, '#');
  Send(kDtmfReq, digit.base);
  int received = 0;
  for (bool ended = false; !ended;) {
    const auto datagram = phone.Receive();
    ASSERT_TRUE(datagram) << "no end of the event";
    ++received;
    const ByteView bytes = wire::AsBytes(datagram->bytes);
    ended = wire::View<rtp::Header>(bytes)->payload_type() == 101 &&
            (bytes[sizeof(rtp::Header) + 1] & rtp::TelephoneEvent::kEnd);
  }
  const auto plain_free = FreeSession(plain);
  while (phone.Receive(100ms)) ++received;
  // The capture reaches its file in blocks, so it is read until the event shows.
  const std::string events = Format(
      "tshark -r %s -d udp.port==%u,rtp -Y rtpevent -T fields -e rtpevent.event_id 2>/dev/null | sort -u",
      kCapture, phone.port());
  EXPECT_TRUE(WaitUntil([&] { return !RunShell(events).output.empty(); }));
  EXPECT_EQ(RunShell(events).output, "11\n");
  capture.Stop();
  ASSERT_TRUE(plain_free->rtcp_incoming_stat && plain_free->rtcp_incoming_stat->common &&
              plain_free->rtcp_outgoing_stat && plain_free->rtcp_outgoing_stat->common);
  EXPECT_EQ(plain_free->rtcp_incoming_stat->common->packets, static_cast<uint32_t>(kSent));
  EXPECT_EQ(plain_free->rtcp_outgoing_stat->common->packets, static_cast<uint32_t>(received));
  EXPECT_EQ(std::ranges::count(passed_over_, kProtobufType + kRtpStatusInd), 0) << "announced once";
}

constexpr char kInUlaw[] = "-f mulaw";
constexpr char kInAlaw[] = "-f alaw";
constexpr char kInG726[] = "-c:a g726 -b:a 32k -f g726";  // the first code of a byte in its high four bits

// What ffmpeg makes of the tone in that raw form: the second of two seconds, by when its coder has settled,
// so that it can be looped.
std::string ToneFromFfmpeg(int frequency, const char* form) {
  const Outcome run = RunShell(
      Format("ffmpeg -v error -f lavfi -i sine=%d:r=8000:d=2 %s -y /tmp/tone.coded", frequency, form));
  EXPECT_EQ(run.status, 0) << run.output;
  const std::string coded = ::ReadFile("/tmp/tone.coded").value_or("");
  return coded.substr(coded.size() / 2);
}

Samples Decode(int type, ByteView coded) {
  const QcodecPtr decoder = qcodec_new(type);
  Samples samples(2 * coded.size());
  samples.resize(std::max(qcodec_decode(decoder.get(), coded.data(), std::ssize(coded), samples.data()), 0));
  return samples;
}

// The card's TDM bus carries a G.726 code in the low four bits of each octet.
Bytes Spread(std::string_view packed) {
  Bytes codes;
  for (const char byte : packed)
    codes.insert(codes.end(), {uint8_t(uint8_t(byte) >> 4), uint8_t(byte & 0xF)});
  return codes;
}

Bytes Pack(ByteView codes) {
  Bytes packed;
  for (size_t i = 0; i + 1 < codes.size(); i += 2)
    packed.push_back((codes[i] & 0xF) << 4 | (codes[i + 1] & 0xF));
  return packed;
}

struct Packet {
  rtp::Header header;
  Bytes payload;
};

// A peer that answers each packet of the engine with the next 20 ms of its tone, and so speaks at the
// pace of the card's clock.
class Phone {
 public:
  uint16_t port() const { return socket_.port(); }
  void Connect(uint16_t engine_port) { engine_port_ = engine_port; }
  void Speak(uint8_t payload_type, std::string tone, size_t payload_size) {
    payload_type_ = payload_type;
    tone_ = std::move(tone);
    payload_size_ = payload_size;
    at_ = 0;
  }

  // From now on each packet is followed by `count` of those sent from `distance` packets before it on, as a
  // host that replays what it has caught would send them.
  void Replay(size_t distance, size_t count = 1) {
    replay_distance_ = distance;
    replay_count_ = count;
  }

  // Answers `count` packets, and then those that are already there.
  std::vector<Packet> Talk(int count) {
    std::vector<Packet> heard;
    for (int n = 0; n < count; ++n) {
      if (!Answer(kPatience, heard)) break;
    }
    while (Answer(kNoWait, heard)) {
    }
    return heard;
  }

  // Answers until the engine speaks in that payload type. It follows the peer when the peer's packets
  // leave its jitter buffer, which holds more of them after a late turn of this thread.
  bool TalkUntilHeard(uint8_t payload_type, int most) {
    for (int n = 0; n < most; ++n) {
      std::vector<Packet> heard;
      if (!Answer(kPatience, heard)) return false;
      if (heard.back().header.payload_type() == payload_type) return true;
    }
    return false;
  }

 private:
  bool Answer(std::chrono::milliseconds timeout, std::vector<Packet>& heard) {
    const auto datagram = socket_.Receive(timeout);
    if (!datagram) {
      EXPECT_EQ(timeout, kNoWait) << "the engine fell silent";
      return false;
    }
    const ByteView bytes = wire::AsBytes(datagram->bytes);
    heard.push_back({*wire::View<rtp::Header>(bytes), wire::ToBytes(bytes.subspan(sizeof(rtp::Header)))});

    const rtp::Header header{rtp::kVersion2, payload_type_, sequence_++, timestamp_, 0x1234};
    timestamp_ += 160;
    if (at_ + payload_size_ > tone_.size()) at_ = 0;
    std::string packet{wire::AsText(wire::BytesOf(header))};
    packet += tone_.substr(std::exchange(at_, at_ + payload_size_), payload_size_);
    EXPECT_TRUE(socket_.Send(packet, engine_port_, kServerAddress));
    sent_.push_back(std::move(packet));
    if (replay_distance_ > 0 && sent_.size() > replay_distance_) {
      const size_t first = sent_.size() - 1 - replay_distance_;
      for (size_t i = first; i < std::min(first + replay_count_, sent_.size() - 1); ++i) {
        EXPECT_TRUE(socket_.Send(sent_[i], engine_port_, kServerAddress));
      }
    }
    return true;
  }

  UdpPeer socket_;
  std::vector<std::string> sent_;
  size_t replay_distance_ = 0;
  size_t replay_count_ = 0;
  uint16_t engine_port_ = 0;
  uint8_t payload_type_ = 0;
  std::string tone_;
  size_t payload_size_ = 0;
  size_t at_ = 0;
  uint16_t sequence_ = 0;
  uint32_t timestamp_ = 0;
};

class MediaresdOnACardTalking : public MediaresdOnACard {
 protected:
  struct Codec {
    uint32_t codec;
    uint8_t payload_type;
    size_t payload_size;
    int qcodec;
    const char* form;
  };
  static constexpr Codec kPcmu{QMEDIA_CODEC_PCMU, 0, 160, QCODEC_G711U, kInUlaw};
  static constexpr Codec kPcma{QMEDIA_CODEC_PCMA, 8, 160, QCODEC_G711A, kInAlaw};
  static constexpr Codec kG726{QMEDIA_CODEC_G726_32, 96, 80, QCODEC_G726, kInG726};
  static constexpr int kWindow = 75;  // packets of 20 ms

  MediaresdOnACardTalking() { qcodec_init(); }

  void Configure(uint32_t channel, const Codec& codec) {
    pb::Arena arena;
    auto& config = Talk(arena, channel, {});
    PB_SET(config, send_codec, codec.codec);
    PB_SET(config, dtmf_payload_type, 101);  // as a host always sends it: 0 would be PCMU's
    config.n_rtp_map = 3;
    config.rtp_map = arena.Array<MediaResource__RTPMap*>(3);
    for (size_t i = 0; const Codec& known : {kPcmu, kPcma, kG726}) {
      auto& map = arena.New(media_resource__rtpmap__init);
      map.codec = known.codec;
      map.payload_type = known.payload_type;
      config.rtp_map[i++] = &map;
    }
    Send(kConfigReq, config.base);
    Await(kConfigCfm, media_resource__config_cfm__unpack);
  }

  // While the phone speaks 1000 Hz in `codec`, the TDM bus carries it to the card's user, whose 425 Hz
  // comes back in the same codec, a packet every 20 ms by the card's clock.
  void ExpectBothWays(uint32_t channel, Phone& phone, const Codec& codec, uint32_t ssrc) {
    phone.Speak(codec.payload_type, ToneFromFfmpeg(1000, codec.form), codec.payload_size);
    ASSERT_TRUE(phone.TalkUntilHeard(codec.payload_type, kWindow)) << "the engine does not follow";
    phone.Talk(25);  // the jitter buffer fills and the codecs settle
    Listen(channel);
    phone.Talk(0);
    const std::vector<Packet> packets = phone.Talk(kWindow);
    const Bytes heard = Listen(channel);

    const double ticks = static_cast<double>(heard.size()) / 80;
    EXPECT_NEAR(100 * static_cast<double>(packets.size()) / ticks, 50, 10) << "packets a second";
    // Decoders that join a stream of G.726 take some 100 ms to find its step size.
    const Samples on_the_bus = Decode(QCODEC_G726, Pack(heard));
    ASSERT_GT(on_the_bus.size(), 2000U);
    EXPECT_GE(CleanShare(std::span{on_the_bus}.subspan(1600), 1000), 0.75) << "heard on the bus";

    ASSERT_GT(packets.size(), 20U);
    Bytes payloads;
    for (size_t i = 0; i < packets.size(); ++i) {
      const Packet& packet = packets[i];
      EXPECT_THAT(
          packet.header,
          testing::FieldsAre(0x80, codec.payload_type, static_cast<uint16_t>(packets[0].header.sequence + i),
                             static_cast<uint32_t>(packets[0].header.timestamp + 160 * i), ssrc))
          << i;
      EXPECT_EQ(packet.payload.size(), codec.payload_size);
      payloads.insert(payloads.end(), packet.payload.begin(), packet.payload.end());
    }
    const Samples returned = Decode(codec.qcodec, payloads);
    ASSERT_GT(returned.size(), 2000U);
    EXPECT_GE(CleanShare(std::span{returned}.subspan(1600), 425), 0.75) << "heard by the phone";
  }

  // What the card put on the bus since the last time, one octet a sample.
  Bytes Listen(uint32_t channel) {
    return wire::FromHex(card_->Operate(Format("listen %u", channel))).value();
  }
};

TEST_F(MediaresdOnACardTalking, ToneGoesBothWaysInEveryCodecAndThroughASwitchOfThePeer) {
  Admit();
  const std::string user = wire::ToHex(Spread(ToneFromFfmpeg(425, kInG726)));
  for (const auto& [first, then] : {std::pair{kPcmu, kG726}, {kPcma, kPcma}, {kG726, kG726}}) {
    SCOPED_TRACE(first.form);
    const uint32_t channel = Allocate()->resource_id;
    card_->Operate(Format("send %u %s", channel, user.c_str()));
    Phone phone;
    const uint16_t engine_port = OpenSession(channel, phone.port());
    ASSERT_NE(engine_port, 0);
    phone.Connect(engine_port);
    Configure(channel, first);
    const uint32_t ssrc = phone.Talk(1).at(0).header.ssrc;
    ExpectBothWays(channel, phone, first, ssrc);
    if (then.codec != first.codec) {
      SCOPED_TRACE("the peer switches");
      ExpectBothWays(channel, phone, then, ssrc);
    }
    FreeSession(channel);
    card_->Operate(Format("send %u", channel));
  }
}

// Another host sends the phone's own packets of a second before again, one with each of the phone's, and
// then a burst of twenty with each.
TEST_F(MediaresdOnACardTalking, AReplayOfThePhonesOwnPacketsLeavesTheToneOnTheBusWhole) {
  Admit();
  const uint32_t channel = Allocate()->resource_id;
  Phone phone;
  const uint16_t engine_port = OpenSession(channel, phone.port());
  ASSERT_NE(engine_port, 0);
  phone.Connect(engine_port);
  Configure(channel, kPcmu);
  phone.Speak(kPcmu.payload_type, ToneFromFfmpeg(1000, kPcmu.form), kPcmu.payload_size);
  ASSERT_TRUE(phone.TalkUntilHeard(kPcmu.payload_type, kWindow));
  phone.Talk(kWindow);
  Listen(channel);
  phone.Replay(50);
  phone.Talk(2 * kWindow);
  const Samples on_the_bus = Decode(QCODEC_G726, Pack(Listen(channel)));
  ASSERT_GT(on_the_bus.size(), 4000U);
  EXPECT_GE(CleanShare(on_the_bus, 1000), 0.9);

  phone.Replay(50, 20);
  phone.Talk(2 * kWindow);
  const Samples in_bursts = Decode(QCODEC_G726, Pack(Listen(channel)));
  ASSERT_GT(in_bursts.size(), 4000U);
  EXPECT_GE(CleanShare(in_bursts, 1000), 0.9);
}

}  // namespace
}  // namespace test
