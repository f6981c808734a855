// A call between a handset and SIPp through the real SIP process, HL_ME, media-resource manager and
// mediaresd, as the link between the last two shows it. Only the DECT stack is scripted.
#include <pcap/pcap.h>

#include "lib/qmedia/rtp/format.h"
#include "lib/qsf/io.h"
#include "lib/wire/reader.h"
#include "proto/link/media_resource.h"
#include "server/core/process_table.h"
#include "server/sipcall/xml_path.h"
#include "tests/server/sip_calls/mediaresd_call.h"

namespace test {
namespace {

using namespace mr_link;

// Reads, off the loopback interface, what the server sends to mediaresd. On loopback nothing is lost or
// reordered, so the payloads of the segments join up into the byte stream.
class LinkTap {
 public:
  LinkTap() : capture_(pcap_create("lo", error_.data())) {
    pcap_set_snaplen(capture_.get(), 1 << 16);
    pcap_set_immediate_mode(capture_.get(), 1);
    EXPECT_GE(pcap_activate(capture_.get()), 0) << pcap_geterr(capture_.get());
    bpf_program program{};
    EXPECT_EQ(pcap_compile(capture_.get(), &program, Format("tcp src port %u", kPort).c_str(), 1, 0), 0);
    EXPECT_EQ(pcap_setfilter(capture_.get(), &program), 0);
    pcap_freecode(&program);
    pcap_setnonblock(capture_.get(), 1, error_.data());
    readable_ = RegisterIOHandler(
        pcap_get_selectable_fd(capture_.get()), EPOLLIN,
        [this](uint32_t) {
          pcap_dispatch(capture_.get(), -1, &LinkTap::OnPacket, reinterpret_cast<u_char*>(this));
        },
        "tap");
  }

  // The message numbers that the server sent, in order.
  const std::vector<uint32_t>& sent() const { return sent_; }

  template <typename Message>
  pb::Unpacked<Message> Last(Code code, pb::Unpacker<Message> unpack) const {
    const auto found = last_.find(kProtobufType + code);
    return found == last_.end() ? nullptr : pb::Unpack(unpack, found->second);
  }

 private:
  static constexpr size_t kEthernetHeader = 14;

  static void OnPacket(u_char* self, const pcap_pkthdr* header, const u_char* bytes) {
    wire::Reader ip{
        ByteView{bytes, header->caplen}.subspan(std::min<size_t>(kEthernetHeader, header->caplen))};
    const size_t ip_header = (ip.u8() & 0x0F) * 4u;
    ip.skip(1);
    const size_t ip_length = ip.be16();
    ByteView segment{bytes + kEthernetHeader, header->caplen - kEthernetHeader};
    if (!ip.ok() || ip_length > segment.size() || ip_header + 20 > ip_length) return;
    segment = segment.subspan(ip_header, ip_length - ip_header);
    const size_t tcp_header = (segment[12] >> 4) * 4u;
    reinterpret_cast<LinkTap*>(self)->Take(segment.subspan(std::min(tcp_header, segment.size())));
  }

  void Take(ByteView payload) {
    stream_.insert(stream_.end(), payload.begin(), payload.end());
    while (stream_.size() >= 8) {
      wire::Reader in{stream_};
      const uint32_t length = in.be32();
      const uint32_t type = in.be32();
      if (length < 8 || stream_.size() < length) return;
      sent_.push_back(type - kProtobufType);
      last_[type].assign(stream_.begin() + 8, stream_.begin() + length);
      stream_.erase(stream_.begin(), stream_.begin() + length);
    }
  }

  std::array<char, PCAP_ERRBUF_SIZE> error_{};
  std::unique_ptr<pcap_t, decltype([](pcap_t* capture) { pcap_close(capture); })> capture_;
  IoHandler readable_;
  Bytes stream_;
  std::vector<uint32_t> sent_;
  std::map<uint32_t, Bytes> last_;
};

class WithMediaresdAndSipp : public MediaresdCall {
 protected:
  using MediaresdCall::MediaresdCall;

