// The real mediaresd, between a scripted main board and a scripted server: its admission and its sessions.
#pragma once

#include <gtest/gtest.h>

#include "lib/qmedia/qmedia.h"
#include "lib/wire/reader.h"
#include "lib/wire/writer.h"
#include "proto/link/media_resource.h"
#include "proto/link/mrc.h"
#include "tests/mediares/terminal.h"
#include "tests/support/board.h"
#include "tests/support/peers.h"
#include "tests/support/process_test.h"

namespace test {
namespace served {

using namespace mr_link;

class MediaresdTest : public ProcessTest {
 protected:
  MediaresdTest() = default;
  // On the CPU of a media card, whose frame devices give the 10-ms clock of the audio. Its serial line is
  // still the test's.
  explicit MediaresdTest(const Command& card) : card_(std::in_place, card) {}

  // The body of the next frame of that type from the card agent; those before it are passed over.
  Bytes AwaitCardFrame(uint32_t type) {
    std::optional<Bytes> body;
    EXPECT_TRUE(RunUntil([&] { return (body = TakeCardFrame(from_card_, type)).has_value(); }))
        << "no frame of type " << type;
    return body.value_or(Bytes{});
  }

  // Gives the type of the Startup. `fill` adds to the StartupAck what a server may also send.
  uint32_t Admit(const std::function<void(pb::Arena&, MediaResource__StartupAck&)>& fill = {}) {
    AwaitCardFrame(mrc::kProtobufType + mrc::MRC_STARTUP_REQ);
    pb::Arena arena;
    auto& cfm = arena.New(mrc_msg__startup_cfm__init);
    PB_SET(cfm, yourkey, 0x01000001);
    cfm.server = arena.Text(kLoopback);
    const Bytes frame = mrc::MakeFrame(mrc::kProtobufType + mrc::MRC_STARTUP_CFM, pb::Pack(cfm.base));
    for (int i = 0; i < 2; ++i) line_.Type(frame);  // the second must change nothing
    link_ = listener_.Accept();
    const uint32_t type = ReceiveFrame();

    auto& ack = arena.New(media_resource__startup_ack__init);
    ack.has_internal_srtp = ack.has_external_srtp = 1;
    ack.n_servers = 1;
    ack.servers = &cfm.server;
    if (fill) fill(arena, ack);
    Send(kStartupAck, ack.base);
    return type;
  }

  // The card closes its transports when it has lost the server.
  bool AwaitGoodbye() {
    while (wire::ToHex(AwaitCardFrame(mrc::kProtobufType + mrc::MRC_HEARTBEAT_IND)) != "0800")
      if (HasFailure()) return false;
    return true;
  }

  // It is admitted again ten seconds later.
  uint32_t Readmit(const std::function<void(pb::Arena&, MediaResource__StartupAck&)>& fill = {}) {
    if (!AwaitGoodbye()) return 0;
    JumpClock(10s);
    return Admit(fill);
  }

  // Its type; the body is kept.
  uint32_t ReceiveFrame() {
    const auto header = wire::Reader{wire::AsBytes(link_.Receive(sizeof(FrameHeader)))}.record<FrameHeader>();
    if (header.length < sizeof(FrameHeader)) throw std::runtime_error{"mediaresd sent nothing"};
    body_ = wire::ToBytes(wire::AsBytes(link_.Receive(header.length - sizeof(FrameHeader))));
    return header.type;
  }

  void SendRaw(ByteView frame) { EXPECT_TRUE(link_.Send(wire::AsText(frame))); }
  void Send(Code code, const ProtobufCMessage& message) { SendRaw(PackFrame(code, message)); }

  // The types of the frames before it are kept in `passed_over_`.
  template <typename Message>
  pb::Unpacked<Message> Await(Code code, pb::Unpacker<Message> unpack) {
    for (uint32_t type; (type = ReceiveFrame()) != kProtobufType + code;) passed_over_.push_back(type);
    return pb::Unpack(unpack, body_);
  }

  pb::Unpacked<MediaResource__AllocateCfm> Allocate() {
    pb::Arena arena;
    auto& request = arena.New(media_resource__allocate_req__init);
    request.has_context = 1;
    request.rfp_address = SockAddrToPb(arena, {});
    for (const uint8_t byte : PackFrame(kAllocateReq, request.base)) SendRaw({&byte, 1});
    return Await(kAllocateCfm, media_resource__allocate_cfm__unpack);
  }

