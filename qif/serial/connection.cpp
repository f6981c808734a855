// The serial connection: its configuration, the password that the peer must give, and the messages that pass
// between the peer and the EMD service.
#include <algorithm>

#include "lib/qsf/config.h"
#include "lib/qsf/file.h"
#include "lib/qsf/text.h"
#include "proto/emd/emd.h"
#include "proto/link/qif.h"
#include "proto/signal/multi_link.h"
#include "proto/signal/sio.h"
#include "proto/signal/trace.h"
#include "qif/serial/serial.h"

namespace serial {
namespace {

// clang-format off
constexpr auto     kLinkIdle              = 15s;
constexpr auto     kPasswordActivity      = 300000ms;
constexpr auto     kLinePollInterval      = 250ms;
constexpr size_t   kPasswordLimit         = 31;
constexpr uint8_t  kMaxWrongPasswords     = 4;
constexpr size_t   kMaxPassedPayload      = 1060;
constexpr uint32_t kStatusEvery           = 4;  // messages passed on between two connection-active reports
constexpr size_t   kEmdHeaderSize         = 4;
constexpr size_t   kEmdInSignal           = sizeof(SignalHeader) + kEmdHeaderSize;
constexpr EmdSubEvent kPasswordWanted     = 0x24;
constexpr EmdSubEvent kPasswordGiven      = 0x25;
constexpr EmdSubEvent kPasswordResult     = 0x23;
constexpr EmdSubEvent kTraceText          = 0x22;
constexpr EmdSubEvent kConsoleText        = 0x20;
constexpr uint8_t  kPasswordWrong         = 0;
constexpr uint8_t  kPasswordRight         = 1;
constexpr uint8_t  kPasswordLocked        = 3;
constexpr char     kOldMsfFile[]          = "/bp_data/config/master_RS232_old_msf_format.dat";
constexpr char     kSlaveBaudRateFile[]   = "/bp_data/config/nvm_slave_baudrate.dat";
constexpr char     kDefaultConf[]         = "115200,8,1,N";
constexpr char     kDefaultProtocol[]     = "Standard EMD";
constexpr char     kOldProtocol[]         = "Old VXR1100 MSF";
constexpr char     kFlow[]                = "HW(CTS/RTS)";
constexpr char     kModemInit[]           = "ON";
// clang-format on

Sio sio;

std::string Key(const char* name) { return Format("RS232.shelf%d.card0.port1.%s", GetMyShelfNo(), name); }

std::string_view FirstWord(const std::string& text) {
  const std::string_view trimmed = Trim(text);
  return trimmed.substr(0, trimmed.find_first_of(" \t\r\n"));
}

// Settings left behind by an older firmware, taken once.
void TakeOldSettings() {
  if (const auto file = ReadFile(kOldMsfFile)) {
    if (FirstWord(*file).starts_with("on")) {
      sio.old_msf = true;
      ConfigSetString(Key("msgprotocol"), kOldProtocol);
    }
    RemoveFile(kOldMsfFile);
  }
  if (const auto file = ReadFile(kSlaveBaudRateFile)) {
    std::string_view word = FirstWord(*file).substr(0, 6);
    if (word.size() == 6 && word[5] != '0') word = word.substr(0, 5);
    const int rate = static_cast<int>(LeadingNumber(word));
    if (rate != 0 && rate != sio.baud) ConfigSetString(Key("conf"), Format("%d,%d,%d,%c", rate, 8, 1, 'N'));
    RemoveFile(kSlaveBaudRateFile);
  }
}

// Whether the port serves serial messaging, rather than the TAP paging interface.
bool ReadConfiguration() {
  sio.baud = static_cast<int>(LeadingNumber(ConfigGetStringUpdate(Key("conf"), kDefaultConf)));
  const std::string protocol = ConfigGetStringUpdate(Key("msgprotocol"), kDefaultProtocol);
  const char first = protocol.empty() ? ' ' : static_cast<char>(toupper(protocol[0]));
  if (first == 'T') return false;
  sio.old_msf = first == 'O';
  // The port runs RTS/CTS whatever these say; what the operator set is kept.
  ConfigGetStringUpdate(Key("flow"), kFlow);
  ConfigGetStringUpdate(Key("modeminit"), kModemInit);
  if (sio.old_msf) sio.old_release_codes = ConfigGetBoolUpdate(Key("useoldfmsfreleasecodes"), true);
  return true;
}

void OnShelfKnown(const Signal& signal) {
  const auto* position = signal.As<LinkPosition>();
  if (!position) return;
  SetMyShelfNo(position->shelf);
  TakeOldSettings();
  if (!ReadConfiguration()) return;
  // A second report sets the port up anew; it is not opened twice.
  if (!OpenPort()) LogSignalError(signal, "ERRORopening SIO_fd\n");
}

void AskForPosition() {
  SetMyShelfNo(kUnknownShelf);
  Signal request = NewSignal();
  request.header().DstShelfNo = kUnknownShelf;
  request.header().OrgSrcShelfNo = kUnknownShelf;
  request.header().OrgSrcPortNumber = sio.routing_port;
  SendSignal(std::move(request), SCM_PROCESS_ID, MULTI_LINK_PRIMITIVE, LINK_POS_req);
}

void QueuePasswordRequest() { SioQueueAppend(PackEmd(ControlEvent, kPasswordWanted)); }

// Step 6 of a connection: with the carrier, the peer is asked for the password, or let in at once.
void StartConnection() {
  if (!sio.carrier) return;
  sio.conn = SioConnState::kWaitPassword;
  sio.link.state = SioLinkState::kIdle;
  sio.wrong_passwords = 0;
  sio.password_pending = true;
  if (!sio.password.empty()) {
    StartTimer(sio.password_timer, kPasswordActivity);
    return QueuePasswordRequest();
  }
  sio.conn = SioConnState::kActive;
  sio.password_pending = false;
  SendConnectionStatus(true);
}

void OnPassword(const Signal& signal) {
  const ByteView text = signal.payload();
  sio.password = std::string{wire::TextUpToNul(text)}.substr(0, kPasswordLimit);
  if (sio.conn == SioConnState::kIdle) StartConnection();
}

void OnSioPrimitive(const Signal& signal) {
  switch (signal.sub_event()) {
    case SIO_PASSWORD_req: return OnPassword(signal);
    case LOG_CONTROL_req:
      if (const auto* req = signal.As<LogControlReq>()) {
        if (req->action == LogControlReq::kBegin) SwitchTrace(true);
        if (req->action == LogControlReq::kEnd) SwitchTrace(false);
      }
      return;
    default: return LogSignalError(signal, "Unexpected SIO_PRIMITIVE subevent: %x", signal.sub_event());
  }
}

void OnScmPrimitive(const Signal& signal) {
  if (signal.sub_event() != SIO_ROUTING_ind)
    return LogSignalError(signal, "Unexpected SCM_PRIMITIVE subevent: %x", signal.sub_event());
  const auto* ind = signal.As<SioRoutingInd>();
  if (!ind) return;
  sio.routing_process = ind->process;
  sio.routing_card_type = ind->card_type;
  sio.routing_card = ind->card;
  sio.routing_port = ind->port;
}

// A message whose length disagrees with its signal is replaced by the text that says so.
Bytes MessageOf(const Signal& signal) {
  const ByteView payload = signal.payload();
  const uint16_t length = payload.size() >= kEmdHeaderSize ? payload[2] | payload[3] << 8 : 0;
  if (payload.size() >= kEmdHeaderSize && length == signal.size() - kEmdInSignal)
    return Bytes{payload.begin(), payload.end()};
  const std::string text = Format(
      "ERROR!! SignalLenght %d incorrect EMD Datalength %d (difference should be %d )! Event %x; SubEvent %x "
      "Will "
      "not be sent to IF",
      static_cast<int>(signal.size()), length, static_cast<int>(kEmdInSignal),
      payload.empty() ? 0 : payload[0], payload.size() < 2 ? 0 : payload[1]);
  LogSignalError(signal, "%s", text.c_str());
  return PackEmd(CommandmodeEvent, kConsoleText, wire::Writer{}.text(text).view());
}

void DropQueuedTraceTexts() {
  std::erase_if(sio.link.queue, [](const Bytes& queued) {
    return queued.size() >= 2 && queued[0] == TraceEvent && queued[1] == kTraceText;
  });
}

// Step 9: an EMD message from the service for the peer.
void OnServerMessage(const Signal& signal) {
  const Bytes message = MessageOf(signal);
  switch (sio.conn) {
    case SioConnState::kIdle: return StartConnection();
    case SioConnState::kWaitPassword: return DropQueuedTraceTexts();
    case SioConnState::kLocked:
      DropQueuedTraceTexts();
      if (!sio.carrier) {
        StartTimer(sio.link_idle, kLinkIdle);
        sio.conn = SioConnState::kLockedNoCarrier;
      }
      return;
    case SioConnState::kLockedNoCarrier:
      ResetLink();
      sio.conn = SioConnState::kIdle;
      return;
    case SioConnState::kActive:
      if (sio.old_msf && message[0] != MsfEvent) return;
      return SioQueueAppend(message);
  }
}

void OnPasswordMessage(ByteView message) {
  if (message.size() < 2 || message[0] != ControlEvent || message[1] != kPasswordGiven) return;
  if (!sio.carrier) {
    sio.conn = SioConnState::kIdle;
    return;
  }
  const std::string_view given = wire::TextUpToNul(message.subspan(std::min(message.size(), kEmdHeaderSize)));
  uint8_t result = kPasswordRight;
  if (given != sio.password) {
    ++sio.wrong_passwords;
    LogMessage(kLogDebug, "Password Fault ");
    result = kPasswordWrong;
  } else {
    sio.conn = SioConnState::kActive;
    sio.password_pending = false;
    SuspendTimer(sio.password_timer);
  }
  if (sio.wrong_passwords > kMaxWrongPasswords) {
    sio.conn = SioConnState::kLocked;
    SuspendTimer(sio.password_timer);
    LogMessage(kLogDebug, "5th. PASSWORD FAULT");
    result = kPasswordLocked;
  }
  SioQueueAppend(PackEmd(ControlEvent, kPasswordResult, Bytes{result}));
  if (sio.conn == SioConnState::kActive) SendConnectionStatus(true);
}

void PassOn(ByteView received) {
  if (++sio.received_messages % kStatusEvery == 1) SendConnectionStatus(true);
  Bytes message{received.begin(), received.end()};
  if (sio.old_msf) {
    auto converted = SioConvertOldMsf(message);
    if (!converted) return;
    message = std::move(*converted);
  }
  if (message.size() - kEmdHeaderSize > kMaxPassedPayload)
    return LogMessage(kLogCritical, "EMDSignalLength > MAX_INTF_MSG_SIZE");
  SendToService(NewSignal(message), APP_EMD_PRIMITIVE, EMD_CLIENT_REQUEST);
}

void OnLinkIdle() {
  ResetLink();
  sio.conn = SioConnState::kIdle;
  SuspendTimer(sio.password_timer);
  sio.reset_pending = true;
  SendConnectionStatus(false);
}

void OnTimer(const Signal& signal) {
  switch (signal.sub_event()) {
    case kLinkIdleTimer: return OnLinkIdle();
    case kPasswordTimer:
      if (sio.conn == SioConnState::kWaitPassword) sio.conn = SioConnState::kLocked;
      return;
    case kModemTimer: return RunModemDialogue();
    case kLinePollTimer:
      PollLines();
      StartTimer(sio.line_poll, kLinePollInterval);
      return;
    case kTraceWriterTimer: return WriteTraceChunk();
    default: return LogSignalError(signal, "Timeout from non existing SIO timer: %x", signal.sub_event());
  }
}

void OnShutdown() {
  SendConnectionStatus(false);
  ClosePort();
}

void ServeFrameworkRequest(const Signal& request) {
  if (request.header().DstShelfNo != GetMyShelfNo()) return;
  Signal reply = qsf_signal_handler_func(request);
  if (reply) SendSignal(std::move(reply), reply.header().DstProcessId, reply.event(), reply.sub_event());
}

}  // namespace

Sio& State() { return sio; }

bool ExchangeAllowed() { return sio.conn == SioConnState::kWaitPassword || !sio.password_pending; }

// Nothing takes a message while no connection stands: after an idle link an offer is refused, as before the
// first connection, rather than acknowledged and lost.
bool OfferAllowed() { return ExchangeAllowed() && sio.conn != SioConnState::kIdle; }

// A locked peer may still fetch what is queued for it, its last password result above all.
bool PollAllowed() { return ExchangeAllowed() || sio.conn == SioConnState::kLocked; }

void RestartLinkIdleTimer() { StartTimer(sio.link_idle, kLinkIdle); }

void OnMessageReceived(ByteView message) {
  switch (sio.conn) {
    case SioConnState::kWaitPassword: return OnPasswordMessage(message);
    case SioConnState::kActive: return PassOn(message);
    default: return;
  }
}

void SendToService(Signal signal, Event event, SubEvent sub_event) {
  signal.header().DstShelfNo = kMasterShelf;
  SetOrigin(signal, {.process = sio.routing_process,
                     .shelf = GetMyShelfNo(),
                     .card_type = sio.routing_card_type,
                     .card = sio.routing_card,
                     .port = sio.routing_port,
                     .interface = SIO_INTERFACE});
  SendSignal(std::move(signal), APP_EMD_PROCESS_ID, event, sub_event);
}

void SendConnectionStatus(bool active) {
  auto ind = NewSignal<SioConnectionInd>();
  ind->active = active ? 1 : 0;
  SendToService(std::move(ind), SIO_PRIMITIVE, SIO_CONNECTION_ind);
}

void SioSignalHandler(Signal signal) {
  switch (signal.event()) {
    case INITIALIZE_EVENT: return AskForPosition();
    case TIMEOUT_EVENT: return OnTimer(signal);
    case TERMINATE_EVENT: return OnShutdown();
    case MULTI_LINK_PRIMITIVE:
      if (signal.sub_event() == LINK_POS_ind || signal.sub_event() == LINK_POS_cfm)
        return OnShelfKnown(signal);
      return LogMessage(kLogError, "Unknown MULTI_LINK_PRIMITIVE Sub event:0x%02x in %s.", signal.sub_event(),
                        "SioSignalHandler");
    case SIO_PRIMITIVE: return OnSioPrimitive(signal);
    case APP_EMD_PRIMITIVE: return OnServerMessage(signal);
    case SCM_PRIMITIVE: return OnScmPrimitive(signal);
    case QSF_PRIMITIVE: return ServeFrameworkRequest(signal);
    default:
      return LogSignalError(signal, "Received non existing event: %u, subevent %d in %s", signal.event(),
                            signal.sub_event(), "SioSignalHandler");
  }
}

}  // namespace serial
