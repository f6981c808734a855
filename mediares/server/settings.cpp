// What the server tells the card about the system: its settings, the time, and when to leave.
#include <netinet/in.h>

#include "lib/platform/clock.h"
#include "lib/qmedia/qmedia.h"
#include "lib/qsf/config.h"
#include "lib/qsf/file.h"
#include "lib/qsf/io.h"
#include "lib/qsf/qsf.h"
#include "lib/qsf/text.h"
#include "lib/qsockaddr/socket.h"
#include "mediares/card/agent.h"
#include "mediares/server/requests.h"
#include "proto/signal/mr_card.h"

namespace mediares {
namespace {

using namespace mr_link;

struct EngineStatus {
  Fd socket;
  IoHandler readable;
} engine_status;

bool HasOwnTimeSource() { return !ConfigGetString("network.ntp").empty() || FileExists("/var/run/dhcp_ntp"); }

void ApplyRemoteSyslog(const MediaResource__RemoteSyslog* syslog) {
  if (!syslog || !syslog->host) return;
  ConfigSetString("log.syslog.host", syslog->host);
  if (syslog->has_port) ConfigSetInt("log.syslog.port", syslog->port);
  if (syslog->has_facility) ConfigSetInt("log.syslog.facility", syslog->facility);
  if (syslog->level) ConfigSetString("log.syslog.level", syslog->level);
}

template <typename Message>
std::optional<std::string> MusicUrl(const Message& message) {
  if (!message.moh_path) return std::nullopt;
  return ServerUrl(PB_OPTIONAL(message, http_port), message.moh_path);
}

void ApplyQos(const MediaResource__StartupAck& ack) {
  if (ack.has_signaling_tos) {
    SetSocketOption(ServerSocket(), IPPROTO_IP, IP_TOS, static_cast<int>(ack.signaling_tos));
    SetSocketOption(ServerSocket(), IPPROTO_IPV6, IPV6_TCLASS, static_cast<int>(ack.signaling_tos));
  }
  if (ack.has_signaling_vlan_cos)
    SetSocketOption(ServerSocket(), SOL_SOCKET, SO_PRIORITY, static_cast<int>(ack.signaling_vlan_cos));
}

void StartMediaEngine(const MediaResource__StartupAck& ack) {
  if (qmedia_init(PB_OPTIONAL(ack, internal_rtp_port_base).value_or(57000),
                  PB_OPTIONAL(ack, external_rtp_port_base).value_or(58000),
                  PB_OPTIONAL(ack, external_rtp_port_count).value_or(1000), &engine_status.socket) != 0) {
    return CloseQgapConnection();
  }
  const int socket = engine_status.socket.get();
  engine_status.readable = RegisterIOHandler(
      socket, EPOLLIN, [socket](uint32_t) { QmediaStatusHandler(socket); }, "qmedia signal");
  SetLedOperation(kLedServing);
}

void RequestReboot() {
  auto request = NewSignal<AdminRebootReq>();
  request->reboot = 1;
  SendSignal(std::move(request), ADMIN_PROCESS_ID);
}

}  // namespace

void OnStartupAck(ByteView body) {
  const auto ack = Receive(media_resource__startup_ack__unpack, body, "STARTUP_ACK", [](const auto& m) {
    return m.has_internal_srtp && m.has_external_srtp && m.n_servers > 0;
  });
  if (!ack) return;
  const std::chrono::milliseconds datetime{static_cast<int64_t>(ack->datetime & UINT64_MAX >> 16)};
  if (ack->has_datetime && !HasOwnTimeSource() && !platform::SetWallClock(datetime))
    LogMessage(kLogWarning, "Error setting time [%m]");
  if (ack->timezone) ConfigSetString("network.timezone", ack->timezone);
  ApplyRemoteSyslog(ack->remote_syslog);
  if (ack->moh_path) qmedia_moh_load(MusicUrl(*ack));
  ApplyQos(*ack);
  if (ActivateConnection()) StartMediaEngine(*ack);
}

void StopMediaEngine() {
  qmedia_stop();
  RemoveIOHandler(engine_status.readable);
  engine_status.socket.reset();
}

void OnShutdown(ByteView body) {
  const auto shutdown =
      Receive(media_resource__shutdown__unpack, body, "SHUTDOWN", [](const auto& m) { return m.has_reason; });
  if (!shutdown) return;
  switch (pb::NumberOf(shutdown->reason)) {
    case MEDIA_RESOURCE__SHUTDOWN__REASON__UNKNOWN:
    case MEDIA_RESOURCE__SHUTDOWN__REASON__DISABLED:
      LogMessage(kLogNotice, "Connection to QGAP shutdown by server");
      return CloseQgapConnection();
    case MEDIA_RESOURCE__SHUTDOWN__REASON__REBOOT: CloseQgapConnection(); return RequestReboot();
    case MEDIA_RESOURCE__SHUTDOWN__REASON__OUTDATED:
      return LogMessage(kLogError, "Server expected protocol version %u, MR supports protocol version %u",
                        shutdown->info, kProtocolVersion);
    default: return LogMessage(kLogError, "MR (serial %u): Unknown shutdown reason received", SerialNumber());
  }
}

void OnServerList(ByteView body) {
  if (const auto list = Receive(media_resource__server_list__unpack, body, "SERVER_LIST"))
    ApplyRemoteSyslog(list->remote_syslog);
}

void OnSetTime(ByteView body) {
  const auto message = Receive(media_resource__set_time__unpack, body, "MEDIA_RESOURCE_SET_SERVER_TIME");
  const auto* time = message ? wire::View<ServerTime>(pb::BytesOf(message->server_time)) : nullptr;
  if (!time) return;
  const std::chrono::milliseconds now = time->seconds.value() * 1s + time->microseconds / 1000 * 1ms;
  platform::SetWallClock(now);
  LogMessage(kLogInfo, "%s%u", FormatLocalTime("set server time in MRC %m-%d-%Y  %T.", now).c_str(),
             time->microseconds.value());
  SetLedOperation(kLedServing);
  SetLedOperation(kLedChannelsFree);
}

void OnMohLoadReq(ByteView body) {
  if (const auto request = Receive(media_resource__moh_load_req__unpack, body, "MOH_LOAD_REQ"))
    qmedia_moh_load(MusicUrl(*request));
}

}  // namespace mediares
