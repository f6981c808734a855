#include "qif/common/client.h"

#include <netdb.h>

#include "lib/qsockaddr/sockaddr.h"
#include "lib/wire/reader.h"
#include "proto/signal/multi_link.h"

namespace {

struct QifLink {
  QifProgram program{};
  std::string server;
  uint8_t card = 0;
  bool last_in_link = false;
  Stream stream;
  int socket = -1;  // for the close log, which comes after a lost stream has closed itself
  Timer reconnect;
};

QifLink& Link() {
  static QifLink link;
  return link;
}

void StartReconnectTimer() {
  if (!IsTimerRunning(Link().reconnect)) StartTimer(Link().reconnect, kReconnectInterval);
}

void Lose(QifLoss cause) {
  QifClientShutdown();
  if (Link().program.on_loss) Link().program.on_loss(cause);
}

void OnShutdownFrame(ByteView body) {
  const QifProgram& program = Link().program;
  const uint32_t reason = wire::Reader{body}.be32();
  if (program.on_shutdown_frame) program.on_shutdown_frame(reason);
  switch (reason) {
    case INTF_SHUTDOWN_UNKNOWN: return Lose(QifLoss::kShutdownUnknown);
    case INTF_SHUTDOWN_DISABLED: return Lose(QifLoss::kShutdownDisabled);
    case INTF_SHUTDOWN_REBOOT:
      if (program.interface != MR_INTERFACE) LogMessage(kLogNotice, "Reboot requested from server");
      return Lose(QifLoss::kShutdownReboot);
    default: return LogMessage(kLogError, "Unknown shutdown reason received");
  }
}

void OnAccepted() {
  const QifProgram& program = Link().program;
  LogMessage(kLogDebug, "%s connected to QAP", QifInterfaceName(program.interface));
  if (program.forwarder == kUnset) return;
  Signal request = NewSignal();
  request.header().DstShelfNo = kUnknownShelf;
  request.header().OrgSrcProcessId = program.forwarder;
  request.header().OrgSrcShelfNo = kUnknownShelf;
  QifClientSend(std::move(request), SCM_PROCESS_ID, MULTI_LINK_PRIMITIVE, LINK_POS_req);
}

void OnLinkPosition(const Signal& signal) {
  const QifProgram& program = Link().program;
  const SubEvent sub_event = signal.sub_event();
  if (sub_event != LINK_POS_cfm && (sub_event != LINK_POS_ind || program.serves_card)) {
    return LogMessage(kLogError, "Unknown MULTI_LINK_PRIMITIVE %s:0x%02x in %s.",
                      program.interface == FILE_GEN_INTERFACE ? "Subevent" : "Subevt", sub_event,
                      "ReceivedQSFData");
  }
  const auto* position = signal.As<LinkPosition>();
  if (!position) return;
  SetMyShelfNo(position->shelf);
  Link().last_in_link = position->last_in_link != 0;
  if (program.on_shelf_known) program.on_shelf_known();
}

void OnSignalFrame(ByteView body) {
  Signal signal = Signal::FromBytes(body);
  if (!signal) return;
  if (Link().program.on_signal && Link().program.on_signal(signal)) return;
  switch (signal.event()) {
    case MULTI_LINK_PRIMITIVE: return OnLinkPosition(signal);
    case QSF_PRIMITIVE: return QifClientServeRequest(signal);
    default:
      return LogMessage(kLogError, "Unknown event %x and subevent %x received from QAP", signal.event(),
                        signal.sub_event());
  }
}

void ReceivedQSFData(const Frame& frame) {
  switch (frame.type) {
    case QifAccept::kType: return OnAccepted();
    case QifShutdown::kType: return OnShutdownFrame(frame.body);
    case kQifSignalFrame: return OnSignalFrame(frame.body);
    default:
      return LogMessage(kLogError, "Unknown message type 0x%02x received from QAP%s", frame.type,
                        Link().program.interface == SCM_INTERFACE ? " in ClientActiveIOHandler" : "");
  }
}

std::optional<SockAddr> ResolveServer(const std::string& host) {
  const hostent* const entry = gethostbyname(host.c_str());
  if (!entry) {
    LogMessage(kLogError, "%s: %s", host.c_str(), hstrerror(h_errno));
    return std::nullopt;
  }
  if (entry->h_addrtype != AF_INET) {
    LogMessage(kLogError, "%s: Unknown address family in name lookup: %02x", host.c_str(), entry->h_addrtype);
    return std::nullopt;
  }
  const auto* const ip = reinterpret_cast<const uint8_t*>(entry->h_addr_list[0]);
  return SockAddr::FromIp({ip, SockAddr::kIpv4Size}, QifLinkPort());
}

// Close-on-exec, or the children of qif_scm would keep its link alive.
Fd ConnectToServer(const std::string& host) {
  Fd connection{socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)};
  if (!connection) {
    LogMessage(kLogError, "Error creating socket: %m");
    return {};
  }
  const std::optional<SockAddr> address = ResolveServer(host);
  if (!address) return {};
  if (connect(connection.get(), address->native(), q_sockaddr_len(*address)) != 0) {
    LogMessage(kLogError, "%s: Error connecting socket: %m", host.c_str());
    return {};
  }
  SetQifKeepAlive(connection.get());
  return connection;
}