  void SetUp() override {
    UseThePeerAsProxy();
    ConfigSetBool("sip.music_on_hold", true);
    ConfigSetBool("sip.media.turn.enable", true);
    ConfigSetString("sip.media.turn.server", "turn:127.0.0.1:3479");
    StartWithTheCard({PROTOCOL_HANDLER_PROCESS_ID, MR_MANAGE_PROCESS_ID, HL_ME_PROCESS_ID, APP_CC_PROCESS_ID,
                      APP_CC_SIP_PROCESS_ID, APP_CC_MANAGER_PROCESS_ID, SYSTEM_OPTION_PROCESS_ID});
  }

  LinkTap tap_;
};

TEST_F(WithMediaresdAndSipp, ACallHeldWithMusicAndHungUpUsesAndFreesItsChannel) {
  Program sipp{{"sipp", "-sf", SourcePath("tests/server/sip_calls/hold_callee.xml"), "-i", kServerAddress,
                "-p", "5070", "-m", "1", "-nostdin", "-nr"}};
  ASSERT_TRUE(WaitUntil([] { return UdpPortIsBound(kPeerPort); }));
  FromHandset(IWU_PRIMITIVE, CC_SETUP_prim);
  // Dialled en bloc, the number goes out as soon as mediaresd has given a channel, with no timer to jump: a
  // jump once the INVITE is out would pass its retransmission timer before SIPp's answer, in real time, is
  // read, and SIPp, expecting the ACK, ends the call on the repeated INVITE.
  Keys("300");
  ASSERT_TRUE(iwu_.Await(IWU_PRIMITIVE, CC_CONNECT_prim));
  const sip::SipEndpoint& endpoint = *sip::SipEndpointFind(ppid_);
  ASSERT_TRUE(RunUntil([&] { return endpoint.active_call->state == sip::SipCallState::ActiveCall; }));
  Keys(kRecall);
  ASSERT_TRUE(RunUntil(
      [&] { return endpoint.active_call->remote_media.direction == sip::MediaDirection::kRecvOnly; }));
  ASSERT_TRUE(RunUntil([&] { return tap_.Last(kConfigReq, media_resource__config_req__unpack)->play_moh; }));
  const auto held = tap_.Last(kConfigReq, media_resource__config_req__unpack);
  EXPECT_EQ(std::tuple(held->enable_in, held->enable_out, held->play_moh), std::tuple(0, 0, 1));

  FromHandset(IWU_PRIMITIVE, CC_RELEASE_prim);
  ASSERT_TRUE(RunUntil([&] { return !sipp.Running(); }));
  EXPECT_EQ(sipp.Wait(), 0) << sipp.Output();
  ASSERT_TRUE(RunUntil([&] { return tap_.Last(kFreeReq, media_resource__free_req__unpack) != nullptr; }));
  const std::vector<uint32_t>& sent = tap_.sent();
  EXPECT_EQ(std::vector(std::find(sent.begin(), sent.end(), kAllocateReq), sent.end()),
            (std::vector<uint32_t>{kAllocateReq, kSessionNewReq, kConfigReq, kCompleteReq, kConfigReq,
                                   kSessionFreeReq, kFreeReq}));

  const auto allocation = tap_.Last(kAllocateReq, media_resource__allocate_req__unpack);
  ASSERT_TRUE(allocation && allocation->stun && allocation->stun->n_addresses > 0);
  EXPECT_EQ(q_sockaddr_to_str(PbToSockAddr(allocation->stun->addresses[0])), "127.0.0.1:3479");
}

// A Lync call whose audio runs through mediaresd on a media card for some seconds; the quality report at its
// end counts the packets that really went each way.
class LyncWithMediaresdOnACard : public WithMediaresdAndSipp {
 protected:
  static constexpr uint16_t kAudioPort = 41000;  // as the callee's answer names it
  static constexpr char kMessages[] = "/tmp/lync_callee_messages.log";

  LyncWithMediaresdOnACard() : WithMediaresdAndSipp({"--media-card", "1"}) {}

  void SetUp() override {
    ConfigSetBool("sip.lync.enable", true);
    WithMediaresdAndSipp::SetUp();
    const ProcessScope scope{PROTOCOL_HANDLER_PROCESS_ID};
    sip::SipEndpointFind(ppid_)->qos_uri = sip::ParseUri(Format("sip:qoe@%s;transport=udp", kServerAddress));
  }

