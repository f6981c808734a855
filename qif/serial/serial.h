// qif_sio: an external messaging system on the CPU card's serial port, directly or through a modem, exchanges
// EMD messages with the EMD service (process 42). The program is the external process 24 and has no QIF link.
//
// link.cpp is the byte protocol on the line, connection.cpp what the messages do, port.cpp the port, its
// handshake lines and the modem, trace.cpp the byte trace of the port.
#pragma once

#include <deque>

#include "lib/platform/device.h"
#include "lib/platform/fd.h"
#include "lib/qsf/io.h"
#include "lib/qsf/qsf.h"
#include "proto/emd/message.h"

namespace serial {

// clang-format off
inline constexpr uint8_t kLinkIdleTimer     = 1;
inline constexpr uint8_t kPasswordTimer     = 2;
inline constexpr uint8_t kModemTimer        = 3;
inline constexpr uint8_t kLinePollTimer     = 4;
inline constexpr uint8_t kTraceWriterTimer  = 6;
// clang-format on

inline constexpr size_t kReceiveBufferSize = 5000;

enum class SioLinkState : uint8_t {
  kIdle,              // waiting for ENQ
  kDirection,         // ENQ received, waiting for the direction byte
  kReceiveSequence,   // receiving: waiting for the sequence byte of the next message
  kReceiveMessage,    // receiving message bytes
  kSentWaitSequence,  // a message was sent, waiting for the answer's sequence byte
  kSentWaitAck,
  kChecksum,       // DLE RS received
  kEndOfTransfer,  // DLE ETB received
  kDle,
};

enum class SioConnState : uint8_t {
  kIdle,
  kWaitPassword,
  kLocked,
  kLockedNoCarrier,  // the next message from the server clears the link
  kActive,
};

// Trace kinds.
enum class TraceKind : char { kRead = 'R', kFlushed = 'F', kLinkWrite = 'T', kModemWrite = 't' };

struct Link {
  SioLinkState state = SioLinkState::kIdle;
  uint8_t toggle = 0;  // 0 or 0x80
  uint8_t checksum = 0;
  uint8_t tries = 0;
  uint8_t received_sequence = 0;
  bool sequence_mismatch = false;
  bool checksum_was_dle = false;  // the byte just taken as a checksum was 0x10
  bool dle_after_checksum = false;
  Bytes received;           // in the standard layout
  std::deque<Bytes> queue;  // EMD messages in the standard layout; only the head is sent
};

struct Sio {
  // Configuration
  bool old_msf = false;
  bool old_release_codes = true;
  int baud = 0;  // 0 until the configuration has been read

  // The port
  Fd port;
  platform::Device handshake;
  IoHandler on_input;
  bool dsr = false;
  bool carrier = false;
  int modem_state = 0;
  std::string call_watch;

  // The connection
  SioConnState conn = SioConnState::kIdle;
  std::string password;
  uint8_t wrong_passwords = 0;
  bool password_pending = true;
  bool reset_pending = true;
  uint32_t received_messages = 0;
  uint8_t own_shelf = kUnknownShelf;
  uint8_t routing_process = SIO_PROCESS_ID;
  uint8_t routing_card_type = 1;
  uint8_t routing_card = 0;
  uint8_t routing_port = 1;

  Link link;

  Timer link_idle = NewTimer(SIO_PROCESS_ID, kLinkIdleTimer);
  Timer password_timer = NewTimer(SIO_PROCESS_ID, kPasswordTimer);
  Timer modem_timer;
  Timer line_poll = NewTimer(SIO_PROCESS_ID, kLinePollTimer);
};

Sio& State();

// link.cpp
bool SioLinkRxByte(uint8_t byte);
bool SioSendMessage(uint8_t sequence);
void SioQueueAppend(ByteView message);
void SioQueueDropHead();
void SioQueueClear();
void ResetLink();
// Gives the received message in the standard layout, or nothing when the old layout refuses it.
std::optional<Bytes> SioConvertOldMsf(ByteView message);

// connection.cpp
void SioSignalHandler(Signal signal);
void OnMessageReceived(ByteView message);
void SendConnectionStatus(bool active);
void SendToService(Signal signal, Event event, SubEvent sub_event);
bool ExchangeAllowed();
bool OfferAllowed();
bool PollAllowed();
void RestartLinkIdleTimer();

// port.cpp
// Opens the port and its handshake device unless they are open, and sets the port up. False when it is
// closed.
bool OpenPort();
void ClosePort();
bool SioWrite(ByteView bytes);
void SioWriteRaw(ByteView bytes);
Bytes SioReadPort(TraceKind kind = TraceKind::kRead);
void SioFlushInput();
void FlushPortQueues();
void PollLines();
void RunModemDialogue();

// trace.cpp
void TraceBytes(TraceKind kind, ByteView bytes);
void SwitchTrace(bool on);
void WriteTraceChunk();

}  // namespace serial
