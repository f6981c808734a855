// Start-up and shutdown of the engine, its settings and its status socket.
#include "lib/qmedia/engine.h"

#include <sys/socket.h>

#include <algorithm>
#include <cmath>
#include <cstring>

#include "lib/qsf/log.h"

namespace qmedia {

qmedia_state* engine = nullptr;

namespace {

constexpr uint32_t kPoolPacketSize = 1024;
constexpr uint32_t kPoolMaxFree = 1024;
constexpr uint32_t kOfferedCodecs = QMEDIA_CODEC_PCMU | QMEDIA_CODEC_PCMA | QMEDIA_CODEC_G726_32 | 0x20000;
constexpr int kDefaultTraceLevel = 1;

// The jitter parameters apply to the sessions that are opened afterwards.
void ReadSettings() {
  const rtp_jitter_params defaults;
  const auto samples = [](const char* key, uint32_t fallback) {
    return static_cast<uint32_t>(std::max(ConfigGetInt(key, static_cast<int32_t>(fallback)), 0));
  };
  // "nan" or "inf" would make the playout point undefined for the rest of every call.
  const auto factor = [](const char* key, double fallback) {
    const double value = ConfigGetFloat(key, fallback);
    return std::isfinite(value) ? value : fallback;
  };
  engine->jitter = {
      .alpha = factor("rtp.jitterbuffer.alpha", defaults.alpha),
      .beta0 = factor("rtp.jitterbuffer.beta0", defaults.beta0),
      .beta1 = factor("rtp.jitterbuffer.beta1", defaults.beta1),
      .delta = factor("rtp.jitterbuffer.delta", defaults.delta),
      .min = samples("rtp.jitterbuffer.min", defaults.min),
      .max = samples("rtp.jitterbuffer.max", defaults.max),
  };
  engine->verbose = ConfigGetBool("rtp.verbose", false);
  engine->switch_level = ConfigGetInt("debug.switch.level", kDefaultTraceLevel);
  ice_set_log_level(ConfigGetInt("debug.ice.level", kDefaultTraceLevel));
  stun_set_log_level(ConfigGetInt("debug.stun.level", kDefaultTraceLevel));
  rtp_set_log_level(ConfigGetInt("debug.rtp.level", kDefaultTraceLevel));
  rtlog_to_qsf(ConfigGetBool("debug.rtlog", true));
}

void OpenStatusSocket(Fd& host_end) {
  int ends[2];
  if (socketpair(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0, ends) != 0) {
    return LogMessage(kLogError, "Could not create unix socket pair for Uplane signals: %s",
                      std::strerror(errno));
  }
  host_end.reset(ends[0]);
  engine->status_socket.reset(ends[1]);
}

}  // namespace

void SendStatus(const qmedia_status& status) {
  if (!engine->status_socket) return;
  if (send(engine->status_socket.get(), &status, sizeof status, MSG_DONTWAIT | MSG_NOSIGNAL) !=
      sizeof status) {
    QMEDIA_TRACE(0, "status %u not sent: %s", static_cast<uint32_t>(status.kind), std::strerror(errno));
  }
}

}  // namespace qmedia

using namespace qmedia;

int qmedia_init(uint16_t internal_port_base, uint16_t external_port_base, uint32_t external_port_count,
                Fd* status_socket) {
  LogMessage(kLogDebug, "qmedia_init: internal_port_base=%u external_port_base=%u", internal_port_base,
             external_port_base);
  qmedia_stop();
  engine = new qmedia_state;
  ReadSettings();
  engine->subscription = ConfigSubscribe("rtp.*\\|debug.*", [](auto, auto) { ReadSettings(); });
  engine->first_port = external_port_base;
  engine->last_port = static_cast<uint16_t>(
      std::clamp<int64_t>(int64_t{external_port_base} + external_port_count - 1, 0, UINT16_MAX));
  engine->packet_pool = packet_pool_new(kPoolPacketSize, kPoolMaxFree);
  for (uint32_t id = 0; id < kMediaChannels; ++id) engine->channels[id].id = id;
  tones_init();

  OpenFrameDevices();
  ice_init(IceHostOps());
  qcodec_init();
  if (status_socket) OpenStatusSocket(*status_socket);
  if (!StartMediaThread()) {
    delete std::exchange(engine, nullptr);
    return -1;
  }
  SendStatus({qmedia_status::Kind::kAllFree});
  LogMessage(kLogInfo, "Qmedia: %d channels", kMediaChannels);
  qsuota_init();
  return 0;
}

void qmedia_stop() {
  if (!engine) return;
  LogMessage(kLogDebug, "qmedia_stop");
  StopMediaThread();
  for (const qmedia_channel& channel : engine->channels) {
    if (channel.use) qmedia_free_channel(channel.id);
  }
  delete std::exchange(engine, nullptr);
  qsuota_shutdown();
  moh_cleanup();
}

qmedia_capabilities qmedia_get_channels() { return {kMediaChannels, kOfferedCodecs}; }

void qmedia_moh_load(const std::optional<std::string>& url) { moh_init(url); }
