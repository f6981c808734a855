// The running engine between the test's frame devices and peers on real sockets.
#pragma once

#include <gmock/gmock.h>

#include "lib/qmedia/qmedia.h"
#include "lib/qmedia/rtp/format.h"
#include "tests/lib/qmedia/frame_devices.h"
#include "tests/support/audio.h"
#include "tests/support/peers.h"
#include "tests/support/process_test.h"

namespace test {

struct SentPacket {
  rtp::Header header;
  Bytes payload;
};

// One session with a peer that does no ICE.
class Call {
 public:
  explicit Call(const qmedia_channel_params& params = {.cname = "1001@example.org", .direction = 1});
  Call(uint32_t existing_channel, uint32_t new_session);

  void Configure(const qmedia_media_config& config) const { qmedia_session_config(channel, session, config); }
  // Returns once the engine has the packet.
  void Send(ByteView packet);
  // What the engine has sent since the last time.
  std::vector<SentPacket> Received();
  DspChannel& dsp() const { return Dsp(static_cast<int>(channel)); }

  const uint32_t channel;
  const uint32_t session;
  const uint16_t peer_port;
  UdpPeer rtp{peer_port};
  UdpPeer rtcp{static_cast<uint16_t>(peer_port + 1)};
  uint16_t engine_port = 0;
};

// Both ways, with the three codecs on payload types 0, 8 and 96, and digits on 101.
qmedia_media_config Talk(uint32_t codec = QMEDIA_CODEC_PCMU);

Bytes Encode(uint32_t codec, const Samples& samples);
Samples Decode(uint32_t codec, ByteView bytes);
Bytes Payloads(const std::vector<SentPacket>& packets);

// lighttpd on port 80, with the files of /tmp/www.
Program ServeFiles();

class Engine : public ProcessTest {
 protected:
  Engine() { Init(); }
  ~Engine() override { qmedia_stop(); }

  void Init();
  std::vector<qmedia_status> TakeStatuses();

 private:
  Fd status_socket_;
};

}  // namespace test
