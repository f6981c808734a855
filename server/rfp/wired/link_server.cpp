// The line-RFP link server's process: the listener, the start-up of a link, and sending and closing.
// A link is the TCP connection that the line card's interface process holds for one RFP port; its
// RFP_STARTUP names the port by a serial number of 100 plus the port's index.
#include "server/rfp/wired/link_server.h"

#include <netinet/in.h>
#include <netinet/tcp.h>

#include <map>

#include "lib/qsf/acceptor.h"
#include "lib/qsf/io.h"
#include "lib/qsockaddr/socket.h"
#include "proto/signal/ccf.h"
#include "proto/signal/wired_rfp.h"
#include "server/rfp/wired.h"
#include "server/rfp/wired/management.h"

namespace wired {
namespace {

using namespace line_rfp;

constexpr int kListenBacklog = 5;
constexpr uint32_t kNoLink = 65535;  // what a connection in start-up is called in the log

// TCP keep-alive: one probe after 30 s of silence, and the link is given up 30 s later.
constexpr int kKeepAliveCount = 1;
constexpr int kKeepAliveIdle = 30;
constexpr int kKeepAliveInterval = 30;

struct Newcomer {
  Stream stream;
  SockAddr peer;
};

// Connections that have not sent their RFP_STARTUP yet, by the id of their callbacks.
struct Listener {
  TcpAcceptor socket;
  Newcomers<Newcomer> newcomers{"Rfp listen"};
  uint32_t last_connection = 0;
} listener;

LineRfpLink* LinkOfConnection(uint32_t connection) {
  for (LineRfpLink& link : Server().links) {
    if (link.connection == connection) return &link;
  }
  return nullptr;
}

void SendShutdown(Stream& stream, Shutdown::Reason reason) {
  const Shutdown body{.reason = reason};
  stream.Send(MakeFrame(RFP_SHUTDOWN, wire::BytesOf(body)));
}

void KeepAlive(int socket) {
  if (!SetSocketOption(socket, SOL_SOCKET, SO_KEEPALIVE, 1))
    LogMessage(kLogCritical, "Set SO_KEEPALIVE failed: %m");
  if (!SetSocketOption(socket, IPPROTO_TCP, TCP_KEEPCNT, kKeepAliveCount))
    LogMessage(kLogCritical, "Set TCP_KEEPCNT failed: %m");
  if (!SetSocketOption(socket, IPPROTO_TCP, TCP_KEEPIDLE, kKeepAliveIdle))
    LogMessage(kLogCritical, "Set TCP_KEEPIDLE failed: %m");
  if (!SetSocketOption(socket, IPPROTO_TCP, TCP_KEEPINTVL, kKeepAliveInterval))
    LogMessage(kLogCritical, "Set TCP_KEEPINTVL failed: %m");
}

void SendStartupAnswers(LineRfpLink& link) {
  const LinkCfg cfg{};
  if (!LineRfpSendFrame(link, RFP_LINK_CFG, wire::BytesOf(cfg))) return;
  SystemInfo info{};
  wire::Writer{wire::MutableBytesOf(info.identity)}.be32(Server().system_identity);
  info.rpn = link.rpn;
  info.fixed_word = link.fixed_word;
  info.time_ms = GetTime().count();
  info.rf_flags = Server().rf_flags;
  LineRfpSendFrame(link, RFP_SYSTEM_INFO, wire::BytesOf(info));
}

// The start-up takes the link entry whose serial number it carries.
void LineRfpStartup(uint32_t connection, const Frame& frame) {
  std::optional<Newcomer> newcomer = listener.newcomers.Take(connection);
  if (!newcomer) return;
  Stream& stream = newcomer->stream;
  if (frame.type != RFP_STARTUP) {
    return LogMessage(kLogCritical, "RfpNo:%u Expected message type 0x%02x, got 0x%02x", kNoLink, RFP_STARTUP,
                      frame.type);
  }
  wire::Reader in{frame.body};
  const auto startup = in.record<Startup>();
  if (!in.ok()) return LogMessage(kLogError, "Incomplete message");

  if (startup.protocol_version != kProtocolVersion) {
    const std::string peer = q_sockaddr_to_str_no_port(newcomer->peer);
    LogMessage(kLogError, "Rejecting RFP(%s) Expected protocol version %d, got %d.", peer.c_str(),
               kProtocolVersion, startup.protocol_version.value());
    return SendShutdown(stream, Shutdown::kGeneral);
  }
  LineRfpLink* link = nullptr;
  for (LineRfpLink& candidate : Server().links) {
    if (startup.serial != 0 && candidate.serial == startup.serial) link = &candidate;
  }
  if (!link) {
    LogMessage(kLogError, "Got RFP_STARTUP from RFP with serial-no. %010u, Reject.", startup.serial.value());
    return SendShutdown(stream, Shutdown::kStartupRefused);
  }
  if (link->stream.is_open()) {
    LogMessage(kLogError, "RFP%u: Already registered on socket %d", link->index, link->stream.fd());
    return CloseLineRfpLink(*link);
  }
  link->stream = std::move(stream);
  link->connection = connection;
  link->hardware = startup.hardware.view();
  link->software = startup.software.view();
  link->fixed_word = 56000;
  link->state = kStartupAccepted;
  KeepAlive(link->stream.fd());
  SendStartupAnswers(*link);
}

void LinkEnded(uint32_t connection, StreamEnd end) {
  if (listener.newcomers.Erase(connection)) {
    if (end.cause == StreamEnd::kCutShort) LogMessage(kLogError, "Incomplete message");
    return;
  }
  LineRfpLink* link = LinkOfConnection(connection);
  if (!link) return;
  if (end.cause == StreamEnd::kCutShort) LogMessage(kLogError, "Incomplete message");
  if (end.cause == StreamEnd::kFailed)
    LogMessage(kLogError, "%s (%s) - Read on socket failed: %s", "RfpReceiveMessage", "rfp_server",
               end.text());
  if (end.cause == StreamEnd::kPeerStalled)
    LogMessage(kLogCritical, "RFP%u: Send on socket failed fd:%d", link->index, link->stream.fd());
  CloseLineRfpLink(*link);
}

void LinkFrame(uint32_t connection, const Frame& frame) {
  if (LineRfpLink* link = LinkOfConnection(connection)) return LineRfpActiveFrame(*link, frame);
  LineRfpStartup(connection, frame);
}

void LineRfpAccept(Fd socket, const SockAddr& peer) {
  const uint32_t connection = ++listener.last_connection;
  Newcomer& newcomer = listener.newcomers.Add(connection, {.stream = {}, .peer = peer});
  newcomer.stream =
      Stream{std::move(socket),
             {.name = "Rfp accepted",
              .on_data = ReceiveFrames(
                  kMaxFrameLength, [connection](const Frame& frame) { LinkFrame(connection, frame); },
                  [connection](uint32_t length) {
                    const LineRfpLink* link = LinkOfConnection(connection);
                    LogMessage(kLogCritical, "RfpNo:%u Message on socket to large (%d bytes)",
                               link ? link->index : kNoLink, length);
                  }),
              .on_end = [connection](StreamEnd end) { LinkEnded(connection, end); }}};
}

void RfpInitialize() {
  auto& server = Server();
  for (uint16_t index = 0; index < server.links.size(); ++index) {
    server.links[index] = {};
    server.links[index].index = index;
    server.links[index].serial = kFirstSerial + index;
  }
  Fd socket{::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0)};
  if (!socket) return LogMessage(kLogCritical, "Error creating socket: %m");
  if (!SetSocketOption(socket.get(), SOL_SOCKET, SO_REUSEADDR, 1))
    LogMessage(kLogCritical, "Error setting socket option: %m");
  const SockAddr any = SockAddr::Any(AF_INET, LinkPort());
  if (bind(socket.get(), any.native(), q_sockaddr_len(any)) != 0)
    return LogMessage(kLogCritical, "%s - Error binding socket: %m", "RfpInitialize");
  if (listen(socket.get(), kListenBacklog) != 0)
    return LogMessage(kLogCritical, "Error putting socket in listen mode: %m");
  listener.socket = TcpAcceptor{std::move(socket), "Rfp listen", LineRfpAccept};
}

// No down report and no link-down: the whole server is going.
void Terminate() {
  listener.socket = {};
  listener.newcomers.Clear();
  for (LineRfpLink& link : Server().links) {
    if (link.running()) SendShutdown(link.stream, Shutdown::kGeneral);
    link.stream.Close();
    link.connection = 0;
    if (link.state != kNeverConnected) link.state = kLinkClosed;
    link.sync = kSyncNone;
  }
}

void OnTimer(const Signal& signal) {
  if (signal.sub_event() != kPowerOnTimer) {
    if (signal.sub_event() != 1)
      LogMessage(kLogCritical, "Unknown timer ID in RFP process: 0x%02x", signal.sub_event());
    return;
  }
  const uint16_t index = signal.header().Address.data()[0] % kRfpPortsPerShelf;
  if (Server().links[index].disabled) return;
  auto request = NewSignal<RfpNumbered>();
  request->rfp = index;
  SendSignal(std::move(request), BIF_PROCESS_ID, BIF_PRIMITIVE, BIF_POWER_ON_req);
}

void OnMultiLink(const Signal& signal) {
  if (signal.sub_event() == 4) return;  // the chain of shelves has changed: nothing to do here
  LogMessage(kLogError, "Unknown MULTI_LINK_PRIMITIVE Subevt:0x%02x in %s.", signal.sub_event(),
             "BIFSignalHandler");
}

}  // namespace

