// 32 channels of a media card talk SRTP both ways, in rounds of 10 s: no packet may be lost, and mediaresd
// may use at most twice the processor time of a bare loop that does the same device reads and writes, socket
// calls and cryptography. Each holds the card's frame devices, so mediaresd is started afresh for each of its
// rounds and stopped before the bare loop's.
#include <arpa/inet.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <time.h>

#include <thread>

#include "bench/support/bench.h"
#include "lib/platform/device.h"
#include "lib/qmedia/rtp/format.h"
#include "lib/qmedia/rtp/srtp.h"
#include "lib/qsf/text.h"
#include "tests/mediares/mediaresd.h"

namespace test {
namespace {

constexpr uint32_t kChannels = 32;
constexpr int kRounds = 5;          // of each, in turns
constexpr int kPackets = 500;       // of a round: 10 s of 20-ms packets
constexpr size_t kFrameBytes = 80;  // 10 ms of PCMU
constexpr size_t kPacketBytes = 2 * kFrameBytes;
constexpr int kNoTimeout = -1;

std::unique_ptr<srtp_context> NewContext() {
  srtp_params params;
  params.master_key.fill('Z');
  return srtp_init(params);
}

sockaddr_in Address(uint16_t port) {
  sockaddr_in address{.sin_family = AF_INET, .sin_port = htons(port)};
  inet_pton(AF_INET, kServerAddress, &address.sin_addr);
  return address;
}

bool SendTo(int fd, ByteView packet, const sockaddr_in& to) {
  return sendto(fd, packet.data(), packet.size(), 0, reinterpret_cast<const sockaddr*>(&to), sizeof to) ==
         std::ssize(packet);
}

// Protects a packet of silence in `buffer` and gives it whole.
ByteView ProtectedPacket(srtp_context& context, uint16_t sequence, uint32_t ssrc, Octets<1500>& buffer) {
  const rtp::Header header{
      .flags = rtp::kVersion2, .sequence = sequence, .timestamp = 160U * sequence, .ssrc = ssrc};
  const ByteView head = wire::BytesOf(header);
  std::copy(head.begin(), head.end(), buffer.begin());
  const MutableBytes payload = MutableBytes{buffer}.subspan(head.size(), kPacketBytes);
  std::fill(payload.begin(), payload.end(), 0xFF);
  SrtpTrailer trailer;
  const ByteView tail = srtp_protect(context, head, payload, trailer);
  std::copy(tail.begin(), tail.end(), payload.end());
  return ByteView{buffer}.first(head.size() + payload.size() + tail.size());
}

// Checks a received packet in place: whether it is authentic, and its sequence number.
std::optional<uint16_t> Unprotected(srtp_context& context, MutableBytes packet) {
  if (packet.size() < sizeof(rtp::Header)) return std::nullopt;
  const auto header = wire::View<rtp::Header>(packet);
  const uint16_t sequence = header->sequence;
  if (!srtp_unprotect(context, packet.first(sizeof(rtp::Header)), packet.subspan(sizeof(rtp::Header))))
    return std::nullopt;
  return sequence;
}

// The far end of one channel. It answers each packet with one of its own, so both ways carry 50 packets a
// second, paced by the card's clock.
struct Phone {
  UdpPeer socket;
  sockaddr_in far_end{};
  std::unique_ptr<srtp_context> in = NewContext();
  std::unique_ptr<srtp_context> out = NewContext();
  int received = 0;  // and authentic
  int sent = 0;

  void Receive(bool answer) {
    Octets<1500> buffer;
    const ssize_t length = recv(socket.fd(), buffer.data(), buffer.size(), MSG_DONTWAIT);
    if (length <= 0) return;
    if (!Unprotected(*in, MutableBytes{buffer}.first(length))) return;
    ++received;
    if (!answer) return;
    const ByteView packet = ProtectedPacket(*out, static_cast<uint16_t>(sent), 0x5000, buffer);
    if (SendTo(socket.fd(), packet, far_end)) ++sent;
  }
};

using Phones = std::array<Phone, kChannels>;

// Until each has received `kPackets`; false when all fell silent for a second.
bool Converse(Phones& phones) {
  const Fd epoll{epoll_create1(EPOLL_CLOEXEC)};
  for (uint32_t n = 0; n < kChannels; ++n) {
    epoll_event event{.events = EPOLLIN, .data{.u32 = n}};
    epoll_ctl(epoll.get(), EPOLL_CTL_ADD, phones[n].socket.fd(), &event);
  }
  std::array<epoll_event, kChannels> events;
  while (!std::ranges::all_of(phones, [](const Phone& phone) { return phone.received >= kPackets; })) {
    const int count = epoll_wait(epoll.get(), events.data(), events.size(), 1000);
    if (count <= 0) return false;
    for (int i = 0; i < count; ++i) {
      Phone& phone = phones[events[i].data.u32];
      phone.Receive(phone.received < kPackets);
    }
  }
  return true;
}

// What is still on its way once the channels have stopped.
void Drain(Phones& phones) {
  std::this_thread::sleep_for(200ms);
  for (Phone& phone : phones) {
    while (recv(phone.socket.fd(), nullptr, 0, MSG_DONTWAIT | MSG_PEEK) >= 0) phone.Receive(false);
  }
}

// What the card's side does for each channel, with nothing around it: a frame each way every 10 ms, a packet
// each way every 20 ms, and their cryptography.
class BareLoop {
 public:
  struct Work {
    double seconds;  // of the processor
    std::array<int, kChannels> reads{};
    std::array<int, kChannels> writes{};
  };

