// The manager's tables, and how its pieces meet.
#pragma once

#include <map>
#include <set>

#include "lib/qsf/config.h"
#include "lib/qsf/qsf.h"
#include "proto/link/media_resource.h"
#include "proto/signal/media_resource.h"
#include "proto/signal/mr_maintenance.h"
#include "server/core/link_settings.h"
#include "server/core/socket_queue.h"

namespace mr {

using mr_link::Receive;

enum ResourceState : uint8_t { kUnused = 0, kDisconnected = 3, kStarting = 4, kRunning = 6 };

struct MrChannelEntry {
  enum State : uint8_t { kFree, kAllocated, kReleasePending };

  State state = kFree;
  uint32_t resource_id = 0;  // the media resource's own number for it
  uint32_t owner_context = 0;
  ProcessId owner_process = kUnset;
};

// It is made at the first start-up of a serial number and outlives its connections.
struct MediaResourceEntry {
  MediaResourceInfo info{};
  std::array<MrChannelEntry, kChannelsPerMediaResource> channels;
  uint32_t free_channels = 0;  // less those that have been asked for
  uint32_t codecs = 0;
  float switch_load = 0;
  float max_switch_load = 0;

  SocketQueuePtr queue;
  SockAddr own_address;  // the server's end of the connection
  bool legacy = false;
  Fd image;  // while the card's firmware is being sent

  // What it has been asked and must answer, or the manager does when the link is lost.
  std::multiset<uint32_t> allocations;                         // contexts
  std::multiset<std::pair<uint32_t, uint32_t>> session_frees;  // contexts and sessions

  unsigned number() const { return info.number; }
  bool running() const { return info.state == kRunning; }
  uint16_t shelf_and_card() const { return info.serial >> 16; }
  uint8_t shelf() const { return shelf_and_card() >> 8; }
  uint8_t card() const { return shelf_and_card() & 0xFF; }  // 0: it is not a card
};

struct Settings {
  uint32_t internal_port_base;
  uint32_t external_port_base;
  int tos;
  int vlan_cos;
  std::string timezone;
  bool internal_srtp;
  bool external_srtp;
  bool brevant_ice_bug_workaround;
  bool music_on_hold;
  SnmpSettings snmp;

  // These follow their keys.
  bool allow_new;
  RemoteSyslogSettings syslog;
  RedundancySettings redundancy;
};

struct Manager {
  std::array<MediaResourceEntry, kMaxMediaResources> resources;
  Settings settings;
  ConfigSubscription subscription;
  std::string moh_path;  // on the server's web server; empty: no music
};

// manager.cpp
Manager& manager();
std::vector<MediaResourceEntry*> RunningResources();
std::vector<MediaResourceEntry*> RemoteResources();  // running, and not on the server's own address
void ReportToMonitor(const MediaResourceEntry& entry, SubEvent what);

// link_server.cpp
void MediaResourceSystemStart();
void CloseAllLinks();
bool MrIsLocal(const MediaResourceEntry& entry);
bool MrSendRaw(MediaResourceEntry& entry, ByteView frame);
bool MrSendMessage(MediaResourceEntry& entry, mr_link::Code code, const ProtobufCMessage& message);

// pushed_settings.cpp
void LoadSettings();
// False when it could not be sent, which is logged.
bool SendStartupAck(MediaResourceEntry& entry);
void MrSendSetTime(MediaResourceEntry& entry);
void OnMohLoadReq(const Signal& signal);

// allocation.cpp
struct Channel {
  MediaResourceEntry* resource = nullptr;
  MrChannelEntry* entry = nullptr;

  explicit operator bool() const { return entry != nullptr; }
};

// The allocated channel that a request names. The two names are those of the request in the log.
Channel FindChannel(const Signal& request, MrLid lid, const char* primitive, const char* purpose);
MrChannelEntry* OwnChannel(MediaResourceEntry& entry, MrLid lid);
void OnAllocateReq(const Signal& signal);
void OnReleaseReq(const Signal& signal);
void OnAllocateCfm(MediaResourceEntry& entry, ByteView body);
void OnFreeCfm(MediaResourceEntry& entry, ByteView body);
void OnSwitchLoadInd(MediaResourceEntry& entry, ByteView body);
void LoseChannels(MediaResourceEntry& entry);

// session_requests.cpp
void OnSessionNewReq(const Signal& signal);
void OnConfigReq(const Signal& signal);
void OnCompleteReq(const Signal& signal);
void OnSessionFreeReq(const Signal& signal);
void OnDtmfReq(const Signal& signal);
void OnSuotaConfigReq(const Signal& signal);

// session_answers.cpp
void OnSessionNewCfm(MediaResourceEntry& entry, ByteView body);
void OnConfigCfm(MediaResourceEntry& entry, ByteView body);
void OnCompleteCfm(MediaResourceEntry& entry, ByteView body);
void OnSessionFreeCfm(MediaResourceEntry& entry, ByteView body);
void OnRtpStatusInd(MediaResourceEntry& entry, ByteView body);
void OnSuotaConfigCfm(MediaResourceEntry& entry, ByteView body);
void OnSuotaStatusInd(MediaResourceEntry& entry, ByteView body);
void SendSessionFreeCfm(uint32_t context, uint32_t session, const MrRtcpStatistics& statistics = {});

// statistics.cpp
inline constexpr uint8_t kStatisticsTimer = 2;
void OnStatReq(const Signal& signal);
void OnStatResetReq(const Signal& signal);
void OnInfoReq(const Signal& signal);
void OnLoadReq(const Signal& signal);
void OnStatCfm(MediaResourceEntry& entry, ByteView body);
void OnStatisticsTimer(const Signal& signal);

// diagnostics.cpp
void OnPcapTraceReq(const Signal& signal);
void HandleMrEngDataReq(const Signal& signal);
void OnEngDataCfm(MediaResourceEntry& entry, ByteView body);

// link_server.cpp: the first frame of a connection, and those of a media resource that is admitted.
struct MrStartup {
  mr_link::RawStartup fields;
  std::string build;
  bool legacy;
};
std::optional<MrStartup> MrParseStartup(const Frame& frame);
void MrHandleFrame(MediaResourceEntry& entry, const Frame& frame);

// card.cpp
void HandleMrStartupReq(const Signal& signal);
void BringCardUpToDate(MediaResourceEntry& entry);
void MrHandleCardUpdateInd(MediaResourceEntry& entry, const Frame& frame);

}  // namespace mr
