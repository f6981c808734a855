// The RFP links: one TCP connection to the line-RFP link server for each RFP, introduced by RFP_STARTUP and
// tried again 10 s after every loss. A lost link powers its RFP down; the RFP's device stays open.
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

#include <cstring>

#include "lib/qifcommon/qifcommon.h"
#include "lib/qsf/log.h"
#include "lib/qsockaddr/socket.h"
#include "lib/wire/reader.h"
#include "lib/wire/writer.h"
#include "proto/device/rfp_line_card.h"
#include "proto/link/line_rfp.h"
#include "proto/signal/ids.h"
#include "qif/bif/links.h"
#include "qif/bif/rfp_load.h"

namespace bif {
namespace {

using namespace line_rfp;

constexpr auto kReconnectDelay = 10000ms;
constexpr size_t kFrameLimit = 1024;  // a frame of this length or more ends the link
constexpr uint16_t kNoPreload = 0xFFFF;
constexpr uint8_t kLedDown = 0;
constexpr char kHardwareText[] = "HW_test";
constexpr char kSoftwareText[] = "SW_test";

std::array<RfpLinkEntry, kRfps> entries;
std::string server_host = "localhost";

void StartReconnect(RfpLinkEntry& entry) { StartTimer(entry.reconnect, kReconnectDelay); }

void SetOption(int fd, int level, int name, int value, const char* what) {
  if (setsockopt(fd, level, name, &value, sizeof value) != 0)
    LogMessage(kLogCritical, "Set %s failed: %m", what);
}

void SetKeepAlive(int fd) {
  SetOption(fd, SOL_SOCKET, SO_KEEPALIVE, 1, "SO_KEEPALIVE");
  SetOption(fd, IPPROTO_TCP, TCP_KEEPCNT, 1, "TCP_KEEPCNT");
  SetOption(fd, IPPROTO_TCP, TCP_KEEPIDLE, 30, "TCP_KEEPIDLE");
  SetOption(fd, IPPROTO_TCP, TCP_KEEPINTVL, 30, "TCP_KEEPINTVL");
}

std::optional<SockAddr> ResolveServer() {
  const hostent* const host = gethostbyname2(server_host.c_str(), AF_INET);
  if (!host) {
    LogMessage(kLogDebug, "%s: %s", server_host.c_str(), hstrerror(h_errno));
    return std::nullopt;
  }
  if (host->h_addrtype != AF_INET) {
    LogMessage(kLogError, "%s: Unknown address family in name lookup: %02x", server_host.c_str(),
               host->h_addrtype);
    return std::nullopt;
  }
  const auto* const ip = reinterpret_cast<const uint8_t*>(host->h_addr_list[0]);
  return SockAddr::FromIp({ip, SockAddr::kIpv4Size}, LinkPort());
}

Bytes StartupFrame(const RfpLinkEntry& entry) {
  Startup startup{.protocol_version = kProtocolVersion, .serial = entry.serial};
  startup.hardware.Fill(kHardwareText);
  startup.software.Fill(kSoftwareText);
  return MakeFrame(RFP_STARTUP, wire::BytesOf(startup));
}

}  // namespace

RfpLinkEntry& Entry(unsigned rfp) { return entries.at(rfp); }
void SetServerHost(std::string host) { server_host = std::move(host); }

void RfpLinkInit(unsigned rfp) {
  RfpLinkEntry& entry = entries.at(rfp);
  entry = RfpLinkEntry{};
  entry.rfp = rfp;
  entry.serial = rfp + kFirstSerial;
  entry.reconnect = NewTimer(BIF_TCP_IF_PROCESS_ID, kReconnectTimer);
  entry.reconnect.set_address(uint32_t{rfp} << 16);
}

void RfpLinkConnect(unsigned rfp) {
  RfpLinkEntry& entry = entries.at(rfp);
  Fd socket{::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)};
  if (!socket) {
    LogMessage(kLogError, "Error creating socket: %m");
    return StartReconnect(entry);
  }
  const std::optional<SockAddr> server = ResolveServer();
  if (!server) return StartReconnect(entry);
  if (connect(socket.get(), server->native(), q_sockaddr_len(*server)) != 0) return StartReconnect(entry);
  SetKeepAlive(socket.get());
  entry.link = IReceiveQapMsg(std::move(socket), kFrameLimit,
                              {.on_frame = [rfp](const Frame& frame) { RfpLinkReceive(rfp, frame); },
                               .on_lost = [rfp] { RfpLinkClose(rfp); },
                               .name = "Rfp Active IO"});
  RfpLinkSend(StartupFrame(entry), rfp);
}

// A frame for a link that is down is dropped: closing it again would power the RFP down once more.
void RfpLinkSend(ByteView frame, unsigned rfp) {
  RfpLinkEntry& entry = entries.at(rfp);
  if (!entry.link.is_open()) return;
  if (IClientSend(entry.link, frame) != 0) RfpLinkClose(rfp);
}

void RfpLinkClose(unsigned rfp) {
  RfpLinkEntry& entry = entries.at(rfp);
  if (entry.device) {
    power_cmd_signal_to_rfp(RPN_POWER_DOWN_req, rfp);
    power_cmd_signal_to_rfp(BIF_LED_CTRL_req, rfp, Octets<1>{kLedDown});
  }
  entry.link.Close();
  StartReconnect(entry);
}

