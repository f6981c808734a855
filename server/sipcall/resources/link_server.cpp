// The connections of the media resources: accepting them, admitting one at its Startup, and losing it.
#include <algorithm>
#include <cstring>

#include "lib/qsf/acceptor.h"
#include "lib/qsf/io.h"
#include "lib/qsf/text.h"
#include "lib/qsockaddr/socket.h"
#include "lib/wire/reader.h"
#include "server/core/sockets.h"
#include "server/sipcall/resources/state.h"

namespace mr {
namespace {

using namespace mr_link;

constexpr uint32_t kShutdownInfo = 120;

// A connection that has not sent its Startup yet.
struct Newcomer {
  SocketQueuePtr queue;
  SockAddr peer;
};

// The user value of a connection is its entry's number, or, from here on, the key of a newcomer.
constexpr uint32_t kFirstNewcomer = kMaxMediaResources;

struct Links {
  TcpAcceptor listener;
  Newcomers<Newcomer> newcomers{"MR listen"};
} links;

struct Answer {
  Code code;
  void (*handle)(MediaResourceEntry&, ByteView);
};

// clang-format off
constexpr Answer kAnswers[] = {
    {kAllocateCfm,    OnAllocateCfm},
    {kFreeCfm,        OnFreeCfm},
    {kSessionNewCfm,  OnSessionNewCfm},
    {kConfigCfm,      OnConfigCfm},
    {kCompleteCfm,    OnCompleteCfm},
    {kSessionFreeCfm, OnSessionFreeCfm},
    {kRtpStatusInd,   OnRtpStatusInd},
    {kSwitchLoadInd,  OnSwitchLoadInd},
    {kSuotaConfigCfm, OnSuotaConfigCfm},
    {kSuotaStatusInd, OnSuotaStatusInd},
    {kStatCfm,        OnStatCfm},
    {kEngDataCfm,     OnEngDataCfm},
};
// clang-format on

void MrSendShutdown(SocketQueue& queue, bool legacy, MediaResource__Shutdown__Reason reason) {
  const RawShutdown raw{.reason = reason, .info = kShutdownInfo};
  MediaResource__Shutdown message = MEDIA_RESOURCE__SHUTDOWN__INIT;
  PB_SET(message, reason, reason);
  PB_SET(message, info, kShutdownInfo);
  SocketQueueSend(queue,
                  legacy ? MakeFrame(kShutdown, wire::BytesOf(raw)) : PackFrame(kShutdown, message.base));
}

void MrDisconnect(MediaResourceEntry& entry) {
  if (entry.running()) ReportToMonitor(entry, MONITOR_MR_REMOVED_ind);
  entry.info.state = kDisconnected;
  SocketQueueClose(entry.queue);
  entry.image.reset();
  LoseChannels(entry);
}

MediaResourceEntry* MrFindBySerial(uint32_t serial) {
  for (MediaResourceEntry& entry : manager().resources) {
    if (entry.info.state != kUnused && entry.info.serial == serial) return &entry;
  }
  return nullptr;
}

MediaResourceEntry* AddEntry(uint32_t serial) {
  auto& resources = manager().resources;
  const auto entry = std::find_if(resources.begin(), resources.end(),
                                  [](const auto& each) { return each.info.state == kUnused; });
  if (entry == resources.end()) {
    LogMessage(kLogError,
               "Failed to add MediaResource with serial-no. %010u: Maximum number of MediaResources reached",
               serial);
    return nullptr;
  }
  LogMessage(kLogNotice, "Added MediaResource with serial-no. %010u", serial);
  entry->info = {
      .number = static_cast<uint16_t>(entry - resources.begin()), .serial = serial, .state = kStarting};
  entry->info.name = Format("Serial: %010u", serial);
  return &*entry;
}

MediaResourceEntry* EntryFor(uint32_t serial) {
  MediaResourceEntry* entry = MrFindBySerial(serial);
  if (!entry) return manager().settings.allow_new ? AddEntry(serial) : nullptr;
  LogMessage(kLogDebug, "Got MEDIA_RESOURCE_STARTUP from known MediaResource with serial-no. %010u", serial);
  if (entry->queue) {
    LogMessage(kLogWarning, "MR%u: Already connected on socket %d", entry->number(),
               SocketQueueGetFd(*entry->queue));
    MrDisconnect(*entry);
  }
  return entry;
}

void Bind(MediaResourceEntry& entry, Newcomer newcomer, const MrStartup& startup) {
  const int socket = SocketQueueGetFd(*newcomer.queue);
  entry.queue = std::move(newcomer.queue);
  SocketQueueSetUserData(*entry.queue, entry.number());
  entry.own_address = Unmapped(q_sockaddr_socket_local(socket));
  entry.legacy = startup.legacy;
  entry.codecs = startup.fields.codecs;
  entry.free_channels = std::min(startup.fields.channels.value(), kChannelsPerMediaResource);
  entry.switch_load = entry.max_switch_load = 0;

  MediaResourceInfo& info = entry.info;
  info.hardware_pcs = startup.fields.hw_pcs.view();
  info.software_pcs = startup.fields.sw_pcs.view();
  info.factory_id = startup.fields.factory_id.view();
  info.build = startup.build;
  info.peer = newcomer.peer;
  info.channels = entry.free_channels;
  info.start_uptime = GetLinuxUptime().count();
  LogMessage(
      kLogInfo,
      "New media resource connection: No=%u IP=%s Serial=%010u HwPcs=%s SwPcs=%s Build=%s FactoryID=%s",
      entry.number(), q_sockaddr_to_str(info.peer).c_str(), info.serial.value(),
      info.hardware_pcs.str().c_str(), info.software_pcs.str().c_str(), info.build.str().c_str(),
      info.factory_id.str().c_str());

  SetLinkKeepAlive(socket, 7s + std::chrono::seconds{entry.number() % 6}, 5s);
  SetSocketQos(socket, info.peer.family(), manager().settings.tos, manager().settings.vlan_cos);
}

// Whatever does not get an entry is closed with the newcomer.
void Admit(Newcomer newcomer, const Frame& frame) {
  const std::optional<MrStartup> startup = MrParseStartup(frame);
  if (!startup) return;
  const RawStartup& fields = startup->fields;
  MediaResourceEntry* entry = EntryFor(fields.serial);
  if (!entry) {
    LogMessage(kLogNotice, "New media resource not allowed: IP=%s Serial=%010u HwPcs=%s SwPcs=%s",
               q_sockaddr_to_str(newcomer.peer).c_str(), fields.serial.value(), fields.hw_pcs.str().c_str(),
               fields.sw_pcs.str().c_str());
    return MrSendShutdown(*newcomer.queue, startup->legacy, MEDIA_RESOURCE__SHUTDOWN__REASON__UNKNOWN);
  }
  Bind(*entry, std::move(newcomer), *startup);
  // Without it the media resource cannot run, and channels would be asked of it in vain.
  if (!SendStartupAck(*entry)) {
    LogMessage(kLogError, "MR%u: StartupAck not sent: link closed", entry->number());
    return MrDisconnect(*entry);
  }
  entry->info.state = kRunning;
  if (entry->card() != 0) BringCardUpToDate(*entry);
}

void MrConnectionReceive(SocketQueue&, uint32_t user, const Frame* frame) {
  if (user >= kFirstNewcomer) {
    std::optional<Newcomer> newcomer = links.newcomers.Take(user);
    if (!newcomer) return;
    if (frame) return Admit(std::move(*newcomer), *frame);
    return LogMessage(kLogError, "Lost connection to Media Resource ??");
  }
  if (frame) return MrHandleFrame(manager().resources[user], *frame);
  LogMessage(kLogError, "Lost connection to Media Resource %u", user);
  MrDisconnect(manager().resources[user]);
}

void MrConnectionError(SocketQueue&, uint32_t user, int error) {
  if (links.newcomers.Erase(user))
    return LogMessage(kLogError, "Lost connection to unknown Media resource: %s", strerror(error));
  LogMessage(kLogError, "Lost connection to Media Resource %u: %s", user, strerror(error));
  MrDisconnect(manager().resources[user]);
}

void MrAccept(Fd socket, const SockAddr& peer) {
  const uint32_t user = kFirstNewcomer + socket.get();
  links.newcomers.Add(
      user, {SocketQueueNew(std::move(socket), MrConnectionReceive, MrConnectionError, user), peer});
}

}  // namespace

std::optional<MrStartup> MrParseStartup(const Frame& frame) {
  if (frame.type == kStartup) {
    const auto* raw = wire::View<RawStartup>(frame.body);
    return raw ? std::optional{MrStartup{.fields = *raw, .legacy = true}} : std::nullopt;
  }
  if (frame.type != kProtobufType + kStartup) return std::nullopt;
  const auto message = Receive(media_resource__startup__unpack, frame.body, "STARTUP", [](const auto& m) {
    return m.has_serial && m.has_channels && m.has_codecs && m.hw_pcs && m.sw_pcs;
  });
  if (!message) return std::nullopt;
  MrStartup startup{
      .fields = {.serial = message->serial, .channels = message->channels, .codecs = message->codecs},
      .build = std::string{pb::TextOf(message->build_no_string)}};
  startup.fields.hw_pcs = message->hw_pcs;
  startup.fields.sw_pcs = message->sw_pcs;
  startup.fields.factory_id = pb::TextOf(message->factoryid);
  return startup;
}

void MrHandleFrame(MediaResourceEntry& entry, const Frame& frame) {
  if (frame.type == kCardUpdateInd || frame.type == kProtobufType + kCardUpdateInd)
    return MrHandleCardUpdateInd(entry, frame);
  for (const Answer& answer : kAnswers) {
    if (frame.type == kProtobufType + answer.code) return answer.handle(entry, frame.body);
  }
  LogMessage(kLogCritical, "Unknown message type 0x%02x received from MR%u.", frame.type, entry.number());
}

void MediaResourceSystemStart() {
  if (links.listener) return;
  Fd socket = ListenOnAnyAddress() ? ListenTcpOnAnyAddress(kPort)
                                   : ListenTcp(SockAddr::FromIpv4(kLoopbackIpv4, kPort));
  if (!socket) return LogMessage(kLogCritical, "%s - Error binding socket: %m", __func__);
  links.listener = TcpAcceptor{std::move(socket), "MR listen", MrAccept};
}

void CloseAllLinks() {
  links.listener = {};
  links.newcomers.Clear();
  for (MediaResourceEntry* entry : RunningResources()) {
    MrSendShutdown(*entry->queue, entry->legacy, MEDIA_RESOURCE__SHUTDOWN__REASON__DISABLED);
    SocketQueueClose(entry->queue);
    entry->info.state = kDisconnected;
  }
}

bool MrIsLocal(const MediaResourceEntry& entry) {
  return q_sockaddr_ip_cmp(entry.own_address, entry.info.peer) == 0;
}

bool MrSendRaw(MediaResourceEntry& entry, ByteView frame) {
  if (!entry.queue) {
    LogMessage(kLogCritical, "MR%u: Trying to send without SocketQueue", entry.number());
    return false;
  }
  if (frame.size() >= kServerFrameLimit) {
    LogMessage(kLogCritical, "MR%u: Message send on socket %d too large (%zu bytes)", entry.number(),
               SocketQueueGetFd(*entry.queue), frame.size());
    return false;
  }
  return SocketQueueSend(*entry.queue, frame);
}

bool MrSendMessage(MediaResourceEntry& entry, Code code, const ProtobufCMessage& message) {
  return MrSendRaw(entry, PackFrame(code, message));
}

}  // namespace mr
