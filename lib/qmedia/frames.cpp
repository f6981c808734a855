// The DSP's frame devices: programming them, and the two handlers that move one frame each way every 10 ms.
#include <algorithm>
#include <cstring>

#include "lib/qmedia/engine.h"
#include "lib/qsf/log.h"
#include "lib/qsf/text.h"

namespace qmedia {
namespace {

constexpr int kDsps = 2;
constexpr uint32_t kStartRequest = 0;  // its argument is the mode, with the gain in the second byte
constexpr uint32_t kStopRequest = 1;

constexpr auto kSilence = [] {
  Octets<kFrameSamples> frame;
  frame.fill(0xFF);
  return frame;
}();

bool OpenDevicePair(qmedia_channel& channel, int dsp) {
  auto from_dsp = platform::Device::Open(Format("/dev/adpcm2pcmdsp%d", dsp), O_RDWR | O_NONBLOCK);
  if (!from_dsp) {
    std::perror("qmedia_init:open:external");
    return false;
  }
  channel.to_dsp = platform::Device::Open(Format("/dev/pcm2adpcmdsp%d", dsp), O_RDWR | O_NONBLOCK);
  if (!channel.to_dsp) {
    std::perror("qmedia_init:open:internal");
    return false;
  }
  channel.from_dsp = std::move(from_dsp);
  return true;
}

// A channel whose devices did not open signals like any other, but has no clock and so no audio.
void ControlDevices(qmedia_channel& channel, uint32_t request, unsigned long argument) {
  if (!channel.to_dsp) return;
  channel.to_dsp.Ioctl(request, argument);
  channel.from_dsp.Ioctl(request, argument);
}

// Early media from a peer that does ICE is answered only once something has come from it.
bool SendsAudio(const qmedia_session& session) {
  return session.config.enable_out && (session.rtp_sync_seen || !session.ice_peer) &&
         !(session.config.play_moh && session.moh);
}

void CollectFrame(ChannelUse& use, ByteView frame) {
  qmedia_session& session = *use.active;
  use.buffer_fill += wire::CopyBytes(frame, MutableBytes{use.buffer}.subspan(use.buffer_fill));
  if (use.buffer_fill < use.packet_bytes) return;
  use.buffer_fill = 0;
  const qmedia_media_config& config = session.config;
  if (!session.dtmf.Send(*session.rtp, config.dtmf_payload_type, use.timestamp,
                         config.ptime * kSamplesPerMs)) {
    rtp_session_send(*session.rtp, use.timestamp, MutableBytes{use.buffer}.first(use.packet_bytes));
  }
}

void TakeFrame(qmedia_channel& channel) {
  ChannelUse& use = *channel.use;
  auto storage = kSilence;  // which is what goes out when the read fails
  const MutableBytes frame = MutableBytes{storage}.first(use.dsp_codec->frame_bytes);
  if (channel.from_dsp.Read(frame) != std::ssize(frame)) {
    QMEDIA_TRACE(0, "channel %u: frame read: %s", channel.id, std::strerror(errno));
  }
  if (use.suota_attached) return qsuota_recorder_frame(channel.id, frame);

  for (const auto& session : use.sessions) {
    if (session && session->config.play_moh && session->moh)
      moh_play(*session->moh, *session->rtp, use.timestamp);
  }
  if (use.active && SendsAudio(*use.active)) CollectFrame(use, frame);
}

void qmedia_to_external(int, uint32_t events, void* argument) {
  auto& channel = *static_cast<qmedia_channel*>(argument);
  if (!channel.use->dsp_codec) return;
  if (events & EPOLLIN) TakeFrame(channel);
  channel.use->timestamp += kFrameSamples;
}

ByteView ReceivedFrame(qmedia_channel& channel) {
  qmedia_session* session = channel.use->active;
  if (!session || !session->config.enable_in) return {};
  const ByteView frame = rtp_session_recv(*session->rtp, channel.use->timestamp);
  if (!frame.empty() && !std::exchange(session->rtp_sync_seen, true)) {
    SendStatus({qmedia_status::Kind::kRtpSync, channel.id, session->id});
  }
  return frame;
}

// The coding of the device's mode, in which a tone reaches it.
int ToneCodingOf(const Codec& codec) {
  return codec.dsp_mode == CodecOf(QMEDIA_CODEC_PCMU).dsp_mode      ? QCODEC_G711U
         : codec.dsp_mode == CodecOf(QMEDIA_CODEC_G726_32).dsp_mode ? QCODEC_G726
                                                                    : QCODEC_G711A;
}

// The tone player's linear samples, coded as the device takes them in its present mode; none until the event
// loop has made the encoder for that mode.
ByteView ToneFrame(ChannelUse& use, MutableBytes storage) {
  if (!use.tone_encoder || qcodec_get_type(use.tone_encoder.get()) != ToneCodingOf(*use.dsp_codec)) return {};
  const auto samples = tones_player_frame(*use.tone_player);
  const int size =
      qcodec_encode(use.tone_encoder.get(), samples.data(), static_cast<int>(samples.size()), storage.data());
  return storage.first(std::max(size, 0));
}

void qmedia_from_external(int, uint32_t events, void* argument) {
  auto& channel = *static_cast<qmedia_channel*>(argument);
  ChannelUse& use = *channel.use;
  if (!use.dsp_codec || !(events & EPOLLOUT)) return;

  // The first source that has a frame of the size that the device takes in its present mode.
  ByteView frame = ReceivedFrame(channel);
  Octets<kFrameSamples> tone_frame;
  if (use.tone >= 0) frame = ToneFrame(use, tone_frame);
  const size_t size = use.dsp_codec->frame_bytes;
  SuotaFrame suota_frame;
  if (frame.size() != size && use.suota_attached) frame = suota_frame = qsuota_player_frame(channel.id);
  if (frame.size() != size) frame = ByteView{kSilence}.first(size);
  if (channel.to_dsp.Write(frame) != std::ssize(frame)) {
    QMEDIA_TRACE(0, "channel %u: frame write: %s", channel.id, std::strerror(errno));
  }
}

}  // namespace

void OpenFrameDevices() {
  uint32_t opened = 0;
  for (int dsp = 0; dsp < kDsps; ++dsp) {
    for (uint32_t n = 0; n < kMediaChannels / kDsps && OpenDevicePair(engine->channels[opened], dsp); ++n)
      ++opened;
  }
  if (opened != kMediaChannels) LogMessage(kLogError, "id != MAX_CHANNELS %d|%d", opened, kMediaChannels);
}

void WatchFrameDevices(qmedia_channel& channel) {
  if (!channel.to_dsp) return;
  AddHandler(channel, Runner::kMediaDevice, channel.to_dsp.descriptor(), EPOLLOUT, qmedia_from_external,
             &channel, "qmedia_pcm2adpcm_io");
  AddHandler(channel, Runner::kMediaDevice, channel.from_dsp.descriptor(), EPOLLIN, qmedia_to_external,
             &channel, "qmedia_adpcm2pcm_io");
}

void PrepareToneEncoder(ChannelUse& use) {
  if (use.tone < 0 || !use.dsp_codec) return;
  const int type = ToneCodingOf(*use.dsp_codec);
  if (!use.tone_encoder || qcodec_get_type(use.tone_encoder.get()) != type)
    use.tone_encoder = qcodec_new(type);
}

// A change of ptime alone does not disturb the DSP.
void qmedia_config_channel_update(qmedia_channel& channel, uint32_t codec_value, uint32_t ptime) {
  ChannelUse& use = *channel.use;
  const Codec& codec = CodecOf(codec_value);
  if (use.dsp_codec == &codec && use.packet_bytes == codec.PacketBytes(ptime)) return;
  use.packet_bytes = codec.PacketBytes(ptime);
  use.buffer_fill = 0;
  if (use.dsp_codec == &codec) return;
  StopDsp(channel);
  ControlDevices(channel, kStartRequest, codec.dsp_mode | use.gain << 8);
  use.dsp_codec = &codec;
  PrepareToneEncoder(use);
}

void StopDsp(qmedia_channel& channel) {
  if (std::exchange(channel.use->dsp_codec, nullptr)) ControlDevices(channel, kStopRequest, 0);
}

}  // namespace qmedia