  // The report as SIPp received it.
  static std::string Report() {
    const std::string log = ::ReadFile(kMessages).value_or("");
    const size_t service = log.find("SERVICE sip:qoe@");
    const size_t start = log.find("<?xml", service);
    const size_t end = log.find("</VQReportEvent>", start);
    if (service == log.npos || start == log.npos || end == log.npos) return "";
    return log.substr(start, end + std::strlen("</VQReportEvent>") - start);
  }

  // Answers each packet of mediaresd with one of its own, as a phone on the same clock would.
  void Talk(UdpPeer& phone, int count) {
    for (uint16_t n = 0; n < count; ++n) {
      const auto datagram = phone.Receive(2s);
      ASSERT_TRUE(datagram) << "mediaresd fell silent after " << received_;
      ++received_;
      mediaresd_port_ = datagram->port;
      rtp::Header header{.flags = rtp::kVersion2, .sequence = n, .timestamp = 160U * n, .ssrc = 77};
      std::string packet{wire::AsText(wire::BytesOf(header))};
      packet.append(160, '\xFF');
      ASSERT_TRUE(phone.Send(packet, datagram->port, kServerAddress));
      ++sent_;
    }
  }

  int sent_ = 0;
  int received_ = 0;
  uint16_t mediaresd_port_ = 0;
};

TEST_F(LyncWithMediaresdOnACard, CallEndReportCountsThePacketsThatFlowed) {
  UdpPeer phone{kAudioPort};
  Program sipp{{"sipp", "-sf", SourcePath("tests/server/sip_calls/lync_callee.xml"), "-i", kServerAddress,
                "-p", "5070", "-m", "2", "-nostdin", "-nr", "-trace_msg", "-message_file", kMessages}};
  ASSERT_TRUE(WaitUntil([] { return UdpPortIsBound(kPeerPort); }));
  FromHandset(IWU_PRIMITIVE, CC_SETUP_prim);
  Keys("300");
  ASSERT_TRUE(iwu_.Await(IWU_PRIMITIVE, CC_CONNECT_prim));
  const sip::SipEndpoint& endpoint = *sip::SipEndpointFind(ppid_);
  ASSERT_TRUE(RunUntil([&] { return endpoint.active_call->state == sip::SipCallState::ActiveCall; }));

  constexpr int kThreeSeconds = 150;  // packets of 20 ms
  Talk(phone, kThreeSeconds);
  // mediaresd counts a packet as it reads it, and the session's end drops one still in its socket. The
  // phone's last packet went just now, and mediaresd's thread for media may not yet have run.
  ASSERT_TRUE(RunUntil([&] { return !UdpPortHasUnread(mediaresd_port_); }));
  FromHandset(IWU_PRIMITIVE, CC_RELEASE_prim);
  ASSERT_TRUE(RunUntil([&] { return !sipp.Running(); }));
  EXPECT_EQ(sipp.Wait(), 0) << sipp.Output();
  while (phone.Receive(200ms)) ++received_;  // those sent until the session was freed

  const std::string report = Report();
  ASSERT_NE(report, "") << ::ReadFile(kMessages).value_or("");
  std::optional<std::string> inbound, outbound, codec, loss;
  const std::string media = "VQReportEvent.VQSessionReport.MediaLine.";
  EXPECT_EQ(sip::XmlPathParse(report, {{media + "InboundStream.Network.Utilization.Packets", inbound},
                                       {media + "OutboundStream.Network.Utilization.Packets", outbound},
                                       {media + "InboundStream.Payload.Audio.PayloadDescription", codec},
                                       {media + "InboundStream.Network.PacketLoss.LossRate", loss}}),
            4)
      << report;
  EXPECT_EQ(inbound, std::to_string(sent_)) << report;
  EXPECT_EQ(outbound, std::to_string(received_)) << report;
  EXPECT_EQ(codec, "PCMU");
  EXPECT_EQ(loss, "0");
}

}  // namespace
}  // namespace test
