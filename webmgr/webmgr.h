// The web management daemon: it serves the CGI program's commands one at a time, asks the server for them
// over its EMD link to the EMD service, and answers in JSON.
#pragma once

#include <sys/types.h>

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "lib/platform/fd.h"
#include "lib/qsf/io.h"
#include "lib/qsf/qsf.h"
#include "lib/qsf/timer.h"
#include "lib/wire/bytes.h"
#include "proto/signal/ids.h"

namespace webmgr {

inline constexpr char kExchangeFile[] = "/tmp/vxrpipe.tmp";
inline constexpr char kUserBackupFile[] = "/tmp/userbackup.tmp";
inline constexpr char kDaemonPidFile[] = "/tmp/vxrdaemon.tmp";
inline constexpr char kDownloadFolder[] = "/var/www/boa/html/download/";

inline constexpr size_t kEmdHeaderSize = 4;
inline constexpr size_t kEmdMaxPayload = 1024;
inline constexpr size_t kAnswerLimit = 153600;
inline constexpr size_t kParamCount = 100;
inline constexpr size_t kParamLimit = 259;  // characters of one parameter

// Timer ids of process 77.
enum TimerId : uint8_t {
  kReconnectTimer = 0,
  kAnswerTimer = 1,
  kPartialReceiveTimer = 2,
  kHousekeepingTimer = 3,
  kTraceStatusTimer = 4,
  kLinkPositionTimer = 5,
};

enum DebugBit : uint32_t { kDebugEmd = 1, kDebugCgi = 2, kDebugTrace = 4 };

// Request results of a command's request operation.
enum CgiReq : int {
  CGI_REQ_SENT = 1,  // any value above 0
  CGI_REQ_SEND_ERROR = -1,
  CGI_REQ_BAD_ARGUMENT = -2,
  CGI_REQ_DONE = -3,
  CGI_REQ_ANSWER_WAIT = -4,
  CGI_REQ_ANSWER_KEEP = -5,
};

// Confirm results of a command's confirm operation.
enum CgiCfm : int {
  CGI_CFM_DONE = 0,
  CGI_CFM_NOT_MINE = -1,
  CGI_CFM_MORE = -2,
  CGI_CFM_SEND_ERROR = -3,
  CGI_CFM_ABORT = -4,
  CGI_CFM_ANSWER_MORE = -5,
};

inline constexpr uint32_t kNoAnswerTimer = 0xFFFFFFFF;

// One complete EMD message from the link.
struct EmdFrame {
  uint8_t event;
  uint8_t sub_event;
  ByteView payload;
};

struct CgiCommand {
  std::string_view name;
  int (*request)();
  int (*confirm)(const EmdFrame& message);  // may be null
  int (*timeout_handler)();                 // may be null
  uint32_t timeout_ms;
};

// The table of every command, and the row of a name.
std::span<const CgiCommand> AllCommands();
const CgiCommand* FindCommand(std::string_view name);

// The CGI's side of a request.
struct CgiState {
  const CgiCommand* current = nullptr;
  pid_t pid = 0;
  bool answered = false;  // the CGI of this request has had its answer and no longer waits
  size_t param_count = 0;
  std::array<std::string, kParamCount> param;  // slot 0: the command name
  std::string output;                          // the answer, at most kAnswerLimit bytes
  bool binary_answer = false;
  bool side_file = false;
  Timer answer_timer;
};

struct EmdReceiver {
  std::array<uint8_t, kEmdHeaderSize + kEmdMaxPayload> buffer;
  bool in_payload = false;
  size_t expected = kEmdHeaderSize;
  size_t received = 0;
  Timer partial_timer;
};

// The daemon's one record.
struct Daemon {
  uint32_t debug = 0;
  Fd telnet;  // the EMD link; closed while there is none
  IoHandler telnet_watch;
  int32_t own_shelf = -1;
  bool shelf_valid = false;
  bool single_shelf = false;
  EmdReceiver rx;
  CgiState cgi;
  uint32_t request_count = 0;
  uint32_t last_request_count = 0;
  Timer reconnect_timer;
  Timer housekeeping_timer;
  Timer link_position_timer;
  Timer trace_status_timer;
  Fd wake_read;  // the SIGUSR1 handler writes a byte here
  Fd wake_write;
  IoHandler wake_watch;
};

Daemon& State();

void WebMgmtSignalHandler(Signal signal);

// The EMD link.
bool TelnetConnect();
void ResetEmdReceiver();
void CloseTelnetLink();
void ReceiveEmdMsg();
void TelnetCEMDTimeoutHandler();
// Sends one whole message; the number of bytes sent, or -1 (errno set) without a link or on an error.
ssize_t SendEmdMsg(ByteView message);
// Builds the 4-byte header in front of `payload` and sends it.
ssize_t SendEmd(uint8_t event, uint8_t sub_event, ByteView payload = {});
void SendLinkPosReq();
void StartReconnectTimer();

// The CGI exchange.
void ArmCgiSignal();
// Serves the request in the exchange file; `sender` sent the signal that announced it.
void ReceiveCgiRequest(pid_t sender);
void CgiWriteOutput();
void DispatchEmdAnswer(const EmdFrame& message);
// Answers the command in hand with `cgi.output`, as its confirm would, for work that ends outside the link.
void AnswerCurrentCommand();
void CgiResponsTimeoutHandler();
// True when the message is the progress of a base-station update that is being followed, now kept.
bool KeepRfpUpdateProgress(const EmdFrame& message);

// Parameters as the CGI sends them: '~HH' escapes, then in converted mode Windows-1252 to UTF-8.
std::string DecodeField(std::string_view field);
std::string Cp1252ToUtf8(std::string_view bytes);
bool IsRawCommand(std::string_view name);
// The CGI's pid as the request line writes it (0 when it is no number).
pid_t RequestPid(std::string_view line);
// Fills the parameter slots from the request line; returns the CGI's pid as written.
pid_t ParseRequestLine(std::string_view line, CgiState& cgi);

void Housekeeping();
void EmptyDownloadFolder();

// The console time stamp of every debug print.
void PrintTimeStamp();

}  // namespace webmgr
