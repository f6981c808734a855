#include "mediares/server/connection.h"

#include <netdb.h>
#include <netinet/tcp.h>
#include <sys/resource.h>

#include "lib/qmedia/qmedia.h"
#include "lib/qsf/config.h"
#include "lib/qsf/file.h"
#include "lib/qsf/qsf.h"
#include "lib/qsf/text.h"
#include "lib/qsockaddr/socket.h"
#include "mediares/card/agent.h"
#include "mediares/server/requests.h"

namespace mediares {
namespace {

using namespace mr_link;

constexpr auto kRetryTime = 10s;
constexpr int kPriority = -10;
constexpr uint32_t kRawProtocolVersion = 5;
constexpr uint16_t kUsualHttpPort = 80;

struct QgapConnection {
  uint32_t serial = 0;
  std::string host;
  SockAddr address;
  Stream stream;
  uint32_t number = 0;  // counts the connections that have ended
  bool announced = false;
  bool connected = false;  // the server has accepted it
  std::chrono::milliseconds activated_at{};
  bool last_startup_was_raw = false;
  Timer retry_timer;
} qgap;

// The first word of a version file.
std::string ReadPcs(const char* path) {
  const std::optional<std::string> file = ReadFile(path);
  if (!file) LogMessage(kLogWarning, "Error reading token:%s from file:%s (%m).", "pcs", path);
  const std::string line = file ? file->substr(0, file->find_first_of("#\n")) : "";
  const std::string_view words = Trim(line);
  return words.empty() ? "-------" : std::string{words.substr(0, words.find_first_of(" \t"))};
}

// The two forms take turns, so that a server of either generation answers one of them.
void SendStartup() {
  const qmedia_capabilities media = qmedia_get_channels();
  RawStartup raw{.protocol_version = kRawProtocolVersion,
                 .always_one = 1,
                 .serial = qgap.serial,
                 .channels = media.channels,
                 .codecs = media.codecs};
  raw.hw_pcs = ReadPcs("../factory/sysinfo/pcs");
  raw.sw_pcs = ReadPcs("/etc/swpcs");
  LogMessage(kLogDebug, "SwPcs: %s HwPcs: %s", raw.sw_pcs.str().c_str(), raw.hw_pcs.str().c_str());
  qgap.last_startup_was_raw = !qgap.last_startup_was_raw;
  if (qgap.last_startup_was_raw) return SendQgapRawMsg(MakeFrame(kStartup, wire::BytesOf(raw)));

  raw.factory_id = ConfigGetString("system.factoryid");
  pb::Arena arena;
  auto& startup = arena.New(media_resource__startup__init);
  PB_SET(startup, serial, qgap.serial);
  PB_SET(startup, channels, media.channels);
  PB_SET(startup, codecs, media.codecs);
  PB_SET(startup, protocol_version, kProtocolVersion);
  startup.hw_pcs = arena.Text(raw.hw_pcs.view());
  startup.sw_pcs = arena.Text(raw.sw_pcs.view());
  startup.build_no_string = arena.Text("");
  startup.factoryid = arena.Text(raw.factory_id.view());
  SendQgapMsgPB(kStartup, startup.base);
}

void QgapConnectHandler() {
  LogMr(kLogInfo, "Connected to QGAP[0] host:%s", qgap.host.c_str());
  const auto set = [](int level, int option, int value, const char* name) {
    if (!SetSocketOption(qgap.stream.fd(), level, option, value))
      LogMr(kLogCritical, "Set %s failed: %m", name);
  };
  set(SOL_SOCKET, SO_KEEPALIVE, 1, "SO_KEEPALIVE");
  set(IPPROTO_TCP, TCP_KEEPCNT, 3, "TCP_KEEPCNT");
  set(IPPROTO_TCP, TCP_KEEPIDLE, 10, "TCP_KEEPIDLE");
  set(IPPROTO_TCP, TCP_KEEPINTVL, 6, "TCP_KEEPINTVL");
  qgap.announced = true;
  SendStartup();
}

size_t ReadQgapMsg(ByteView received) {
  const auto* header = wire::View<FrameHeader>(received);
  if (header && (header->length < sizeof(FrameHeader) || header->length >= kServerFrameLimit)) {
    LogMr(kLogError, "Message on QGAP socket too large (%u bytes) QGAP[0] host:%s", header->length.value(),
          qgap.host.c_str());
    return Stream::kRefuse;
  }
  static const auto receive = ReceiveFrames(kServerFrameLimit, QgapMsgHandler);
  return receive(received);
}

void OnEnd(StreamEnd end) {
  const char* const host = qgap.host.c_str();
  if (!qgap.announced) {
    LogMr(kLogError, "%s: Error connecting socket: %s", host, end.text());
  } else if (end.cause == StreamEnd::kClosedByPeer) {
    LogMr(kLogError, "Lost connection to QGAP[0] host:%s", host);
  } else if (end.cause == StreamEnd::kCutShort) {
    LogMr(kLogError, "Incomplete message from QGAP[0] host:%s.", host);
  } else if (end.cause != StreamEnd::kRefused) {
    LogMr(kLogError, "Read on QGAP socket failed: %s. QGAP[0] host:%s", end.text(), host);
  }
  CloseQgapConnection();
}

std::optional<SockAddr> Resolve(const std::string& host) {
  if (const auto literal = q_sockaddr_from_str(host)) return literal;
  const addrinfo hints{.ai_flags = AI_ADDRCONFIG, .ai_socktype = SOCK_STREAM};
  addrinfo* first = nullptr;
  if (const int error = getaddrinfo(host.c_str(), nullptr, &hints, &first)) {
    LogMr(kLogError, "%s: %s", host.c_str(), gai_strerror(error));
    return std::nullopt;
  }
  const std::unique_ptr<addrinfo, decltype(&freeaddrinfo)> list{first, freeaddrinfo};
  return SockAddr::FromNative(list->ai_addr);
}

}  // namespace

void SetSerialNumber(uint32_t serial) { qgap.serial = serial; }

uint32_t SerialNumber() { return qgap.serial; }

void LogMr(int level, const char* format, ...) {
  va_list arguments;
  va_start(arguments, format);
  const std::string text = FormatV(format, arguments);
  va_end(arguments);
  LogMessage(level, "MR(serial %u): %s", qgap.serial, text.c_str());
}

void ConnectToQgap(const std::string& host, uint32_t serial) {
  if (qgap.stream.is_open()) return;
  qgap.host = host;
  qgap.serial = serial;
  if (setpriority(PRIO_PROCESS, 0, kPriority) != 0)
    LogMessage(kLogWarning, "MR: Failed to increase priority");
  qgap.retry_timer = NewTimeout(MrStart, kRetryTime);

  const std::optional<SockAddr> address = host.empty() ? std::nullopt : Resolve(host);
  if (!address) return;
  qgap.address = *address;
  Fd socket = ConnectTcp(address->WithPort(kPort));
  if (!socket) return LogMr(kLogError, "%s: Error connecting socket: %m", host.c_str());
  LogMr(kLogInfo, "Connecting to QGAP[0] host:%s", host.c_str());
  DeleteTimer(qgap.retry_timer);
  qgap.stream = Stream{
      std::move(socket),
      {.name = "MR Active", .on_data = ReadQgapMsg, .on_end = OnEnd, .on_connected = QgapConnectHandler}};
}

void CloseQgapConnection() {
  LogMr(kLogInfo, "Shutdown connection to QGAP[0] host:%s.", qgap.host.c_str());
  qgap.stream.Close();
  qgap.announced = false;
  ++qgap.number;
  qgap.retry_timer = NewTimeout(MrStart, kRetryTime);
  AbandonCardUpdate();
  if (!std::exchange(qgap.connected, false)) return;

  FreeAllChannels();
  LogMr(kLogInfo, "No active QGAP connections left.");
  StopMediaEngine();
  SetLedOperation(kLedNoServer);
  CloseMrcTransports();
}

void EndQgapConnection() {
  CloseQgapConnection();
  DeleteTimer(qgap.retry_timer);
}

void SendQgapRawMsg(ByteView frame) {
  if (!qgap.stream.Send(frame)) LogMr(kLogError, "Send on socket failed len:%zu", frame.size());
}

void SendQgapMsgPB(Code code, const ProtobufCMessage& message) { SendQgapRawMsg(PackFrame(code, message)); }

LateSender::LateSender() : connection_(qgap.number) {}

void LateSender::Send(Code code, const ProtobufCMessage& message) const {
  RunOnLoop([connection = connection_, frame = PackFrame(code, message)] {
    if (connection == qgap.number) SendQgapRawMsg(frame);
  });
}

std::string ServerUrl(std::optional<uint16_t> port, std::string_view path) {
  return Format("http://%s/%s",
                q_sockaddr_to_str(qgap.address.WithPort(port.value_or(kUsualHttpPort))).c_str(),
                std::string{path}.c_str());
}

std::chrono::seconds TimeSinceActivation() {
  return std::chrono::duration_cast<std::chrono::seconds>(GetClock() - qgap.activated_at);
}

bool ActivateConnection() {
  if (std::exchange(qgap.connected, true)) return false;
  qgap.activated_at = GetClock();
  return true;
}

bool IsConnectionActive() { return qgap.connected; }

int ServerSocket() { return qgap.stream.fd(); }

const std::string& ServerHost() { return qgap.host; }

}  // namespace mediares
