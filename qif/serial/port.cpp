// The serial port, its handshake lines and the auto-answer modem that may hang on it.
#include <sys/ioctl.h>
#include <termios.h>

#include <cerrno>
#include <cstring>

#include "lib/qsf/file.h"
#include "lib/qsf/text.h"
#include "proto/device/sio_handshake.h"
#include "proto/signal/sio.h"
#include "qif/serial/serial.h"

namespace serial {
namespace {

// clang-format off
constexpr char  kPortNode[]        = "/dev/ttyS1";
constexpr auto  kLinkIdle          = 15s;
constexpr auto  kFirstModemRun     = 1s;
constexpr auto  kLinePollInterval  = 250ms;
constexpr auto  kModemIdleRun      = 1s;
constexpr auto  kModemSettle       = 8s;
constexpr auto  kAfterFirstAt      = 3s;
constexpr auto  kAfterLaterAt      = 2s;
// State 0 waits for the modem to settle, states 1 to 5 each send one AT, and from 6 on the port
// listens for a call. With the intervals above, 6 is reached 17 seconds after state 0 was left.
constexpr int   kModemWatching     = 6;
constexpr uint16_t kLineActive     = 0;
constexpr uint16_t kLineInactive   = 1;
constexpr size_t kCallWatchSize    = 4;
// clang-format on

// What the port says first after every loss of the carrier: a reset of the peer's link.
const Bytes kResetBytes{0x10, 0x04, 0x00, 0x10, 0x01, 0x40};
const Bytes kAttention{'A', 'T', '\r'};
const Bytes kAnswer{'A', 'T', 'A', '\r'};

Sio& sio() { return State(); }

// A speed that is not listed, the 0 of an unread configuration included, gives 115200.
speed_t SpeedOf(int baud) {
  switch (baud) {
    case 9600: return B9600;
    case 19200: return B19200;
    case 38400: return B38400;
    case 57600: return B57600;
    case 230400: return B230400;
    default: return B115200;
  }
}

// The port always runs 8N1 with RTS/CTS: only the speed is configured. A pseudo-terminal refuses some of
// this, and the port is then used as it is.
void ConfigureTerminal() {
  termios settings{};
  if (tcgetattr(sio().port.get(), &settings) != 0)
    return LogMessage(kLogError, "tcgetattr of %s failed: %s", kPortNode, strerror(errno));
  cfmakeraw(&settings);
  // CLOCAL makes the terminal driver ignore the carrier, which is read through the handshake
  // device instead. Without IXON and IXOFF, the bytes 0x11 and 0x13 pass as data.
  settings.c_cflag &= ~(CSIZE | CSTOPB | PARENB);
  settings.c_cflag |= CS8 | CREAD | CLOCAL | CRTSCTS;
  settings.c_iflag &= ~(IXON | IXOFF | IXANY);
  cfsetispeed(&settings, SpeedOf(sio().baud));
  cfsetospeed(&settings, SpeedOf(sio().baud));
  tcflush(sio().port.get(), TCIOFLUSH);
  if (tcsetattr(sio().port.get(), TCSANOW, &settings) != 0)
    LogMessage(kLogDebug, "tcsetattr of %s failed: %s", kPortNode, strerror(errno));
}

// The watch for a modem's "RING": four characters that begin with R, of either case.
void WatchForCall(ByteView bytes) {
  // The window outlives the call, because a RING may be split over several reads.
  std::string& window = sio().call_watch;
  for (const uint8_t byte : bytes) {
    if (byte == '\r' || byte == '\n') {
      window.clear();
      continue;
    }
    window.push_back(static_cast<char>(toupper(byte)));
    while (!window.empty() && window[0] != 'R') window.erase(0, 1);
    if (window == "RING") {
      window.clear();
      SioWriteRaw(kAnswer);
    } else if (window.size() >= kCallWatchSize) {
      // Only the first character goes, since a later R may begin the word: "RRIN" shrinks to
      // "RIN", and a following G completes the match.
      window.erase(0, 1);
      while (!window.empty() && window[0] != 'R') window.erase(0, 1);
    }
  }
}

void OnInput(uint32_t) {
  if (sio().port && sio().carrier) {
    for (const uint8_t byte : SioReadPort())
      if (SioLinkRxByte(byte)) OnMessageReceived(sio().link.received);
    // After a loss of the carrier, the first input with the carrier back brings the peer's link to
    // a fresh start. This runs once per loss, as the flag is cleared below and set again by
    // PollLines().
    if (!sio().reset_pending) return;
    FlushPortQueues();
    SioFlushInput();
    SioWrite(kResetBytes);
    sio().reset_pending = false;
    return SendToService(NewSignal(), SIO_PRIMITIVE, SIO_LINK_STARTED_ind);
  }
  // Without a carrier, input matters only as a modem's call. In any other case it is read and
  // thrown away.
  if (sio().dsr && sio().modem_state == kModemWatching) return WatchForCall(SioReadPort());
  SioFlushInput();
}

// A line that cannot be read counts as inactive, after the log line that says so.
uint16_t ReadLine(uint32_t request) {
  uint16_t level = kLineInactive;
  if (!sio().handshake) return level;
  if (sio().handshake.IoctlWith(request, level) == 0 && level <= kLineInactive) return level;
  if (request == SIO_DSR_GET) {
    LogMessage(kLogError, "Error in DSRActive() SIO_DSR_GET = %d; status = %i\n", 2, level);
  } else {
    LogMessage(kLogError, "Error in DCDActive() SIO_DCD_GET = %d; status = %i\n", 3, level);
  }
  // One above kLineInactive, so that PollLines() can tell a failed read from a line that is really
  // inactive.
  return kLineInactive + 1;
}

// Every path through RunModemDialogue() ends here; a path that did not would stop the dialogue.
void StartModemTimer(std::chrono::milliseconds interval) {
  sio().modem_timer = NewTimer(SIO_PROCESS_ID, kModemTimer);
  StartTimer(sio().modem_timer, interval);
}

}  // namespace

bool OpenPort() {
  // An open port only gets its settings again, for instance a new speed. The link, its queue and
  // the timers are left as they are.
  if (sio().port) {
    ConfigureTerminal();
    return true;
  }
  sio().handshake = platform::Device::Open(SIO_HANDSHAKE_NODE, O_RDWR);
  // The port is opened without this device too, but then both lines read as inactive.
  if (sio().handshake) {
    uint16_t dtr = 0;
    sio().handshake.IoctlWith(SIO_DTR_SET, dtr);
    LogMessage(kLogDebug, "**********OPEND /dev/sio_handshk \n");
  } else {
    LogMessage(kLogDebug, "**********UNABLE to open /dev/sio_handshk \n");
  }
  // Left non-blocking: a read takes what is waiting, and the loop never waits on the port.
  sio().port.reset(open(kPortNode, O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC));
  if (!sio().port) {
    LogMessage(kLogDebug, "open_port: Unable to open %s or /dev/sio_handshk - \n", kPortNode);
    return false;
  }
  LogMessage(kLogDebug, "open_port: %s and /dev/sio_handshk - opend\n", kPortNode);
  ResetLink();
  sio().conn = SioConnState::kIdle;
  StartTimer(sio().link_idle, kLinkIdle);
  sio().modem_state = 0;
  StartModemTimer(kFirstModemRun);
  StartTimer(sio().line_poll, kLinePollInterval);
  ConfigureTerminal();
  // Registered last, so that no input is handled before the link and the terminal are set up.
  sio().on_input = RegisterIOHandler(sio().port.get(), EPOLLIN, OnInput, "sio_io_handler");
  return true;
}

void ClosePort() {
  // The handler goes before the descriptor is closed, whose number the system may give to the next
  // file opened.
  sio().on_input = IoHandler{};
  sio().port.reset();
  sio().handshake.Close();
}

// Nothing is written without a carrier, and the link takes the false as a message not sent. The
// trace is written first and so also shows writes that then fail.
bool SioWrite(ByteView bytes) {
  if (!sio().carrier || !sio().port) return false;
  TraceBytes(TraceKind::kLinkWrite, bytes);
  return WriteAll(sio().port.get(), bytes);
}

// Needs no carrier, because the modem is spoken to before there is one.
void SioWriteRaw(ByteView bytes) {
  if (!sio().port) return;
  TraceBytes(TraceKind::kModemWrite, bytes);
  WriteAll(sio().port.get(), bytes);
}

Bytes SioReadPort(TraceKind kind) {
  Bytes bytes(kReceiveBufferSize);
  const ssize_t count = sio().port ? read(sio().port.get(), bytes.data(), bytes.size()) : -1;
  // On the non-blocking port a read with nothing waiting returns -1, which gives empty bytes just
  // as an error does.
  bytes.resize(count > 0 ? static_cast<size_t>(count) : 0);
  TraceBytes(kind, bytes);
  return bytes;
}

// Reads instead of calling tcflush, so that the dropped bytes appear in the trace. One call drops
// at most kReceiveBufferSize bytes.
void SioFlushInput() { SioReadPort(TraceKind::kFlushed); }

void FlushPortQueues() {
  if (sio().port) tcflush(sio().port.get(), TCIOFLUSH);
}

void PollLines() {
  sio().dsr = ReadLine(SIO_DSR_GET) == kLineActive;
  const uint16_t dcd = ReadLine(SIO_DCD_GET);
  if (dcd == kLineActive) {
    sio().carrier = true;
    return;
  }
  sio().carrier = false;
  // An inactive line is reported once, as the flag stays set until the carrier is back and input
  // arrives. A failed read does not stop here and reports at each poll.
  if (dcd == kLineInactive && sio().reset_pending) return;
  sio().reset_pending = true;
  SendConnectionStatus(false);
}

void RunModemDialogue() {
  int& state = sio().modem_state;
  // A lost DSR or a carrier starts the dialogue over, so the modem gets its settling time and its
  // ATs again after each call.
  if (!sio().dsr || sio().carrier) {
    state = 0;
    sio().call_watch.clear();
    return StartModemTimer(kModemIdleRun);
  }
  if (state == kModemWatching) {
    WatchForCall(SioReadPort());
    return StartModemTimer(kModemIdleRun);
  }
  sio().call_watch.clear();
  if (state == 0) {
    state = 1;
    return StartModemTimer(kModemSettle);
  }
  SioWriteRaw(kAttention);
  ++state;
  StartModemTimer(state == 2 ? kAfterFirstAt : kAfterLaterAt);
}

}  // namespace serial