  explicit BareLoop(const Phones& phones) {
    for (uint32_t n = 0; n < kChannels; ++n) {
      Channel& channel = channels_[n];
      channel.id = n;
      const int dsp = static_cast<int>(n / (kChannels / 2));
      channel.from_dsp = platform::Device::Open(Format("/dev/adpcm2pcmdsp%d", dsp), O_RDWR | O_NONBLOCK);
      channel.to_dsp = platform::Device::Open(Format("/dev/pcm2adpcmdsp%d", dsp), O_RDWR | O_NONBLOCK);
      EXPECT_TRUE(channel.from_dsp && channel.to_dsp) << "channel " << n;
      for (auto* device : {&channel.from_dsp, &channel.to_dsp}) device->Ioctl(kStartRequest, kPcmuMode);
      channel.far_end = Address(phones[n].socket.port());
      Watch(channel.from_dsp.descriptor(), EPOLLIN | EPOLLET, n, kFromDsp);
      Watch(channel.to_dsp.descriptor(), EPOLLOUT | EPOLLET, n, kToDsp);
      Watch(channel.socket.fd(), EPOLLIN, n, kSocket);
    }
  }

  uint16_t port(uint32_t channel) const { return channels_[channel].socket.port(); }

  // Until `stop`.
  Work Run(const std::atomic<bool>& stop) {
    std::array<epoll_event, 3 * kChannels> events;
    while (!stop) {
      const int count = epoll_wait(epoll_.get(), events.data(), events.size(), 100);
      for (int i = 0; i < count; ++i) Handle(channels_[events[i].data.u32 >> 2], events[i].data.u32 & 3);
    }
    timespec used{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &used);
    for (Channel& channel : channels_) {
      for (auto* device : {&channel.from_dsp, &channel.to_dsp}) device->Ioctl(kStopRequest);
    }
    work_.seconds = static_cast<double>(used.tv_sec) + static_cast<double>(used.tv_nsec) / 1e9;
    return work_;
  }

 private:
  static constexpr uint32_t kStartRequest = 0;
  static constexpr uint32_t kStopRequest = 1;
  static constexpr unsigned long kPcmuMode = 0;
  enum Source : uint32_t { kFromDsp, kToDsp, kSocket };

  struct Channel {
    platform::Device from_dsp;
    platform::Device to_dsp;
    UdpPeer socket{0, kServerAddress};
    sockaddr_in far_end{};
    std::unique_ptr<srtp_context> in = NewContext();
    std::unique_ptr<srtp_context> out = NewContext();
    uint16_t sequence = 0;
    size_t filled = 0;
    Octets<kPacketBytes> received{};
    uint32_t id = 0;
  };

  void Watch(int fd, uint32_t events, uint32_t channel, Source source) {
    epoll_event event{.events = events, .data{.u32 = channel << 2 | source}};
    EXPECT_EQ(epoll_ctl(epoll_.get(), EPOLL_CTL_ADD, fd, &event), 0);
  }

  void Handle(Channel& channel, uint32_t source) {
    Octets<1500> buffer;
    if (source == kFromDsp) {
      Octets<kFrameBytes> frame;
      if (channel.from_dsp.Read(frame) == std::ssize(frame)) ++work_.reads[channel.id];
      if ((channel.filled += kFrameBytes) < kPacketBytes) return;
      channel.filled = 0;
      const ByteView packet = ProtectedPacket(*channel.out, channel.sequence++, 0x60000, buffer);
      SendTo(channel.socket.fd(), packet, channel.far_end);
    } else if (source == kToDsp) {
      const ByteView frame = ByteView{channel.received}.first(kFrameBytes);
      if (channel.to_dsp.Write(frame) == std::ssize(frame)) ++work_.writes[channel.id];
    } else {
      sockaddr_in from{};
      socklen_t size = sizeof from;
      const ssize_t length = recvfrom(channel.socket.fd(), buffer.data(), buffer.size(), 0,
                                      reinterpret_cast<sockaddr*>(&from), &size);
      if (length > 0 && Unprotected(*channel.in, MutableBytes{buffer}.first(length))) {
        std::copy_n(buffer.begin() + sizeof(rtp::Header), kPacketBytes, channel.received.begin());
      }
    }
  }