LinkServer& Server() {
  static LinkServer server;
  return server;
}

RfpNo LineRfpLinkToRfpNo(uint16_t index) { return (GetMyShelfNo() - 1) * kRfpPortsPerShelf + index; }

LineRfpLink* LinkOf(RfpNo rfp) { return &Server().links[rfp % kRfpPortsPerShelf]; }

bool LineRfpSendFrame(LineRfpLink& link, FrameType type, ByteView body) {
  if (!link.stream.is_open()) {
    LogMessage(kLogCritical, "RFP%u: Send on socket failed fd:%d", link.index, -1);
    return false;
  }
  const Bytes frame = MakeFrame(type, body);
  if (link.stream.Send(frame)) return true;
  LogMessage(kLogCritical, "RFP%u: Send on socket failed fd:%d rc:%d len:%zu", link.index, link.stream.fd(),
             -1, frame.size());
  CloseLineRfpLink(link);
  return false;
}

bool SendLlme(LineRfpLink& link, LlmeType type, ByteView data) {
  // Every sub-type but the U-plane connect has one unused octet behind its data.
  const size_t unused = type == kUplaneConnectReq || type == kSecondHalfRes ? 0 : 1;
  return LineRfpSendFrame(link, RFP_LLME_DATA, wire::Writer{}.u8(type).bytes(data).fill(unused).view());
}

