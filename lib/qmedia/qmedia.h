// The media engine of the media-resource process: 32 channels, each bound to one frame channel of the voice
// DSPs and carrying up to four RTP sessions, of which one at a time is connected to the DSP.
//
// All functions are called from the event loop. One that names a channel or session that is not in use, or
// does not exist, logs that and does nothing.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "lib/platform/fd.h"
#include "lib/qice/ice.h"
#include "lib/qmedia/rtp/statistics.h"
#include "lib/qsuota/qsuota.h"

inline constexpr uint32_t kMediaChannels = 32;
inline constexpr uint32_t kMediaSessionsPerChannel = 4;
inline constexpr size_t kMediaRtpMapSize = 8;

// The bits of the media-resource protocol's codec masks.
enum : uint32_t {
  QMEDIA_CODEC_PCMU = 1,
  QMEDIA_CODEC_PCMA = 2,
  QMEDIA_CODEC_G726_32 = 64,
  QMEDIA_CODEC_G729 = 1024,
};

// One datagram on the status socket, in host byte order.
struct qmedia_status {
  enum class Kind : uint32_t {
    kRtpSync = 0,     // the first frame of early media was played
    kSwitchLoad = 1,  // after every allocation and release
    kAllFree = 2,     // also at start-up
    kFirstTaken = 3,
    kAllTaken = 5,
    kOneFree = 6,  // after all were taken
  };

  Kind kind;
  uint32_t resource = 0;  // of kRtpSync
  uint32_t session = 0;
  float value = 0;  // of kSwitchLoad: the share of the channels that is in use
};
static_assert(sizeof(qmedia_status) == 16);

// Sums over the sessions that have ended.
struct qmedia_statistics {
  uint64_t packets_received = 0;
  uint32_t packets_lost = 0;
};

struct qmedia_capabilities {
  uint32_t channels;
  uint32_t codecs;
};

struct qmedia_channel_params {
  std::optional<std::string> cname;
  SockAddr rfp_address;  // any other than "any" makes this a base station's leg: SRTP without tag or MKI
  stun_server_config stun;
  IceLocation self_location = IceLocation::kUnknown;
  bool bandwidth_management = false;
  uint32_t tos = 0;
  uint32_t socket_priority = 0;
  int8_t rx_gain_db = 0;
  uint32_t direction = 0;  // where the search starts: 0 at channel 16, 1 at channel 0, else downward from 31
};

// What the other side has said of itself.
struct qmedia_peer {
  ice_info ice;
  IceLocation location = IceLocation::kUnknown;
  uint32_t federation = 0;
};

struct qmedia_session_params {
  qmedia_peer peer;
  IceMode ice_mode = IceMode::kStandard;
  bool rfc3489 = false;
  bool brevant_ice_bug_workaround = false;
};

struct qmedia_rtp_map_entry {
  uint32_t codec;
  uint8_t payload_type;

  bool operator==(const qmedia_rtp_map_entry&) const = default;
};

struct qmedia_srtp_key {
  std::array<uint8_t, 30> master_key{};  // key and salt
  std::vector<uint8_t> mki;              // only the first 4 bytes count

  bool operator==(const qmedia_srtp_key&) const = default;
};

struct qmedia_srtp_config {
  bool authenticate = true;
  qmedia_srtp_key send;
  qmedia_srtp_key receive;

  bool operator==(const qmedia_srtp_config&) const = default;
};

struct qmedia_media_config {
  uint32_t send_codec = 0;
  std::vector<qmedia_rtp_map_entry> rtp_map;  // ends after 8 entries, or at the first codec 0
  uint8_t dtmf_payload_type = 0;              // digits are sent only with one of 96 to 127
  uint32_t ptime = 20;                        // ms; brought to whole frames within 10 to 100
  bool enable_in = false;
  bool enable_out = false;
  bool play_moh = false;
  bool early = false;
  std::optional<qmedia_srtp_config> srtp;
  bool scalable_srtp = false;
};

// For RTP and RTCP, in that order.
using qmedia_candidates = std::array<ice_candidate, 2>;

// These two are called once for each request: with its result, possibly before the request returns, or with
// `cancelled` and nothing else when the session ends first. They may run on the media thread and with the
// channel locked, so they must not call into this library: hand a copy of the answer to the event loop.
using qmedia_session_new_cb = std::function<void(uint32_t channel, uint32_t session, const ice_info& local,
                                                 IceResult status, bool cancelled)>;
using qmedia_complete_cb =
    std::function<void(uint32_t channel, uint32_t session, IceResult status, const qmedia_candidates& local,
                       const qmedia_candidates& remote, bool cancelled)>;

// Called from the event loop, possibly before the request returns, and never after the channel was freed.
using qmedia_suota_status_cb = SuotaStatusCallback;

// Returns 0, or -1 when the media thread cannot be started. `status_socket` gets the end that qmedia_status
// records are read from; without one none are written. After qmedia_stop it may be called again.
int qmedia_init(uint16_t internal_port_base, uint16_t external_port_base, uint32_t external_port_count,
                Fd* status_socket);
void qmedia_stop();

// Needs no qmedia_init.
qmedia_capabilities qmedia_get_channels();

// The channel's number, or -1 when all are taken.
int qmedia_alloc_channel(const qmedia_channel_params& params);
void qmedia_free_channel(uint32_t channel);

// Opens a session and gathers its candidates. On -1 the callback is never called.
int qmedia_session_new(uint32_t channel, uint32_t session, const qmedia_session_params& params,
                       qmedia_session_new_cb callback);

// 0 or -1.
int qmedia_session_update_peer(uint32_t channel, uint32_t session, uint32_t peer_id, const qmedia_peer& peer);

// Runs ICE with the peer to its end. The candidates are those that a controlling peer has named, or empty
// ones.
void qmedia_session_complete(uint32_t channel, uint32_t session, uint32_t peer_id,
                             const qmedia_candidates& local, const qmedia_candidates& remote,
                             qmedia_complete_cb callback);

// Also makes it the session that the DSP is connected to.
void qmedia_session_config(uint32_t channel, uint32_t session, const qmedia_media_config& config);

// Returns the session's statistics with all times in ms; all zero for a session that is not in use.
rtcp_statistics qmedia_session_free(uint32_t channel, uint32_t session);

// `key` is a keypad character: a digit, '*', '#', or the value 5 for a pause.
void qmedia_send_dtmf(uint32_t channel, uint8_t key, std::chrono::milliseconds duration);

// Fetches a handset's firmware and sends it through the channel.
void qmedia_qsuota_config(uint32_t channel, const SuotaRequest& request, qmedia_suota_status_cb callback);

// Fetches the music on hold, or without a URL forgets it. It may be called before qmedia_init.
void qmedia_moh_load(const std::optional<std::string>& url);

qmedia_statistics qmedia_get_statistics();
void qmedia_reset_statistics();

// For handing a running session over to another media resource.
std::optional<rtp_transfer_state> qmedia_session_get_state(uint32_t channel, uint32_t session);
void qmedia_session_set_state(uint32_t channel, uint32_t session, const rtp_transfer_state& state);
std::optional<rtp_statistics> qmedia_session_get_rtp_stats(uint32_t channel, uint32_t session);