namespace {

void OnShutdown(unsigned rfp, wire::Reader& in) {
  const uint32_t reason = in.be32();
  if (reason == Shutdown::kGeneral || reason == Shutdown::kStartupRefused) {
    LogMessage(kLogNotice, "RFP_SHUTDOWN from server");
    return RfpLinkClose(rfp);
  }
  if (reason == Shutdown::kReboot) {
    LogMessage(kLogNotice, "Reboot requested from server");
    return RfpLinkClose(rfp);
  }
  LogMessage(kLogError, "Unknown shutdown reason received");
}

// The record {length + 1, payload}; the length octet bounds what a record can carry.
void WritePayload(unsigned rfp, ByteView payload) {
  if (!entries[rfp].device) return;
  if (payload.size() > UINT8_MAX - 1) {
    LogMessage(kLogError, "%s: Signal to RFP is to big (length= %zu)", __func__, payload.size());
    return;
  }
  WriteRfpRecord(wire::Writer{}.u8(payload.size() + 1).bytes(payload).view(), rfp);
}

void OnPreload(unsigned rfp, wire::Reader& in) {
  const uint16_t w = in.be16();
  const ByteView v = in.bytes(4);
  const uint8_t b = in.u8();
  if (!in.ok() || w == kNoPreload) return;
  WriteRfpRecord(wire::Writer{}.u8(9).u8(CCF_ME_PRELOAD_req).le16(w).bytes(v).u8(b).view(), rfp);
}

void OnDeviceControl(wire::Reader& in) {
  const uint8_t close = in.u8();
  const uint8_t rfp = in.u8();
  const std::string path{in.text()};
  if (!in.ok() || rfp >= kRfps) return;
  if (close) {
    CloseRfpDevice(rfp);
    return CountDeviceClose();
  }
  if (rfp != 0 && !entries[rfp].link.is_open()) {
    // Whatever the entry held goes first, or its device and timer would outlive it.
    CloseRfpDevice(rfp);
    RfpLinkInit(rfp);
    RfpLinkConnect(rfp);
  }
  OpenRfpDevice(rfp, path);
}

}  // namespace

void RfpLinkReceive(unsigned rfp, const Frame& frame) {
  wire::Reader in{frame.body};
  switch (frame.type) {
    case RFP_SYSTEM_INFO: return;
    case RFP_SHUTDOWN: return OnShutdown(rfp, in);
    case RFP_KEEP_ALIVE: return RfpLinkSend(MakeFrame(RFP_KEEP_ALIVE_cfm, Octets<8>{}), rfp);
    case RFP_LINK_CFG: return RfpLinkSend(MakeFrame(RFP_LINK_READY), rfp);
    case RFP_MAC_DATA:
    case RFP_LLME_DATA: return WritePayload(rfp, frame.body);
    case RFP_IDENTITY: return OnPreload(rfp, in);
    case RFP_DEVICE: return OnDeviceControl(in);
    case RFP_UPDATE: return StartRfpLoad(frame.body);
    case RFP_CONTROL:
      // An empty payload makes a record without a code, which the driver drops: nothing goes to the RFP.
      if (IsRfpCardUpdating(rfp) || !entries[rfp].device || frame.body.empty()) return;
      return power_cmd_signal_to_rfp(frame.body[0], rfp, frame.body.subspan(1));
    default: LogMessage(kLogError, "Unknown message type 0x%02x received from QGAP", frame.type);
  }
}

namespace {

void OnTerminate() {
  LogMessage(kLogNotice, "Received shutdown event.");
  for (unsigned rfp = 0; rfp < kRfps; ++rfp) {
    if (!entries[rfp].link.is_open()) continue;
    RfpLinkClose(rfp);
    DeleteTimer(entries[rfp].reconnect);
    CloseRfpDevice(rfp);
  }
  RfpLoadStopAll();
}

}  // namespace

void BifTcpSignalHandler(Signal signal) {
  switch (signal.event()) {
    case INITIALIZE_EVENT:
      // The first link is always RFP 0's; the server asks over it for all others.
      RfpLinkInit(0);
      RfpLinkConnect(0);
      ResetAcdv();
      return RfpLoadInit();
    case TIMEOUT_EVENT: {
      if (signal.sub_event() == kLoadTimer) {
        if (const auto* expiry = signal.As<TimerExpiry>()) OnRfpLoadTimer(expiry->context);
        return;
      }
      const unsigned rfp = signal.header().Address >> 16;
      if (signal.sub_event() != kReconnectTimer || rfp >= kRfps)
        return LogMessage(kLogError, "RFP: Unknown timer: %02x rfp %dd", signal.sub_event(), rfp);
      LogMessage(kLogDebug, "Reconnecting rfp %dd.", rfp);
      return RfpLinkConnect(rfp);
    }
    case TERMINATE_EVENT: return OnTerminate();
    case 23:
    case 27: return;
    default: LogMessage(kLogError, "Unknown event: 0x%02x.", signal.event());
  }
}

}  // namespace bif