  Fd epoll_{epoll_create1(EPOLL_CLOEXEC)};
  Work work_;
  std::array<Channel, kChannels> channels_;
};

class Media : public MediaresdTest {
 protected:
  Media() : MediaresdTest({"--media-card", "1"}) {}

  struct Round {
    double seconds = 0;  // of the processor
    int sent = 0;        // by both ends
    int lost = 0;
  };

  // One round of mediaresd, admitted afresh, from the first channel's configuration to the last packet.
  Round EngineRound() {
    Admit();
    Phones phones;
    std::vector<uint32_t> channels;
    for (Phone& phone : phones) {
      const uint32_t channel = Allocate()->resource_id;
      const uint16_t port = OpenSession(channel, phone.socket.port());
      EXPECT_NE(port, 0);
      phone.far_end = Address(port);
      channels.push_back(channel);
    }
    const double before = bench::ProcessorSeconds(program_.pid());
    for (const uint32_t channel : channels) {
      pb::Arena arena;
      Send(mr_link::kConfigReq, Talk(arena, channel, Bytes(30, 'Z')).base);
      Await(mr_link::kConfigCfm, media_resource__config_cfm__unpack);
    }
    EXPECT_TRUE(Converse(phones)) << "the channels fell silent";
    Round round{.seconds = bench::ProcessorSeconds(program_.pid()) - before};

    // Both ways: what one end counts as sent that the other did not count as received.
    std::this_thread::sleep_for(200ms);
    for (uint32_t n = 0; n < kChannels; ++n) {
      const auto freed = FreeSession(channels[n]);
      if (!freed->rtcp_incoming_stat || !freed->rtcp_incoming_stat->common || !freed->rtcp_outgoing_stat ||
          !freed->rtcp_outgoing_stat->common) {
        ADD_FAILURE() << "no statistics for channel " << n;
        continue;
      }
      const int engine_sent = static_cast<int>(freed->rtcp_outgoing_stat->common->packets);
      round.sent += phones[n].sent + engine_sent;
      round.lost +=
          phones[n].sent - static_cast<int>(freed->rtcp_incoming_stat->common->packets) + engine_sent;
    }
    Drain(phones);
    for (const Phone& phone : phones) round.lost -= phone.received;
    // It holds the card's frame devices, which the bare loop takes next.
    program_.Stop();
    from_card_.clear();
    return round;
  }

  // The same traffic against the bare loop, for as long.
  static double BareRound() {
    Phones phones;
    BareLoop bare{phones};
    for (uint32_t n = 0; n < kChannels; ++n) phones[n].far_end = Address(bare.port(n));
    std::atomic<bool> stop = false;
    BareLoop::Work work{};
    std::thread loop{[&] { work = bare.Run(stop); }};
    EXPECT_TRUE(Converse(phones)) << "the bare loop fell silent";
    stop = true;
    loop.join();
    // A frame each way every 10 ms. The reads pace the packets; a write misses a tick when the loop comes
    // late to the device's edge, as the engine's would.
    for (uint32_t n = 0; n < kChannels; ++n) {
      EXPECT_GE(work.reads[n], 2 * kPackets) << "channel " << n;
      EXPECT_GE(work.writes[n], 2 * kPackets - kPackets / 100) << "channel " << n;
    }
    return work.seconds;
  }
};

TEST_F(Media, ThirtyTwoChannelsOfSrtp) {
  bench::Rounds rounds{Format("mediaresd, 32 channels for %d s", kPackets / 50), "bare loop", "s"};
  int lost = 0;
  int sent = 0;
  for (int round = 0; round < kRounds; ++round) {
    if (round > 0) program_ = Program{{"mediaresd"}};
    const Round engine = EngineRound();
    lost += engine.lost;
    sent += engine.sent;
    rounds.Add(engine.seconds, BareRound());
  }
  bench::ExpectRatioAtMost(0, {"packets lost", static_cast<double>(lost), ""},
                           {"packets sent", static_cast<double>(sent), ""});
  rounds.ExpectRatioAtMost(2);
}

}  // namespace
}  // namespace test