bool SendIdentity(LineRfpLink& link) {
  Identity identity{};
  identity.rf_flags = Server().rf_flags;
  wire::Writer{wire::MutableBytesOf(identity.identity)}.be32(Server().system_identity);
  identity.rfp = static_cast<uint8_t>(LineRfpLinkToRfpNo(link.index));
  return LineRfpSendFrame(link, RFP_IDENTITY, wire::BytesOf(identity));
}

void CloseLineRfpLink(LineRfpLink& link) {
  const RfpNo rfp = LineRfpLinkToRfpNo(link.index);
  if (link.up != kRfpNotUp) {
    link.up = kRfpNotUp;
    SendBifToRfpProcess(link, BIF_RFP_DOWN_ind, 0);
  }
  if (link.state == kLinkRunning) {
    auto down = NewSignal<HlMeRfpLinkDown>();
    down->rfp = rfp;
    SendSignal(std::move(down), RFP_MANAGE_PROCESS_ID);
  }
  link.stream.Close();
  link.connection = 0;
  link.state = kLinkClosed;
  link.sync = kSyncNone;
}

void SendBifToRfpProcess(LineRfpLink& link, SubEvent sub_event, uint16_t value) {
  auto event = NewSignal<BifPortEvent>();
  event->rfp = LineRfpLinkToRfpNo(link.index);
  event->value = value;
  event.header().DstShelfNo = kMasterShelf;
  SendSignal(std::move(event), RFP_MANAGE_PROCESS_ID, BIF_PRIMITIVE, sub_event);
}

void RequestLineRfpIndication(uint16_t index, line_rfp::Indication value) {
  auto request = NewSignal<BifIndicationReq>();
  request->rfp = static_cast<uint8_t>(index);
  request->value = value;
  SendSignal(std::move(request), BIF_PROCESS_ID);
}

}  // namespace wired

void RequestLineRfpRestart(uint16_t index) {
  auto request = NewSignal<RfpNumbered>();
  request->rfp = index % kRfpPortsPerShelf;
  SendSignal(std::move(request), BIF_PROCESS_ID, BIF_PRIMITIVE, BIF_POWER_OFF_req);
}

void BIFSignalHandler(Signal signal) {
  using namespace wired;
  switch (signal.event()) {
    case INITIALIZE_EVENT: return RfpInitialize();
    case TIMEOUT_EVENT: return OnTimer(signal);
    case TERMINATE_EVENT: return Terminate();
    case CCF_PRIMITIVE: return OnMacPrimitive(signal);
    case CCF_LLME_PRIMITIVE: return OnLlmePrimitive(signal);
    case MULTI_LINK_PRIMITIVE: return OnMultiLink(signal);
    case BIF_PRIMITIVE: return OnBifPrimitive(signal);
    case SCM_PRIMITIVE: return OnDevicePath(signal);
    case RFP_MANAGEMENT_PRIMITIVE: return bif_rfp_management(signal);
    default: return;
  }
}