  // Also shows that all that was sent before has been handled.
  pb::Unpacked<MediaResource__StatCfm> Statistics() {
    MediaResource__StatReq request = MEDIA_RESOURCE__STAT_REQ__INIT;
    request.has_context = 1;
    Send(kStatReq, request.base);
    return Await(kStatCfm, media_resource__stat_cfm__unpack);
  }

  // Talks PCMU with 20-ms packets both ways, secured with `key` unless it is empty.
  static MediaResource__ConfigReq& Talk(pb::Arena& arena, uint32_t channel, const Bytes& key) {
    auto& config = arena.New(media_resource__config_req__init);
    PB_SET(config, context, key.size());
    PB_SET(config, resource_id, channel);
    PB_SET(config, session_id, 0);
    PB_SET(config, send_codec, QMEDIA_CODEC_PCMU);
    PB_SET(config, p_time, 20);
    PB_SET(config, enable_in, 1);
    PB_SET(config, enable_out, 1);
    auto& pcmu = arena.New(media_resource__rtpmap__init);
    pcmu.codec = QMEDIA_CODEC_PCMU;
    config.n_rtp_map = 1;
    config.rtp_map = arena.Array<MediaResource__RTPMap*>(1);
    config.rtp_map[0] = &pcmu;
    if (key.empty()) return config;
    PB_SET(config, send_master_key, arena.Data(key));
    PB_SET(config, recv_master_key, arena.Data(key));
    PB_SET(config, send_mki, arena.Data({}));
    PB_SET(config, recv_mki, arena.Data({}));
    return config;
  }

  // Opens session 0 of the channel towards a peer without ICE, and gives the session's RTP port.
  uint16_t OpenSession(uint32_t channel, uint16_t peer_port) {
    pb::Arena arena;
    auto& request = arena.New(media_resource__session_new_req__init);
    PB_SET(request, context, channel);
    PB_SET(request, resource_id, channel);
    PB_SET(request, session_id, 0);
    auto& ice = arena.New(media_resource__ice__init);
    ice.n_candidates = 2;
    ice.candidates = arena.Array<MediaResource__ICECandidate*>(2);
    for (uint32_t component = 1; component <= 2; ++component) {
      auto& candidate = arena.New(media_resource__icecandidate__init);
      PB_SET(candidate, component, component);
      candidate.address =
          SockAddrToPb(arena, q_sockaddr_from_str(kServerAddress)->WithPort(peer_port + component - 1));
      ice.candidates[component - 1] = &candidate;
    }
    request.ice = &ice;
    Send(kSessionNewReq, request.base);
    const auto cfm = Await(kSessionNewCfm, media_resource__session_new_cfm__unpack);
    EXPECT_TRUE(cfm->ice && cfm->ice->n_candidates >= 1);
    if (!cfm->ice || cfm->ice->n_candidates == 0) return 0;

    auto& complete = arena.New(media_resource__complete_req__init);
    PB_SET(complete, context, channel);
    PB_SET(complete, resource_id, channel);
    PB_SET(complete, session_id, 0);
    PB_SET(complete, peer_id, 0);
    Send(kCompleteReq, complete.base);
    Await(kCompleteCfm, media_resource__complete_cfm__unpack);
    return PbToSockAddr(cfm->ice->candidates[0]->address).port();
  }

  pb::Unpacked<MediaResource__SessionFreeCfm> FreeSession(uint32_t channel) {
    MediaResource__SessionFreeReq request = MEDIA_RESOURCE__SESSION_FREE_REQ__INIT;
    PB_SET(request, context, channel);
    PB_SET(request, resource_id, channel);
    PB_SET(request, session_id, 0);
    Send(kSessionFreeReq, request.base);
    return Await(kSessionFreeCfm, media_resource__session_free_cfm__unpack);
  }

  std::optional<SimulatedBoard> card_;
  Bytes from_card_;
  Terminal line_{"/dev/ttyS1",
                 [this](ByteView bytes) { from_card_.insert(from_card_.end(), bytes.begin(), bytes.end()); }};
  TcpListener listener_{kPort};
  TcpPeer link_;
  Bytes body_;
  std::vector<uint32_t> passed_over_;
  Program program_{{"mediaresd"}};
};

}  // namespace served

using served::MediaresdTest;

}  // namespace test
