/*
 * Opens calls on the engine through real UDP sockets, feeds them packets and collects what comes
 * back, with codec helpers to make and check audio. A Call sets up its session in the constructor,
 * learns the engine's port from a callback, and from then on sends to that port. The engine must
 * have been started with Engine::Init before a Call is made, as the constructor already asks it
 * for a session.
 */
#include "tests/lib/qmedia/engine_fixture.h"

#include <sys/stat.h>

#include <thread>

#include "lib/qmedia/codecs.h"

namespace test {

Call::Call(const qmedia_channel_params& params) : Call(qmedia_alloc_channel(params), 0) {}

// The ports follow from the numbers, so that calls do not collide: channel 3 with session 1 gets
// 20032 for RTP and 20033 for RTCP. Five sessions fit before the next channel's ports begin.
Call::Call(uint32_t existing_channel, uint32_t new_session)
    : channel(existing_channel), session(new_session), peer_port(20000 + 10 * channel + 2 * session) {
  const ice_info peer = ice_info_fill_simple(q_sockaddr_from_str(kServerAddress)->WithPort(peer_port));
  qmedia_session_new(channel, session, {.peer = {peer}},
                     [this](auto, auto, const ice_info& local, auto, auto) {
                       for (const ice_candidate& candidate : local.candidates) {
                         if (candidate.component_id == kIceRtpComponent)
                           engine_port = candidate.address.port();
                       }
                     });
  // The port is checked straight after the call, so the callback has to run before
  // qmedia_session_new returns.
  EXPECT_NE(engine_port, 0);
  qmedia_session_complete(channel, session, 0, {}, {},
                          [](auto, auto, IceResult status, auto, auto, bool cancelled) {
                            EXPECT_EQ(status, IceResult::kOk);
                            EXPECT_FALSE(cancelled);
                          });
}

void Call::Send(ByteView packet) {
  const auto count = [&] { return qmedia_session_get_rtp_stats(channel, session)->received_packets; };
  // Taken before the packet leaves; a count taken later might include it already, and the loop
  // would wait for another one.
  const uint32_t before = count();
  rtp.Send(wire::AsText(packet), engine_port, kServerAddress);
  // Asking without a pause keeps the channel busy, so the media thread often has to put the socket aside.
  const auto deadline = std::chrono::steady_clock::now() + kPatience;
  while (count() == before) {
    ASSERT_LT(std::chrono::steady_clock::now(), deadline);
    std::this_thread::yield();
  }
}

std::vector<SentPacket> Call::Received() {
  std::vector<SentPacket> packets;
  // Takes what is queued and stops at the first empty read, so it does not wait for packets still
  // to come.
  while (const auto datagram = rtp.Receive(kNoWait)) {
    const ByteView bytes = wire::AsBytes(datagram->bytes);
    packets.push_back({*wire::View<rtp::Header>(bytes), wire::ToBytes(bytes.subspan(sizeof(rtp::Header)))});
  }
  return packets;
}

qmedia_media_config Talk(uint32_t codec) {
  return {.send_codec = codec,
          .rtp_map = {{QMEDIA_CODEC_PCMU, 0}, {QMEDIA_CODEC_PCMA, 8}, {QMEDIA_CODEC_G726_32, 96}},
          .dtmf_payload_type = 101,
          .enable_in = true,
          .enable_out = true};
}

Bytes Encode(uint32_t codec, const Samples& samples) {
  const QcodecPtr encoder = qcodec_new(qmedia::codec2qcodec(codec));
  // One byte per sample is the most these codecs need; G.726 at 32 kbit/s makes 80 bytes of 160
  // samples, hence the second resize.
  Bytes bytes(samples.size());
  bytes.resize(qcodec_encode(encoder.get(), samples.data(), std::ssize(samples), bytes.data()));
  return bytes;
}

Samples Decode(uint32_t codec, ByteView bytes) {
  const QcodecPtr decoder = qcodec_new(qmedia::codec2qcodec(codec));
  // G.726 at 32 kbit/s packs two samples in a byte, so 80 bytes may become 160 samples.
  Samples samples(2 * bytes.size());
  samples.resize(qcodec_decode(decoder.get(), bytes.data(), std::ssize(bytes), samples.data()));
  return samples;
}

Bytes Payloads(const std::vector<SentPacket>& packets) {
  Bytes all;
  for (const SentPacket& packet : packets)
    all.insert(all.end(), packet.payload.begin(), packet.payload.end());
  return all;
}

Program ServeFiles() {
  // The result is not looked at, as the directory may be there already.
  mkdir("/tmp/www", 0755);
  WriteFile("/tmp/lighttpd.conf", R"(server.document-root = "/tmp/www"
      server.stat-cache-engine = "disable"
      mimetype.assign = (".wav" => "audio/wav"))");
  Program lighttpd{{"lighttpd", "-D", "-f", "/tmp/lighttpd.conf"}};
  // A client that connected before the port listens would be refused.
  EXPECT_TRUE(WaitUntil([] { return TcpPortListens(80); }));
  return lighttpd;
}

// ASSERT_EQ returns from its function, which a constructor does not allow, so this is a method of
// its own.
void Engine::Init() { ASSERT_EQ(qmedia_init(50000, 58000, 512, &status_socket_), 0); }

std::vector<qmedia_status> Engine::TakeStatuses() {
  std::vector<qmedia_status> statuses;
  // Ends when recv has nothing waiting and gives -1.
  for (qmedia_status status{}; recv(status_socket_.get(), &status, sizeof status, MSG_DONTWAIT) > 0;) {
    statuses.push_back(status);
  }
  return statuses;
}

}  // namespace test
