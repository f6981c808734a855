// Applies what SDP has agreed on to a session: codecs, packet time, directions, music on hold and SRTP.
#include <algorithm>

#include "lib/qmedia/engine.h"

namespace qmedia {
namespace {

constexpr auto kRtcpInterval = 10000ms;

qmedia_media_config WithinLimits(qmedia_media_config config) {
  config.ptime = std::clamp(config.ptime / kFrameMs * kFrameMs, kFrameMs, kMaxPtime);
  auto& map = config.rtp_map;
  map.erase(std::ranges::find(map, 0U, &qmedia_rtp_map_entry::codec), map.end());
  map.resize(std::min(map.size(), kMediaRtpMapSize));
  return config;
}

// Hold and resume change no more than the directions and the music, and must not disturb the stream.
bool IsLightUpdate(const qmedia_media_config& old, const qmedia_media_config& config) {
  return config.send_codec == old.send_codec && config.ptime == old.ptime &&
         config.dtmf_payload_type == old.dtmf_payload_type && config.srtp == old.srtp &&
         std::ranges::is_permutation(config.rtp_map, old.rtp_map);
}

// A player keeps its place in the music from one hold to the next, as long as it fits the stream.
void UpdateMusicPlayer(qmedia_session& session) {
  const qmedia_media_config& config = session.config;
  auto& player = session.moh;
  if (player && (player->codec != config.send_codec || player->ptime != config.ptime)) player.reset();
  if (config.play_moh && !player) player = moh_new(config.send_codec, config.ptime);
}

// Base stations encrypt, but know neither tags nor MKIs.
void ApplySrtp(qmedia_session& session) {
  const auto& srtp = session.config.srtp;
  if (!srtp) return rtp_session_srtp_disable(*session.rtp);
  const auto params = [&](const qmedia_srtp_key& key, bool scalable) {
    if (session.channel.use->rfp_path)
      return srtp_params{.master_key = key.master_key, .authenticate = false};
    return srtp_params{.master_key = key.master_key,
                       .mki = key.mki,
                       .authenticate = srtp->authenticate,
                       .scalable = scalable};
  };
  if (!rtp_session_srtp_enable(*session.rtp, params(srtp->send, false),
                               params(srtp->receive, session.config.scalable_srtp))) {
    QMEDIA_TRACE(0, "channel %u: SRTP could not be set up", session.channel.id);
  }
}

void SendWith(qmedia_session& session, uint8_t payload_type) {
  session.payload_type = payload_type;
  rtp_session_set_payloadtype(*session.rtp, payload_type);
  if (const auto size = CodecOf(session.config.send_codec).rtp_frame_size)
    rtp_session_set_framesize(*session.rtp, *size);
}

void ApplyPayloadTypes(qmedia_session& session) {
  const qmedia_media_config& config = session.config;
  uint8_t send_type = CodecOf(config.send_codec).dsp_mode;
  for (const qmedia_rtp_map_entry& entry : config.rtp_map) {
    rtp_session_enable_payloadtype(*session.rtp, entry.payload_type);
    if (entry.codec == config.send_codec) send_type = entry.payload_type;
  }
  SendWith(session, send_type);
  rtp_session_set_dtmf_payloadtype(*session.rtp, nullptr, DtmfPayloadType(config.dtmf_payload_type));
}

void SendReport(qmedia_session& session) {
  rtp_session_send_rtcp(*session.rtp, session.channel.use->timestamp, false);
  StartTimer(session.rtcp_timer, kRtcpInterval);
}

void qmedia_rtcp_timeout(qmedia_session& session) {
  const ChannelLock lock{session.channel};
  SendReport(session);
}

void ConfigureFully(qmedia_session& session, bool srtp_changed) {
  session.dtmf = {};
  if (srtp_changed) ApplySrtp(session);
  ApplyPayloadTypes(session);
  if (session.rtcp_timer) return;
  session.rtcp_timer = NewTimeout([&session] { qmedia_rtcp_timeout(session); });
  SendReport(session);
}

}  // namespace

// A peer that changes to another of the agreed codecs is answered in that codec, since the DSP does one at a
// time.
void rtp_payloadtype_changed(qmedia_session& session, uint8_t payload_type) {
  qmedia_media_config& config = session.config;
  const auto entry = std::ranges::find(config.rtp_map, payload_type, &qmedia_rtp_map_entry::payload_type);
  if (entry == config.rtp_map.end() || payload_type == session.payload_type) return;
  config.send_codec = entry->codec;
  SendWith(session, payload_type);
  UpdateMusicPlayer(session);
  qmedia_config_channel_update(session.channel, config.send_codec, config.ptime);
}

}  // namespace qmedia

using namespace qmedia;

void qmedia_session_config(uint32_t channel, uint32_t id, const qmedia_media_config& requested) {
  qmedia_session* session = FindSession(channel, id, "resource config");
  if (!session) return;
  const ChannelLock lock{session->channel};
  const qmedia_media_config old = std::exchange(session->config, WithinLimits(requested));
  const qmedia_media_config& config = session->config;

  if (!session->configured || !IsLightUpdate(old, config)) ConfigureFully(*session, config.srtp != old.srtp);
  UpdateMusicPlayer(*session);
  if (config.play_moh || (config.enable_out && !old.enable_out)) rtp_session_mark(*session->rtp);

  session->configured = true;
  if (!config.early) session->rtp_sync_seen = true;
  session->channel.use->active = session;
  rtp_session_allow_srtp_reset(*session->rtp);
  qmedia_config_channel_update(session->channel, config.send_codec, config.ptime);
}
