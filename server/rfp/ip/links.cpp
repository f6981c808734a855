#include "server/rfp/ip/links.h"

#include <netinet/in.h>

#include <cerrno>
#include <cstring>
#include <map>

#include "lib/qsf/acceptor.h"
#include "lib/qsf/io.h"
#include "lib/qsockaddr/socket.h"
#include "proto/signal/ccf.h"
#include "server/core/sockets.h"
#include "server/core/trace.h"
#include "server/rfp/ip/firmware_update.h"
#include "server/rfp/ip/indications.h"
#include "server/rfp/ip/process.h"
#include "server/rfp/ip/relay.h"
#include "server/rfp/ip/requests.h"
#include "server/rfp/ip/settings.h"
#include "server/rfp/ip/startup.h"

namespace ip_rfp {
namespace {

using namespace rfp_link;

// The longest silence on the multicast channel.
constexpr auto kKeepAliveInterval = 60s;

// The user value of a connection is its record's number, or, from here on, the key of a newcomer.
constexpr uint32_t kFirstNewcomer = kRfpCount;

constexpr int kListenBacklog = 128;

struct Links {
  TcpAcceptor ipv4;
  TcpAcceptor ipv6;  // IPv6 only, so that each family has its own
  Newcomers<Newcomer> newcomers{"RFP listen"};