void OpenLink(QifLink& link) {
  Fd connection = ConnectToServer(link.server);
  if (!connection) return StartReconnectTimer();
  SuspendTimer(link.reconnect);
  link.socket = connection.get();
  link.stream =
      IReceiveQapMsg(std::move(connection), kQifFrameLimit,
                     {.on_frame = ReceivedQSFData, .on_lost = [] { Lose(QifLoss::kReceiveFailed); }});
  const QifHello hello{
      .version = kQifProtocolVersion, .interface = link.program.interface, .card = link.card};
  if (IClientSend(link.stream, wire::BytesOf(hello)) != 0) Lose(QifLoss::kHelloFailed);
}

// The client's log lines know fewer interfaces than the server's.
const char* LinkName(QifInterface interface) {
  return interface == MR_INTERFACE ? "UNKNOWN_INTERFACE" : QifInterfaceName(interface);
}

void LogClosing(const QifLink& link) {
  const QifInterface interface = link.program.interface;
  if (interface == ANALOG_INTERFACE) return;
  LogMessage(kLogInfo, "Shutdown client Connection for qif client_type=%d cardno=%d : Socket=%d", interface,
             link.card, link.socket);
  if (interface == MR_INTERFACE || link.socket < 0) return;
  LogMessage(kLogInfo, "Closing interface:%s %s=%d",
             interface == MULTILINK_INTERFACE ? "UNKNOWN_INTERFACE" : LinkName(interface),
             interface == SCM_INTERFACE ? "CardNo" : "cardno", link.card);
}

}  // namespace

void QifRegisterProcess(QifProgram program, const QifOptions& options, SignalHandler handler) {
  RegisterSignalHandler(program.process, std::move(handler), program.reach);
  SetMyQapQifInterfaceNo(program.interface);
  Timer reconnect = NewTimer(program.process, kReconnectTimer);
  Link() = {.program = std::move(program),
            .server = options.server,
            .card = options.card,
            .reconnect = std::move(reconnect)};
}

int QifMain(QifProgram program, const QifOptions& options, SignalHandler handler) {
  QSFInit(program.name);
  QifRegisterProcess(std::move(program), options, std::move(handler));
  return QSFMain();
}

void QifClientStart(std::chrono::milliseconds delay) {
  SetMyShelfNo(kUnknownShelf);
  if (delay == 0ms) return QifClientConnect();
  StartTimer(Link().reconnect, delay);
}

void QifClientHandleOther(const Signal& signal) {
  if (signal.event() != TIMEOUT_EVENT) return LogMessage(kLogError, "Unknown event: 0x%02x.", signal.event());
  if (signal.sub_event() != kReconnectTimer) return LogMessage(kLogError, "Client: Unknown timer");
  LogMessage(kLogInfo, "Reconnecting to QAP server :%s card %d", LinkName(Link().program.interface),
             Link().card);
  QifClientConnect();
}

void QifClientConnect() {
  OpenLink(Link());
  if (Link().program.on_connect_attempt) Link().program.on_connect_attempt();
}

void QifClientShutdown(Reconnect reconnect) {
  LogClosing(Link());
  Link().stream.Close();
  Link().socket = -1;
  reconnect == Reconnect::kYes ? StartReconnectTimer() : SuspendTimer(Link().reconnect);
}

bool QifClientSend(Signal&& signal, ProcessId to, Event event, SubEvent sub_event) {
  QifLink& link = Link();
  SignalHeader& header = signal.header();
  if (link.program.serves_card) {
    header.OrgSrcShelfNo = GetMyShelfNo();
    header.OrgSrcCardType = link.program.interface;
    header.OrgSrcCardNo = link.card;
  } else {
    header.DstCardNo = link.card;
  }
  if (ISendQapMsg(link.stream, std::move(signal), to, event, sub_event) == 0) return true;
  Lose(QifLoss::kSendFailed);
  return false;
}

void QifClientForward(Signal&& signal) {
  const SignalHeader header = signal.header();
  QifClientSend(std::move(signal), header.DstProcessId, header.Event, header.SubEvent);
}

void QifClientServeRequest(const Signal& request) {
  if (Signal answer = qsf_signal_handler_func(request)) QifClientForward(std::move(answer));
}

const std::string& QifServerAddress() { return Link().server; }

uint8_t QifCardNo() { return Link().card; }

void QifSetCardNo(uint8_t card) { Link().card = card; }

bool QifLastInLink() { return Link().last_in_link; }
