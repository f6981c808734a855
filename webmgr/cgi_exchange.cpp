// The turn-based exchange with the CGI program: its request arrives in the exchange file with SIGUSR1, and
// the answer goes back the same way. One command is current at a time; its EMD answers reach its confirm
// operation, and the answer timer bounds the wait.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fstream>

#include "lib/qsf/file.h"
#include "lib/qsf/log.h"
#include "lib/qsf/text.h"
#include "webmgr/emd_payload.h"
#include "webmgr/indications.h"
#include "webmgr/webmgr.h"

namespace webmgr {
namespace {

int wake_fd = -1;

// Does no work: the loop serves the request. It passes on who sent the signal, the only requester that the
// daemon answers.
void OnCgiSignal(int, siginfo_t* info, void*) {
  const int saved = errno;
  const pid_t sender = info ? info->si_pid : 0;
  [[maybe_unused]] const ssize_t written = write(wake_fd, &sender, sizeof(sender));
  errno = saved;
}

void EmptyExchange() { WriteFile(kExchangeFile, ""); }

void Answer(const std::string& text) {
  State().cgi.output = text;
  CgiWriteOutput();
}

void StartAnswerTimer(const CgiCommand& command) {
  if (command.timeout_ms == kNoAnswerTimer) return;
  CgiState& cgi = State().cgi;
  if (!cgi.answer_timer) cgi.answer_timer = NewTimer(WEB_MANAGEMENT_PROCESS_ID, kAnswerTimer);
  StartTimer(cgi.answer_timer, std::chrono::milliseconds{command.timeout_ms == 0 ? 1 : command.timeout_ms});
}

void StopAnswerTimer(const CgiCommand& command) {
  if (command.timeout_ms != kNoAnswerTimer) SuspendTimer(State().cgi.answer_timer);
}

// The command name as the request gave it, which may hold any character but ':'.
std::string NameText() { return HtmlEscapedAscii(State().cgi.param[0]); }

std::string SendErrorText() {
  return Format("{\"error\": \"telnet socket err: %s\"}\n", std::strerror(errno));
}

void HandleRequestResult(const CgiCommand& command, int result) {
  CgiState& cgi = State().cgi;
  if (result > 0) return StartAnswerTimer(command);
  switch (result) {
    case CGI_REQ_SEND_ERROR: cgi.current = nullptr; return Answer(SendErrorText());
    case CGI_REQ_BAD_ARGUMENT:
      cgi.current = nullptr;
      return Answer(Format("{\"error\": \"invalid_cgi_argument: %s\"}\n", NameText().c_str()));
    case CGI_REQ_DONE: cgi.current = nullptr; return CgiWriteOutput();
    case CGI_REQ_ANSWER_WAIT: CgiWriteOutput(); return StartAnswerTimer(command);
    case CGI_REQ_ANSWER_KEEP: return CgiWriteOutput();
    default:
      LogMessage(kLogDebug, "%s - CgiReq: %s return: %d", "receiveCgiRequest", cgi.param[0].c_str(), result);
      cgi.current = nullptr;
      return Answer(Format("{\"error\": \"unknown_error: %s\"}\n", NameText().c_str()));
  }
}

void HandleConfirmResult(const CgiCommand& command, int result) {
  CgiState& cgi = State().cgi;
  switch (result) {
    case CGI_CFM_DONE:
      StopAnswerTimer(command);
      cgi.current = nullptr;
      return CgiWriteOutput();
    case CGI_CFM_MORE: return StartAnswerTimer(command);
    case CGI_CFM_SEND_ERROR:
      StopAnswerTimer(command);
      cgi.current = nullptr;
      return Answer(SendErrorText());
    case CGI_CFM_ABORT:
      StopAnswerTimer(command);
      cgi.current = nullptr;
      cgi.output.clear();
      return;
    case CGI_CFM_ANSWER_MORE: StartAnswerTimer(command); return CgiWriteOutput();
    default: return;  // CGI_CFM_NOT_MINE and anything else
  }
}

std::optional<std::string> ReadRequestLine() {
  std::ifstream file{kExchangeFile, std::ios::binary};
  if (!file) {
    LogMessage(kLogCritical, "%s - PIPE_FILE not exist", "GetCgiRequestData");
    return std::nullopt;
  }
  std::string line;
  std::getline(file, line);
  return line;
}

// Commands whose parameters or answers carry a password: the console shows neither.
constexpr std::string_view kSecretCommands[] = {
    "adduser",       "changeuser",    "setsmtppassword",       "changesiopass",   "changeboapass",
    "setxmlrpcpass", "setsipconfig",  "getsipconfig",          "setemailinfo",    "setrs232data",
    "getrs232data",  "setLyncConfig", "importHostCertificate", "qsfConfigSetReq", "savephonebook"};

bool IsSecretCommand(std::string_view name) {
  for (std::string_view secret : kSecretCommands) {
    if (name.starts_with(secret)) return true;
  }
  return false;
}

std::string PrintableLine(std::string_view line) {
  const size_t name_start = line.find(':') + 1;
  const size_t name_end = line.find(':', name_start);
  if (name_end == std::string_view::npos || !IsSecretCommand(line.substr(name_start)))
    return std::string{line};
  return std::string{line.substr(0, name_end)} + ":********";
}

}  // namespace

void ArmCgiSignal() {
  Daemon& daemon = State();
  int fds[2];
  if (pipe2(fds, O_CLOEXEC | O_NONBLOCK) != 0) {
    LogMessage(kLogCritical, "WEB: no wake-up pipe: %s", std::strerror(errno));
    return;
  }
  daemon.wake_read = Fd{fds[0]};
  daemon.wake_write = Fd{fds[1]};
  wake_fd = fds[1];
  daemon.wake_watch = RegisterIOHandler(
      daemon.wake_read.get(), EPOLLIN,
      [](uint32_t) {
        pid_t sender;
        // One wake-up serves one request.
        if (read(State().wake_read.get(), &sender, sizeof(sender)) == sizeof(sender))
          ReceiveCgiRequest(sender);
      },
      "Web CGI signal");
  struct sigaction action {};
  action.sa_sigaction = OnCgiSignal;
  action.sa_flags = SA_RESTART | SA_SIGINFO;
  sigaction(SIGUSR1, &action, nullptr);
}

void ReceiveCgiRequest(pid_t sender) {
  Daemon& daemon = State();
  CgiState& cgi = daemon.cgi;
  ++daemon.request_count;
  const auto line = ReadRequestLine();
  if (!line) return;
  if (line->empty()) return EmptyExchange();
  if (daemon.debug & kDebugCgi) {
    PrintTimeStamp();
    std::printf("%s - %s\n", "GetCgiRequestData", PrintableLine(*line).c_str());
  }
  // The answer signal goes to the pid that the line names: only the process that sent the request signal
  // may name one, so that no request can make the daemon signal a process of its choice (and a pid of 0 or
  // less would signal a whole process group). Anything else is dropped, with the current command untouched.
  const pid_t pid = RequestPid(*line);
  if (pid <= 0 || pid != sender) {
    LogMessage(kLogError, "%s - request of pid %d signalled by pid %d dropped", "GetCgiRequestData",
               static_cast<int>(pid), static_cast<int>(sender));
    return EmptyExchange();
  }
  ParseRequestLine(*line, cgi);
  cgi.pid = pid;
  cgi.answered = false;
  cgi.current = FindCommand(cgi.param[0]);
  if (!cgi.current) {
    LogMessage(kLogDebug, "%s - no handler to this cgi request %s", "receiveCgiRequest",
               cgi.param[0].c_str());
    return Answer(Format("{\"error\": \"cgi_request is not supported yet: %s\"}\n", NameText().c_str()));
  }
  const CgiCommand& command = *cgi.current;
  cgi.output.clear();
  HandleRequestResult(command, command.request());
}

void CgiWriteOutput() {
  Daemon& daemon = State();
  CgiState& cgi = daemon.cgi;
  // The CGI reads one answer and ends; its pid may since belong to another process, and the exchange file
  // to the next request.
  if (cgi.answered) {
    if (daemon.debug & kDebugCgi) {
      PrintTimeStamp();
      std::printf("%s - late answer dropped (len=%d)\n", "CgiWriteOutput",
                  static_cast<int>(cgi.output.size()));
    }
    cgi.output.clear();
    return;
  }
  if (cgi.output.size() > kAnswerLimit - 1) cgi.output.resize(kAnswerLimit - 1);
  if (daemon.debug & kDebugCgi) {
    PrintTimeStamp();
    if (cgi.binary_answer) {
      std::printf("%s (binary) - (len=%d)\n", "CgiWriteOutput", static_cast<int>(cgi.output.size()));
    } else {
      std::printf("%s- cgi.output: %s (len=%d)\n", "CgiWriteOutput",
                  IsSecretCommand(cgi.param[0]) ? "****" : cgi.output.c_str(),
                  static_cast<int>(cgi.output.size()));
    }
  }
  const std::string_view answer = cgi.binary_answer && cgi.side_file ? "-" : std::string_view{cgi.output};
  WriteFile(kExchangeFile, answer);
  // An empty answer is none to the CGI, which goes on waiting.
  cgi.answered = !answer.empty();
  cgi.output.clear();
  if (cgi.pid <= 0 || kill(cgi.pid, SIGUSR1) != 0) {
    EmptyExchange();
    LogMessage(kLogDebug, "%s - This Cgi Pid is maybe dead: %d", "CgiWriteOutput", cgi.pid);
  }
}

void DispatchEmdAnswer(const EmdFrame& message) {
  if (HandleIndication(message) || KeepRfpUpdateProgress(message)) return;
  CgiState& cgi = State().cgi;
  if (!cgi.current || !cgi.current->confirm) return;
  const CgiCommand& command = *cgi.current;
  HandleConfirmResult(command, command.confirm(message));
}

void AnswerCurrentCommand() {
  const CgiCommand* current = State().cgi.current;
  if (current) HandleConfirmResult(*current, CGI_CFM_DONE);
}

void CgiResponsTimeoutHandler() {
  CgiState& cgi = State().cgi;
  if (!cgi.current) return;
  const CgiCommand& command = *cgi.current;
  if (!command.timeout_handler) {
    LogMessage(kLogDebug, "%s - %s", "CgiResponsTimeoutHandler", command.name.data());
    return Answer(Format("{\"error\": \"%s: no respons from server\"}\n", NameText().c_str()));
  }
  if (command.timeout_handler() == 0) {
    CgiWriteOutput();
    LogMessage(kLogDebug, "%s - %s", "CgiResponsTimeoutHandler", command.name.data());
  }
}

}  // namespace webmgr
