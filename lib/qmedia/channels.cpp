// Allocation and release of channels, and the requests that address a channel as a whole.
#include <algorithm>

#include "lib/qmedia/engine.h"
#include "lib/qsf/log.h"

namespace qmedia {
namespace {

using Kind = qmedia_status::Kind;

constexpr int kMaxGainDb = 12;
constexpr int kUnityGain = 100;
constexpr uint32_t kSuotaPtime = 40;

// The directions start at different places, so that their channels gather on different DSPs.
uint32_t NthChoice(uint32_t direction, uint32_t n) {
  switch (direction) {
    case 0: return (kMediaChannels / 2 + n) % kMediaChannels;
    case 1: return n;
    default: return kMediaChannels - 1 - n;
  }
}

qmedia_channel* ChooseChannel(uint32_t direction) {
  for (uint32_t n = 0; engine && n < kMediaChannels; ++n) {
    qmedia_channel& channel = engine->channels[NthChoice(direction, n)];
    if (!channel.use) return &channel;
  }
  return nullptr;
}

void SendSwitchLoad() {
  SendStatus({.kind = Kind::kSwitchLoad,
              .value = static_cast<float>(kMediaChannels - engine->free_channels) / kMediaChannels});
}

// The link passes its bytes as G.726 code words, the one mode in which nothing on the way changes them.
void AttachSuota(qmedia_channel& channel) {
  const ChannelLock lock{channel};
  qmedia_config_channel_update(channel, QMEDIA_CODEC_G726_32, kSuotaPtime);
  channel.use->suota_attached = true;
}

void qmedia_suota_event(qmedia_channel& channel, const qmedia_suota_status_cb& callback,
                        const SuotaStatus& status) {
  const uint32_t id = channel.id;
  const bool downloaded = status.state == SuotaState::kDownloadOk;
  if (downloaded) AttachSuota(channel);
  if (callback) callback(status);
  if (downloaded) qsuota_start(id);  // last, so that a failure at the start is reported after the download
}

}  // namespace

qmedia_channel* FindChannel(uint32_t channel, const char* request) {
  if (engine && channel < kMediaChannels && engine->channels[channel].use) return &engine->channels[channel];
  LogMessage(kLogCritical, "Received %s for unused ResourceId=%d", request, channel);
  return nullptr;
}

qmedia_session* FindSession(uint32_t channel, uint32_t session, const char* request) {
  const qmedia_channel* found = FindChannel(channel, request);
  if (!found) return nullptr;
  const auto& sessions = found->use->sessions;
  if (session < sessions.size() && sessions[session]) return sessions[session].get();
  LogMessage(kLogCritical, "Received %s for unused SessionId=%d ResourceId=%d", request, session, channel);
  return nullptr;
}

void SelectTone(uint32_t id, int selection, const tones_set& set) {
  qmedia_channel* channel = FindChannel(id, "tone selection");
  if (!channel) return;
  const ChannelLock lock{*channel};
  channel->use->tone = selection;
  tones_player_set(*channel->use->tone_player, set);
  PrepareToneEncoder(*channel->use);
}

}  // namespace qmedia

using namespace qmedia;

int qmedia_alloc_channel(const qmedia_channel_params& params) {
  qmedia_channel* channel = ChooseChannel(params.direction);
  if (!channel) {
    LogMessage(kLogInfo, "No available channels");
    return -1;
  }
  {
    const ChannelLock lock{*channel};
    channel->use = ChannelUse{
        .params = params,
        .rfp_path = !q_sockaddr_is_any(params.rfp_address),
        .gain =
            static_cast<uint8_t>(kUnityGain + std::clamp<int>(params.rx_gain_db, -kMaxGainDb, kMaxGainDb)),
    };
    WatchFrameDevices(*channel);
  }
  --engine->free_channels;
  SendSwitchLoad();
  if (engine->free_channels == kMediaChannels - 1) SendStatus({Kind::kFirstTaken});
  if (engine->free_channels == 0) SendStatus({Kind::kAllTaken});
  return static_cast<int>(channel->id);
}

void qmedia_free_channel(uint32_t id) {
  qmedia_channel* channel = FindChannel(id, "resource free");
  if (!channel) return;
  for (const auto& session : channel->use->sessions) {
    if (session) qmedia_session_free(id, session->id);
  }
  {
    const ChannelLock lock{*channel};
    StopDsp(*channel);
    while (!channel->handlers.empty()) RemoveHandler(*channel->handlers.back());
    channel->use.reset();
  }
  qsuota_stop(id);
  ++engine->free_channels;
  SendSwitchLoad();
  if (engine->free_channels == kMediaChannels) SendStatus({Kind::kAllFree});
  if (engine->free_channels == 1) SendStatus({Kind::kOneFree});
}

void qmedia_send_dtmf(uint32_t id, uint8_t key, std::chrono::milliseconds duration) {
  qmedia_channel* channel = FindChannel(id, "send DTMF");
  if (!channel) return;
  const ChannelLock lock{*channel};
  qmedia_session* session = channel->use->active;
  if (!session) return;
  if (!DtmfPayloadType(session->config.dtmf_payload_type)) return;
  session->dtmf.Queue(key, duration, session->config.ptime * kSamplesPerMs);
}

void qmedia_qsuota_config(uint32_t id, const SuotaRequest& request, qmedia_suota_status_cb callback) {
  qmedia_channel* channel = FindChannel(id, "SUOTA config");
  if (!channel) return;
  const int result = qsuota_config(
      id, request, std::bind_front(qmedia_suota_event, std::ref(*channel), std::move(callback)));
  if (result != 0) LogMessage(kLogError, "qmedia_suota_config: ret=%d", result);
}
