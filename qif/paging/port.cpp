// The TAP side's serial port: its settings, what it reads and writes, its handshake lines and the optional
// auto-answer modem on it.
#include <sys/ioctl.h>
#include <termios.h>

#include <cerrno>
#include <cstring>

#include "lib/qsf/file.h"
#include "lib/qsf/text.h"
#include "proto/device/sio_handshake.h"
#include "proto/signal/sio.h"
#include "qif/paging/paging.h"

namespace paging {
namespace {

// clang-format off
constexpr char     kPortNode[]          = "/dev/ttyS1";
constexpr auto     kInactivity          = 15s;
constexpr auto     kLinePollInterval    = 250ms;
constexpr auto     kFirstModemRun       = 1s;
constexpr size_t   kReadLimit           = 4500;
constexpr size_t   kLogLineLimit        = 24;
constexpr size_t   kFlushLogLimit       = 500;
constexpr size_t   kQuietLoad           = 14;
constexpr size_t   kModerateLoad        = 54;
constexpr auto     kDelayPerMessage     = 35ms;
constexpr auto     kHeavyLoadDelay      = 2000ms;
constexpr int      kModemWatching       = 6;
constexpr uint16_t kLineActive          = 0;
constexpr uint16_t kLineInactive        = 1;
constexpr uint8_t  kStatusCardType      = 252;
constexpr size_t   kRingWindow          = 4;

struct Speed {
  const char* text;
  speed_t speed;
};

// Compared in this order, each over its own length.
constexpr Speed kSpeeds[] = {
    {"230400", B230400}, {"115200", B115200}, {"57600", B57600}, {"38400", B38400}, {"19200", B19200},
    {"9600",   B9600},   {"4800",   B4800},   {"2400",  B2400},  {"1800",  B1800},  {"1200",  B1200},
    {"600",    B600},    {"300",    B300},    {"200",   B200},   {"150",   B150},   {"110",   B110},
};
// clang-format on

struct Port {
  Fd serial;
  platform::Device handshake;
  IoHandler on_input;
  bool initialised = false;
  bool dsr = false;
  bool dcd = false;
  std::string log_line;  // received bytes not yet in the TAP log
  std::string pending;   // the text of a delayed send
  int modem_state = 0;
  std::string modem_line;
  Timer inactivity = NewTimer(QIF_TAP_PROCESS_ID, kInactivityTimer);
  Timer modem = NewTimer(QIF_TAP_PROCESS_ID, kModemTimer);
  Timer line_poll = NewTimer(QIF_TAP_PROCESS_ID, kLinePollTimer);
  Timer delayed_send;
} port;

bool MayTalk() { return port.dcd || Config().flow == 0; }

void FlushLogLine() {
  if (port.log_line.empty()) return;
  TapLogAdd(LogKind::kReceived, LogSide::kTerminal, port.log_line);
  port.log_line.clear();
}

// What the terminal sent while it gave its password is kept as '*'.
void LogReceivedByte(uint8_t byte) {
  const bool control = byte < 0x20;
  port.log_line.push_back(HidesReceivedByte(byte) && !control ? '*' : static_cast<char>(byte));
  if (control || port.log_line.size() >= kLogLineLimit) FlushLogLine();
}

// Bytes that the port drops, as the TAP log keeps them: what may be the terminal's password is '*'.
std::string AsDropped(std::string_view bytes) {
  if (DataLinkState() == LinkState::TapWaitSTT) return std::string(bytes.size(), '*');
  std::string logged{bytes};
  if (logged.empty() || !HidesReceivedByte(static_cast<uint8_t>(logged[0]))) return logged;
  for (char& c : logged) {
    if (static_cast<uint8_t>(c) < 0x20) break;
    c = '*';
  }
  return logged;
}

// What the port holds; with `flush` it is discarded, and in the TAP log as such.
std::string ReadTapPort(bool flush) {
  int waiting = 0;
  if (!port.serial || ioctl(port.serial.get(), FIONREAD, &waiting) != 0 || waiting <= 0) return {};
  std::string bytes(kReadLimit, '\0');
  const ssize_t count = read(port.serial.get(), bytes.data(), bytes.size());
  bytes.resize(count > 0 ? static_cast<size_t>(count) : 0);
  if (!flush || bytes.empty()) return bytes;
  FlushLogLine();
  TapLogAdd(LogKind::kFlushed, LogSide::kTerminal,
            AsDropped(std::string_view{bytes}.substr(0, kFlushLogLimit)));
  return bytes;
}

void DiscardInput() { ReadTapPort(true); }

bool WriteToTerminal(std::string_view text) {
  if (!port.serial || !WriteAll(port.serial.get(), wire::AsBytes(text))) return false;
  TapLogAdd(LogKind::kTransmitted, LogSide::kTerminal, text);
  return true;
}

void SendModemCommand(std::string_view command) {
  if (port.serial) WriteAll(port.serial.get(), wire::AsBytes(command));
  TapLogAdd(LogKind::kModem, LogSide::kTerminal, command);
}

std::string TranslateLineEnds(std::string_view text) {
  std::string out;
  for (const char c : text) {
    if (c != '\r') {
      out.push_back(c);
      continue;
    }
    switch (Config().eol) {
      case 2: out += '\n'; break;
      case 3: out += "\r\n"; break;
      case 4: out += "\n\r"; break;
      default: out += '\r'; break;
    }
  }
  return out;
}

// The modem's "RING" ends the watch and is answered; the line holds what follows an R.
void WatchForRing() {
  for (const char c : ReadTapPort(false)) {
    const auto byte = static_cast<uint8_t>(c);
    LogReceivedByte(byte);
    if (byte == '\r' || byte == '\n') {
      port.modem_line.clear();
      continue;
    }
    port.modem_line.push_back(static_cast<char>(byte & ~0x20));
    if (port.modem_line[0] != 'R') port.modem_line.erase(0, 1);
    if (port.modem_line.starts_with("RING")) {
      port.modem_line.clear();
      SendModemCommand("ATA\r");
      ResetDataLink(true);
    } else if (port.modem_line.size() >= kRingWindow) {
      port.modem_line.erase(0, 1);
    }
  }
}

void OnInput(uint32_t) {
  if (!port.initialised || !MayTalk()) {
    if (Config().modem_init && port.dsr && port.modem_state == kModemWatching) return WatchForRing();
    return DiscardInput();
  }
  const std::string bytes = ReadTapPort(false);
  for (size_t i = 0; i < bytes.size(); ++i) {
    LogReceivedByte(static_cast<uint8_t>(bytes[i]));
    if (TapDataLinkLayerHandler(static_cast<uint8_t>(bytes[i])) == 0) continue;
    // An answer that ends an exchange drops what came with the bytes that it answers.
    FlushLogLine();
    const std::string_view dropped = std::string_view{bytes}.substr(i + 1, kFlushLogLimit);
    TapLogAdd(LogKind::kFlushed, LogSide::kTerminal, AsDropped(dropped));
    DiscardInput();
    return;
  }
}

speed_t SpeedOf(const std::string& text) {
  for (const Speed& speed : kSpeeds)
    if (text.compare(0, strlen(speed.text), speed.text) == 0) return speed.speed;
  return B115200;
}

uint16_t ReadLine(uint32_t request) {
  uint16_t level = 0xFFFF;
  if (!port.handshake || port.handshake.IoctlWith(request, level) != 0) return 0xFFFF;
  return level;
}

void LineLost() {
  if (Config().flow != 0) ResetDataLink(true);
}

void RestartModem(std::chrono::seconds interval) { StartTimer(port.modem, interval); }

}  // namespace

bool OpenPort() {
  port.handshake = platform::Device::Open(SIO_HANDSHAKE_NODE, O_RDWR);
  if (port.handshake) {
    uint16_t dtr = 0;
    port.handshake.IoctlWith(SIO_DTR_SET, dtr);
  } else {
    LogMessage(kLogDebug, "**********UNABLE (tap) to open /dev/sio_handshk \n");
  }
  // Left non-blocking, so that neither a read nor a write holds the loop up.
  port.serial.reset(open(kPortNode, O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC));
  if (!port.serial) {
    LogMessage(kLogDebug, "open_port: Unable to open %s or /dev/sio_handshk - \n", kPortNode);
    return false;
  }
  ResetDataLink(false);
  StartTimer(port.inactivity, kInactivity);
  return true;
}

void InitTapPort() {
  const TapConfig& config = Config();
  LogMessage(kLogDebug, "%s baudrate TAP interface = %s \n", "InitTapPort", config.baud_text.c_str());
  termios settings{};
  if (tcgetattr(port.serial.get(), &settings) != 0) LogMessage(kLogError, "tcgetattr: %s", strerror(errno));
  const speed_t speed = SpeedOf(config.baud_text);
  cfsetispeed(&settings, speed);
  cfsetospeed(&settings, speed);
  if (config.parity == 'E')
    settings.c_cflag = (settings.c_cflag | PARENB) & ~PARODD;
  else if (config.parity == 'O')
    settings.c_cflag |= PARENB | PARODD;
  else if (config.parity == 'M' || config.parity == 'S')
    settings.c_cflag |= PARENB;
  else
    settings.c_cflag &= ~PARENB;
  settings.c_cflag = config.stop_bits == 2 ? settings.c_cflag | CSTOPB : settings.c_cflag & ~CSTOPB;
  settings.c_cflag = (settings.c_cflag & ~CSIZE) | (config.data_bits == 7 ? CS7 : CS8);
  settings.c_cflag = config.flow == 1 ? settings.c_cflag | CRTSCTS : settings.c_cflag & ~CRTSCTS;
  settings.c_cflag |= CLOCAL | CREAD;
  if (config.flow == 2) {
    settings.c_iflag = (settings.c_iflag & ~(INLCR | IGNCR | ICRNL)) | IXON | IXOFF | IXANY;
  } else {
    settings.c_iflag &= ~(INLCR | IGNCR | ICRNL | IXON | IXOFF | IXANY);
  }
  settings.c_oflag &= ~OPOST;
  settings.c_lflag &= ~(ICANON | ISIG | ECHO | ECHOE);
  port.initialised = true;
  // A pseudo-terminal takes only 8 bits without parity; the port is then used as it is.
  if (tcsetattr(port.serial.get(), TCSANOW, &settings) != 0)
    LogMessage(kLogDebug, "tcsetattr of %s failed: %s", kPortNode, strerror(errno));
}

void StartPortTimers() {
  if (Config().modem_init) {
    port.modem_state = 0;
    StartTimer(port.modem, kFirstModemRun);
  } else {
    port.modem_state = kModemWatching;
  }
  StartTimer(port.line_poll, kLinePollInterval);
  port.on_input = RegisterIOHandler(port.serial.get(), EPOLLIN, OnInput, "tap_io_handler");
}

// An answer once decided goes as it is: one that comes while it waits goes after it.
bool SendToPager(std::chrono::milliseconds delay, std::string_view text) {
  const std::string translated = TranslateLineEnds(text);
  const bool waiting = IsTimerRunning(port.delayed_send);
  if (delay > 0ms) {
    port.pending = waiting ? port.pending + translated : translated;
    const size_t load = QueueLoad();
    if (load > kQuietLoad)
      delay += load <= kModerateLoad ? kDelayPerMessage * static_cast<int>(load) : kHeavyLoadDelay;
    if (!port.delayed_send) port.delayed_send = NewTimer(QIF_TAP_PROCESS_ID, kDelayedSendTimer);
    StartTimer(port.delayed_send, delay);
    return true;
  }
  if (waiting) {
    port.pending += translated;
    return true;
  }
  if (!MayTalk()) return false;
  DiscardInput();
  return WriteToTerminal(translated);
}

void OnDelayedSend() {
  DiscardInput();
  if (MayTalk()) WriteToTerminal(port.pending);
  port.pending.clear();
  DeleteTimer(port.delayed_send);
}

void PollLines() {
  StartTimer(port.line_poll, kLinePollInterval);
  if (!port.initialised) return;
  const uint16_t dsr = ReadLine(TAP_DSR_GET);
  if (dsr == kLineActive) {
    if (!port.dsr) TapTrace(3, "DSR gone Active\n");
    port.dsr = true;
  } else if (dsr == kLineInactive) {
    if (port.dsr) {
      TapTrace(3, "DSR gone Inactive\n");
      port.dsr = false;
      LineLost();
    }
  } else {
    LogMessage(kLogError, "Error in DSRActive() TAP_DSR_GET = %d; status = %i\n", 2, dsr);
    port.dsr = false;
  }
  const uint16_t dcd = ReadLine(TAP_DCD_GET);
  if (dcd == kLineActive) {
    if (!port.dcd) TapTrace(3, "DCD gone Active\n");
    port.dcd = true;
  } else if (dcd == kLineInactive) {
    if (port.dcd) {
      TapTrace(3, "DCD gone Inactive\n");
      LineLost();
    }
    port.dcd = false;
  } else {
    LogMessage(kLogError, "Error in DCDActive() TAP_DCD_GET = %d; status = %i\n", 3, dcd);
    SendSerialStatus();
    port.dcd = false;
  }
}

void SuperviseModem() {
  if (!port.dsr || port.dcd) {
    port.modem_state = 0;
    port.modem_line.clear();
    return RestartModem(1s);
  }
  switch (port.modem_state) {
    case 0:
      port.modem_state = 1;
      port.modem_line.clear();
      return RestartModem(8s);
    case 1:
      SendModemCommand("AT\r");
      port.modem_state = 2;
      port.modem_line.clear();
      return RestartModem(3s);
    case kModemWatching: WatchForRing(); return RestartModem(1s);
    default:
      SendModemCommand("AT\r");
      ++port.modem_state;
      port.modem_line.clear();
      return RestartModem(2s);
  }
}

void RestartInactivityTimer() { StartTimer(port.inactivity, kInactivity); }

void OnInactivity() {
  ResetDataLink(false);
  SendSerialStatus();
}

void SendSerialStatus() {
  auto status = NewSignal<SioConnectionInd>();
  status->header.DstShelfNo = kMasterShelf;
  status->header.OrgSrcProcessId = QIF_TAP_PROCESS_ID;
  status->header.OrgSrcShelfNo = GetMyShelfNo();
  status->header.OrgSrcCardType = kStatusCardType;
  status->header.OrgSrcCardNo = 0;
  status->header.OrgSrcPortNumber = 1;
  status->active = 0;
  SendSignal(std::move(status), APP_EMD_PROCESS_ID);
}

}  // namespace paging
