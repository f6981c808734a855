// The engine's records and what its files call of each other. The event loop sets channels and sessions up;
// the media thread moves their frames and packets; the channel's lock stands between the two.
#pragma once

#include <pthread.h>

#include <atomic>
#include <memory>
#include <mutex>

#include "lib/platform/device.h"
#include "lib/qmedia/codecs.h"
#include "lib/qmedia/dtmf.h"
#include "lib/qmedia/moh.h"
#include "lib/qmedia/qmedia.h"
#include "lib/qmedia/tones.h"
#include "lib/qsf/config.h"
#include "lib/qsf/io.h"
#include "lib/qsf/log.h"
#include "lib/qsf/rtlog.h"
#include "lib/qsf/timer.h"

namespace qmedia {

struct qmedia_channel;

struct qmedia_session {
  qmedia_channel& channel;
  const uint32_t id;
  RtpSessionPtr rtp;
  Timer rtcp_timer;

  bool configured = false;
  qmedia_media_config config;  // its send codec follows what the peer sends
  uint8_t payload_type = 0;
  bool rtp_sync_seen = false;
  DtmfSender dtmf;
  std::optional<moh_player> moh;

  bool ice_enabled = false;
  bool ice_peer = false;
  qmedia_session_new_cb on_gathered;  // these two while they are pending
  qmedia_complete_cb on_complete;
  qmedia_candidates selected_local;
  qmedia_candidates selected_remote;
  IceAgentPtr agent;
};

// A descriptor in the media thread's epoll set, or one of a session's in the event loop.
struct qmedia_io_handler {
  qmedia_channel& channel;
  uint32_t serial;
  int fd;
  uint32_t events;
  ice_io_handler function;
  void* argument;
  IoHandler in_event_loop;  // empty for a real-time handler
};

// What a channel holds from its allocation to its release.
struct ChannelUse {
  qmedia_channel_params params;
  bool rfp_path = false;
  uint8_t gain = 0;  // as the DSP takes it

  const Codec* dsp_codec = nullptr;  // set while the DSP runs
  uint32_t timestamp = 0;            // the media clock, in samples
  Octets<kMaxPacketBytes> buffer{};  // collects frames until a packet is full
  size_t buffer_fill = 0;
  size_t packet_bytes = 0;

  std::array<std::unique_ptr<qmedia_session>, kMediaSessionsPerChannel> sessions;
  qmedia_session* active = nullptr;
  bool suota_attached = false;

  // A selected tone is played in place of what the sessions receive.
  int tone = -1;
  TonesPlayerPtr tone_player{tones_player_new()};
  QcodecPtr tone_encoder;  // for the device's present mode, made with the first tone frame
};

struct qmedia_channel {
  uint32_t id = 0;
  platform::Device from_dsp;
  platform::Device to_dsp;

  std::atomic<bool> has_deferred = false;  // the media thread has put a socket aside

  // Taken through ChannelLock. Only the event loop changes which channels and sessions exist, so it may look
  // that up without the lock.
  std::mutex mutex;
  std::optional<ChannelUse> use;
  std::vector<std::unique_ptr<qmedia_io_handler>> handlers;
  uint32_t last_serial = 0;
};

// What lives from qmedia_init to qmedia_stop.
struct qmedia_state {
  PacketPoolPtr packet_pool;
  Fd epoll;
  Fd stop_event;
  pthread_t thread{};
  Fd status_socket;

  ConfigSubscription subscription;
  rtp_jitter_params jitter;
  bool verbose = false;
  std::atomic<int> switch_level = 0;
  uint16_t first_port = 0;
  uint16_t last_port = 0;

  std::array<qmedia_channel, kMediaChannels> channels;
  uint32_t free_channels = kMediaChannels;
};

// Null while the engine is stopped.
extern qmedia_state* engine;

// Holds a channel's mutex. The media thread does not wait for it on behalf of a socket but puts the socket
// aside, and whoever lets go of the mutex arms it again.
class ChannelLock {
 public:
  explicit ChannelLock(qmedia_channel& channel);
  ChannelLock(qmedia_channel& channel, std::adopt_lock_t) : channel_(channel) {}
  ChannelLock(const ChannelLock&) = delete;
  ChannelLock& operator=(const ChannelLock&) = delete;
  ~ChannelLock();

 private:
  qmedia_channel& channel_;
};

// channels.cpp. The host never selects a tone; this plays one on a channel in use, until a selection of -1.
// The set must outlive the playing.
void SelectTone(uint32_t channel, int selection, const tones_set& set);

// engine.cpp. Any thread may send a status.
void SendStatus(const qmedia_status& status);

// channels.cpp. These log a `request` for what is not in use, and then give null.
qmedia_channel* FindChannel(uint32_t channel, const char* request);
qmedia_session* FindSession(uint32_t channel, uint32_t session, const char* request);

// media_thread.cpp. Handlers are added and removed with the channel locked, and are called with it locked.
enum class Runner {
  kEventLoop,
  kMediaSocket,  // level triggered, and put aside while the channel is busy
  kMediaDevice,  // edge triggered, and waits for the channel
};
bool StartMediaThread();
void StopMediaThread();
qmedia_io_handler* AddHandler(qmedia_channel& channel, Runner runner, int fd, uint32_t events,
                              ice_io_handler function, void* argument, const char* name);
void RemoveHandler(qmedia_io_handler& handler);

// ice_host.cpp
const ice_host_ops& IceHostOps();

// frames.cpp. All but the first are called with the channel locked.
void OpenFrameDevices();
void WatchFrameDevices(qmedia_channel& channel);
void qmedia_config_channel_update(qmedia_channel& channel, uint32_t codec, uint32_t ptime);
void StopDsp(qmedia_channel& channel);
// While a tone is selected, makes its encoder for the device's present mode; the media thread makes none.
void PrepareToneEncoder(ChannelUse& use);

// session_config.cpp
void rtp_payloadtype_changed(qmedia_session& session, uint8_t payload_type);

// session_statistics.cpp. Logs the figures of a session that ends, and adds them to the sums.
void qmedia_log_session_stats(qmedia_session& session);
rtcp_statistics StatisticsForHost(const qmedia_session& session);

}  // namespace qmedia

// Written when `debug.switch.level` exceeds the line's level, which is 0 for errors and 1 for details.
#define QMEDIA_TRACE(level, ...)                                             \
  (qmedia::engine->switch_level > (level)                                    \
       ? _rtlog((level) == 0 ? kLogError : kLogDebug, "qmedia", __VA_ARGS__) \
       : void())
