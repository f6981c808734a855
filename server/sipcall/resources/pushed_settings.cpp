// The manager's settings, and what of them it tells the media resources: at their start-up and on a change.
#include <algorithm>

#include "lib/qsf/file.h"
#include "server/sipcall/resources/state.h"

namespace mr {
namespace {

using namespace mr_link;

constexpr uint32_t kRtpPortCount = 512;
constexpr int kUsualHttpPort = 80;
constexpr char kAllowNewKey[] = "security.allow_new_media_resource";

Settings& settings() { return manager().settings; }

// A media resource on the server's own machine, or on its peer's, has that machine's time and logging.
bool NeedsSystemSettings(const MediaResourceEntry& entry) {
  return !MrIsLocal(entry) && q_sockaddr_ip_cmp(entry.info.peer, settings().redundancy.peer_address) != 0;
}

MediaResource__RemoteSyslog* RemoteSyslogToPb(pb::Arena& arena, const RemoteSyslogSettings& syslog) {
  auto& message = arena.New(media_resource__remote_syslog__init);
  FillRemoteSyslog(arena, message, syslog, !syslog.host.empty());
  return &message;
}

MediaResource__SNMP* SnmpToPb(pb::Arena& arena, const SnmpSettings& snmp) {
  auto& message = arena.New(media_resource__snmp__init);
  FillSnmp(arena, message, snmp);
  return &message;
}

// What StartupAck and ServerList share.
template <typename Message>
void FillServers(pb::Arena& arena, Message& message, const MediaResourceEntry& entry) {
  FillServerList(arena, message, settings().redundancy, entry.own_address);
  if (NeedsSystemSettings(entry) && settings().syslog.to_media_resources) {
    message.remote_syslog = RemoteSyslogToPb(arena, settings().syslog);
  }
}

template <typename Message>
void FillMusicOnHold(pb::Arena& arena, Message& message) {
  message.moh_path = arena.TextUnlessEmpty(manager().moh_path);
  const int port = ConfigGetInt("network.http-port", kUsualHttpPort);
  if (port > 0 && port != kUsualHttpPort) PB_SET(message, http_port, port);
}

void MrPushServerList() {
  for (MediaResourceEntry* entry : RunningResources()) {
    pb::Arena arena;
    auto& list = arena.New(media_resource__server_list__init);
    FillServers(arena, list, *entry);
    MrSendMessage(*entry, kServerList, list.base);
  }
}

void MrUpdateMohPath() {
  const std::vector<std::string> files = ListDirectory("/data/lib/qgap/moh");
  const bool have_music =
      std::any_of(files.begin(), files.end(), [](const auto& name) { return name.ends_with(".wav"); });
  manager().moh_path = settings().music_on_hold && have_music ? "upload/moh/moh.wav" : "";
}

void MrConfigChanged(std::string_view key, std::string_view value) {
  if (key == kAllowNewKey) {
    settings().allow_new = ConfigParseBool(value);
  } else if (key.starts_with("log.syslog.")) {
    settings().syslog = ReadRemoteSyslogSettings();
    MrPushServerList();
  } else if (key == "redundancy.mode" || key == "redundancy.peer") {
    settings().redundancy = ReadRedundancySettings();
    MrPushServerList();
  }
}

}  // namespace

void LoadSettings() {
  settings() = {
      .internal_port_base = static_cast<uint32_t>(ConfigGetInt("rfp.media.port", 57000)),
      .external_port_base = static_cast<uint32_t>(ConfigGetInt("sip.media.port", 58000)),
      .tos = ConfigGetInt("sip.tos", 96),
      .vlan_cos = ConfigGetInt("sip.vlan_cos", 3),
      .timezone = ConfigGetString("network.timezone").substr(0, 63),
      .internal_srtp = ConfigGetBool("security.srtp_rfp", false),
      .external_srtp = ConfigGetBool("sip.media.srtp.enable", true),
      .brevant_ice_bug_workaround = ConfigGetBool("sip.media.brevant_ice_bug_workaround", false),
      .music_on_hold = ConfigGetBool("sip.music_on_hold", false),
      .snmp = ReadSnmpSettings(),
      .allow_new = ConfigGetBool(kAllowNewKey, true),
      .syslog = ReadRemoteSyslogSettings(),
      .redundancy = ReadRedundancySettings(),
  };
  manager().subscription =
      ConfigSubscribe("security.allow_new_media_resource|redundancy.*|log.syslog.*", MrConfigChanged);
  MrUpdateMohPath();
}

bool SendStartupAck(MediaResourceEntry& entry) {
  pb::Arena arena;
  auto& ack = arena.New(media_resource__startup_ack__init);
  PB_SET(ack, internal_srtp, settings().internal_srtp);
  PB_SET(ack, external_srtp, settings().external_srtp);
  PB_SET(ack, internal_rtp_port_base, settings().internal_port_base);
  PB_SET(ack, internal_rtp_port_count, kRtpPortCount);
  PB_SET(ack, external_rtp_port_base, settings().external_port_base);
  PB_SET(ack, external_rtp_port_count, kRtpPortCount);
  PB_SET(ack, signaling_tos, settings().tos);
  PB_SET(ack, signaling_vlan_cos, settings().vlan_cos);
  FillServers(arena, ack, entry);
  if (NeedsSystemSettings(entry)) {
    PB_SET(ack, datetime, GetTime().count());
    ack.timezone = arena.Text(settings().timezone);
    ack.snmp = SnmpToPb(arena, settings().snmp);
  }
  if (!MrIsLocal(entry) && !manager().moh_path.empty()) FillMusicOnHold(arena, ack);
  return MrSendMessage(entry, kStartupAck, ack.base);
}

void MrSendSetTime(MediaResourceEntry& entry) {
  const std::chrono::microseconds now = GetTime();
  const ServerTime time{.seconds = static_cast<uint32_t>(now / 1s),
                        .microseconds = static_cast<uint32_t>((now % 1s).count())};
  pb::Arena arena;
  auto& message = arena.New(media_resource__set_time__init);
  PB_SET(message, server_time, arena.Data(wire::BytesOf(time)));
  MrSendMessage(entry, kSetTime, message.base);
}

void OnMohLoadReq(const Signal&) {
  MrUpdateMohPath();
  pb::Arena arena;
  auto& request = arena.New(media_resource__moh_load_req__init);
  FillMusicOnHold(arena, request);
  for (MediaResourceEntry* entry : RemoteResources()) MrSendMessage(*entry, kMohLoadReq, request.base);
}

}  // namespace mr