  Fd multicast;
  uint32_t multicast_number = 0;  // of the last datagram
  Timer keep_alive;
} links;

struct MessageRow {
  Code code;
  void (*handle)(IpRfpRecord&, ByteView body);
};

// clang-format off
constexpr MessageRow kMessages[] = {
    {kMacData,              OnMacData},
    {kUplaneCfm,            OnUplaneCfm},
    {kUplaneConAck,         OnUplaneConAck},
    {kUplaneRtpDataCfm,     OnUplaneRtpDataCfm},
    {kUplaneReleaseAck,     [](IpRfpRecord&, ByteView) {}},
    {kListNeighboursReply,  OnListNeighboursReply},
    {kStatCfm,              OnStatCfm},
    {kUpdateFirmwareCfm,    OnUpdateFirmwareCfm},
    {kLinkInfoInd,          OnLinkInfoInd},
    {kExternalRfpiFoundInd, OnExternalRfpiFoundInd},
    {kMulticastNack,        OnMulticastNack},
    {kAntennaInd,           OnAntennaInd},
    {kLogMessage,           OnLogMessage},
};
// clang-format on

}  // namespace

void IpRfpDispatch(IpRfpRecord& record, const Frame& frame) {
  for (const MessageRow& row : kMessages) {
    if (frame.type == kProtobufType + row.code) return row.handle(record, frame.body);
  }
  if (record.legacy && frame.type == kUpdateFirmwareCfm) return OnRawUpdateFirmwareCfm(record, frame.body);
  LogRfp(kLogCritical, record, "Unknown message type 0x%02x received", frame.type);
}

namespace {

void IpRfpReceive(SocketQueue&, uint32_t user, const Frame* frame) {
  if (IpRfpRecord* record = FindSlot(user)) {
    if (frame) return IpRfpDispatch(*record, *frame);
    LogRfp(kLogError, *record, "Lost connection");
    return IpRfpLinkDown(*record, Notify::kMonitor);
  }
  std::optional<Newcomer> newcomer = links.newcomers.Take(user);
  if (!newcomer) return;
  if (frame) return IpRfpStartup(std::move(*newcomer), *frame);
  LogMessage(kLogError, "Lost connection to Rfp ??");
}

void IpRfpSocketError(SocketQueue&, uint32_t user, int error) {
  if (IpRfpRecord* record = FindSlot(user)) {
    LogRfp(kLogError, *record, "Lost connection: %s", strerror(error));
    return IpRfpLinkDown(*record, Notify::kMonitor);
  }
  LogMessage(kLogError, "Lost connection to unknown Rfp: %s", strerror(error));
  links.newcomers.Erase(user);
}

void IpRfpAccept(Fd socket, const SockAddr& peer) {
  const uint32_t user = kFirstNewcomer + socket.get();
  links.newcomers.Add(user, {SocketQueueNew(std::move(socket), IpRfpReceive, IpRfpSocketError, user), peer});
}

void OpenListener(TcpAcceptor& listener, int family) {
  Fd socket{::socket(family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0)};
  if (!socket) {
    if (errno != EAFNOSUPPORT) LogMessage(kLogCritical, "Error creating socket: %m");
    return;
  }
  if (family == AF_INET6) SetSocketOption(socket.get(), IPPROTO_IPV6, IPV6_V6ONLY, 1);
  SetSocketOption(socket.get(), SOL_SOCKET, SO_REUSEADDR, 1);
  const SockAddr any = SockAddr::Any(family, kPort);
  if (bind(socket.get(), any.native(), q_sockaddr_len(any)) != 0)
    return LogMessage(kLogCritical, "%s - Error binding socket: %m", "RfpSystemStart");
  if (listen(socket.get(), kListenBacklog) != 0)
    return LogMessage(kLogCritical, "Error putting socket in listen mode: %m");
  listener = TcpAcceptor{std::move(socket), "RFP listen", IpRfpAccept};
}

void OpenMulticast() {
  const SockAddr& group = settings().multicast_address;
  LogMessage(kLogInfo, "Enabling base station multicast to %s", q_sockaddr_to_str(group).c_str());
  links.multicast = BindUdp(SockAddr::Any(group.family()));
  if (!links.multicast) return LogMessage(kLogCritical, "Error creating multicast socket: %m");

  const int socket = links.multicast.get();
  const int ttl = settings().multicast_ttl;
  if (!(group.is_ipv6() ? SetSocketOption(socket, IPPROTO_IPV6, IPV6_MULTICAST_HOPS, ttl)
                        : SetSocketOption(socket, IPPROTO_IP, IP_MULTICAST_TTL, ttl))) {
    LogMessage(kLogWarning, "Failed to set multicast TTL to %d: %m", ttl);
  }
  if (!SetSocketOption(socket, SOL_SOCKET, SO_BROADCAST, 1))
    LogMessage(kLogError, "Error setting broadcast flag: %m");
  SetSocketQos(socket, group.family(), settings().signaling_tos, settings().signaling_vlan_cos);
  links.keep_alive = NewTimer(BIP_PROCESS_ID, kKeepAliveTimer);
  SendKeepAlive();
}

void Multicast(Code code, const ProtobufCMessage* message) {
  pb::Arena arena;
  auto& frame = arena.New(rfp__multicast_frame__init);
  PB_SET(frame, type, kProtobufType + code);
  PB_SET(frame, number, ++links.multicast_number);
  if (message) PB_SET(frame, message, arena.Data(pb::Pack(*message)));

  const Bytes datagram = pb::Pack(frame.base);
  const SockAddr& group = settings().multicast_address;
  if (sendto(links.multicast.get(), datagram.data(), datagram.size(), 0, group.native(),
             q_sockaddr_len(group)) != std::ssize(datagram)) {
    LogMessage(kLogError, "RFP multicast failed %m");
  }
  StartTimer(links.keep_alive, kKeepAliveInterval);
}

void CloseLink(IpRfpRecord& record) {
  SocketQueueClose(record.queue);
  record.connections = {};
  if (record.image.state != kIpRfpDisabled) record.image.state = kIpRfpKnown;
  record.image.link_info = kNoSync;
}

}  // namespace

void RfpSystemStart() {
  if (links.ipv4) return;
  OpenListener(links.ipv4, AF_INET);
  if (!links.ipv6) OpenListener(links.ipv6, AF_INET6);
  if (!links.multicast && !q_sockaddr_is_any(settings().multicast_address)) OpenMulticast();
}

void CloseAllLinks() {
  links.ipv4 = {};
  links.ipv6 = {};
  links.newcomers.Clear();
  links.multicast.reset();
  links.multicast_number = 0;
  links.keep_alive = {};
  for (IpRfpRecord& record : Slots()) {
    if (!record.has_link()) continue;
    IpRfpSendShutdown(record, RFP__SHUTDOWN__REASON__UNKNOWN);
    CloseLink(record);
  }
}

bool IsMulticastOn() { return static_cast<bool>(links.multicast); }

void SendKeepAlive() { Multicast(kMulticastKeepAlive, nullptr); }

bool IpRfpSendFrame(IpRfpRecord& record, ByteView frame) {
  if (!record.queue) {
    LogRfp(kLogCritical, record, "Send without SocketQueue");
    return false;
  }
  if (frame.size() >= kServerFrameLimit) {
    LogRfp(kLogCritical, record, "Message send on socket %d too large (%zu bytes)",
           SocketQueueGetFd(*record.queue), frame.size());
    return false;
  }
  return SocketQueueSend(*record.queue, frame);
}

bool IpRfpSendMessage(IpRfpRecord& record, Code code, const ProtobufCMessage& message) {
  return IpRfpSendFrame(record, PackFrame(code, message));
}

Bytes ShutdownFrame(bool legacy, Rfp__Shutdown__Reason reason, uint32_t info) {
  if (legacy) return MakeFrame(kShutdown, wire::BytesOf(RawShutdown{.reason = reason, .info = info}));
  Rfp__Shutdown message = RFP__SHUTDOWN__INIT;
  PB_SET(message, reason, reason);
  PB_SET(message, info, info);
  return PackFrame(kShutdown, message.base);
}

bool IpRfpSendShutdown(IpRfpRecord& record, Rfp__Shutdown__Reason reason, uint32_t info) {
  return IpRfpSendFrame(record, ShutdownFrame(record.legacy, reason, info));
}

int IpRfpBroadcast(Code code, const ProtobufCMessage& message, Route route) {
  if (route == Route::kMulticastIfOn && IsMulticastOn()) {
    Multicast(code, &message);
    return 0;
  }
  const Bytes frame = PackFrame(code, message);
  int reached = 0;
  for (IpRfpRecord& record : Slots()) {
    if (record.up() && IpRfpSendFrame(record, frame)) ++reached;
  }
  return reached;
}

void IpRfpLinkDown(IpRfpRecord& record, Notify notify) {
  if (record.up()) {
    auto ind = NewSignal<HlMeRfpLinkDown>();
    ind->rfp = record.number();
    SendSignal(std::move(ind), HL_ME_PROCESS_ID);
    if (notify == Notify::kMonitor) NotifyMonitor(record, MONITOR_RFP_DOWN_ind);
  }
  RfpUpdateLinkDown(record);
  CloseLink(record);
  TracePrint(2, " ", "IP-RFP %03d (%03Xh) is down\n", record.number(), record.number());
}

}  // namespace ip_rfp
