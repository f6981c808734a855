// Handing a command to the web management daemon: through the exchange file and SIGUSR1 both ways. Runs of
// this program take turns by a lock on the lock file, so that two requests never share the exchange file.
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <unistd.h>

#include <array>
#include <csignal>
#include <fstream>
#include <thread>

#include "lib/platform/fd.h"
#include "lib/qsf/file.h"
#include "lib/qsf/text.h"
#include "webfront/webui_cgi/cgi.h"

namespace webui {
namespace {

using namespace std::chrono_literals;

constexpr char kLockFile[] = "/tmp/vxrcgi.lock";
constexpr char kDaemonPidFile[] = "/tmp/vxrdaemon.tmp";
constexpr char kExchangeFile[] = "/tmp/vxrpipe.tmp";
constexpr char kUserBackupFile[] = "/tmp/userbackup.tmp";
constexpr auto kStep = 1ms;

volatile sig_atomic_t answered_signal = 0;

void OnAnswer(int) { answered_signal = 1; }

constexpr std::array kLongWhole = {"getsystemlogs",        "getsipconfig", "userrestore", "sendemailreport",
                                   "lanrfpuploadfirmware", "pcapzipfiles", "mohnewfile",  "engburnflash"};
constexpr std::array kLongPrefix = {"loadflashchunk", "loadrfpfile",          "uploadhandsetfile",
                                    "uploadcsvfile",  "upnpdiscover",         "ImportExportUser",
                                    "pcapsetup",      "capturescenariotrace", "getsysinfo"};

// The first `limit` bytes of the file.
std::optional<std::string> ReadUpTo(const char* path, size_t limit) {
  std::ifstream file{path, std::ios::binary};
  if (!file) return std::nullopt;
  std::string text(limit, '\0');
  file.read(text.data(), static_cast<std::streamsize>(limit));
  text.resize(static_cast<size_t>(file.gcount()));
  return text;
}

// Several runs may start at once; the lock keeps them in turn until this one has its answer. A run behind
// a long command gives up after some five seconds rather than stall the page.
Fd TakeLock() {
  for (int attempt = 0; attempt < 5000; ++attempt) {
    Fd lock{open(kLockFile, O_WRONLY | O_CREAT, 0600)};
    if (lock && write(lock.get(), "1", 1) == 1 && flock(lock.get(), LOCK_EX | LOCK_NB) == 0) return lock;
    std::this_thread::sleep_for(kStep);
  }
  return Fd{};
}

std::optional<pid_t> DaemonPid() {
  for (int attempt = 0; attempt < 20; ++attempt) {
    if (const auto text = ReadUpTo(kDaemonPidFile, 10); text && LeadingNumber(*text) > 0) {
      return static_cast<pid_t>(LeadingNumber(*text));
    }
    std::this_thread::sleep_for(kStep);
  }
  return std::nullopt;
}

bool WaitForEmptyExchange() {
  for (int check = 0; check < 10000; ++check) {
    if (FileSize(kExchangeFile).value_or(0) == 0) return true;
    std::this_thread::sleep_for(kStep);
  }
  WriteFile(kExchangeFile, "");
  return FileSize(kExchangeFile).value_or(0) == 0;
}

void WriteRequest(std::string_view argument) {
  const std::string request = Format("%d:", getpid()) + std::string{argument};
  for (int attempt = 0; attempt < 15; ++attempt) {
    if (WriteFile(kExchangeFile, request)) return;
    std::this_thread::sleep_for(kStep);
  }
}

// The answer, once the daemon has signalled one; nothing while the exchange file is still empty.
std::optional<std::string> TakeAnswer() {
  for (int attempt = 0; attempt < 20; ++attempt) {
    if (auto text = ReadUpTo(kExchangeFile, kMaxAnswer)) {
      WriteFile(kExchangeFile, "");
      if (text->empty()) return std::nullopt;
      return text;
    }
    std::this_thread::sleep_for(kStep);
  }
  return std::nullopt;
}

// The backup is downloaded only when the daemon says that the side file is whole; any other answer is its
// error text. The file holds every password in clear, so it goes once it has been read.
std::string BackupAnswer(const std::string& answer) {
  if (answer != "-") return kTextHeader + answer;
  const std::string backup = ReadFile(kUserBackupFile).value_or("");
  RemoveFile(kUserBackupFile);
  return kDownloadHeader + backup;
}

// The daemon takes the command by its name, whatever parameters follow it.
bool IsBackup(std::string_view argument) {
  constexpr std::string_view kName = "userbackupread";
  return argument.substr(0, argument.find(':')) == kName;
}

}  // namespace

std::chrono::milliseconds WaitTime(std::string_view argument) {
  if (argument == "isserverready") return 5000ms;
  for (std::string_view name : kLongWhole) {
    if (argument == name) return 750000ms;
  }
  for (std::string_view name : kLongPrefix) {
    if (argument.starts_with(name)) return 750000ms;
  }
  return 30000ms;
}

std::string DaemonCommand(std::string_view argument) {
  const bool backup = IsBackup(argument);
  const std::string header = kTextHeader;
  const Fd lock = TakeLock();
  if (!lock) return header + "{\"error\": \"file_locked\"}\n";
  const auto daemon = DaemonPid();
  if (!daemon) return header + "{\"error\": \"could_not_retrieve_daemon_pid\"}";
  if (argument.empty()) return header + "{\"error\": \"invalid_cgi_arguments\"}";
  if (!WaitForEmptyExchange())
    return header + "{\"error\": \"timeout_waiting_for_other_instances_to_terminate\"}";

  // Armed before the request is written: the daemon may answer before kill() returns.
  answered_signal = 0;
  struct sigaction action {};
  action.sa_handler = OnAnswer;
  sigaction(SIGUSR1, &action, nullptr);
  WriteRequest(argument);
  if (kill(*daemon, SIGUSR1) != 0) {
    // The pid file outlived its daemon: nobody will take the request.
    WriteFile(kExchangeFile, "");
    return header + "{\"error\": \"could_not_retrieve_daemon_pid\"}";
  }

  const auto deadline = std::chrono::steady_clock::now() + WaitTime(argument);
  while (std::chrono::steady_clock::now() < deadline) {
    if (answered_signal) {
      answered_signal = 0;
      if (auto answer = TakeAnswer()) return backup ? BackupAnswer(*answer) : header + *answer;
    }
    std::this_thread::sleep_for(kStep);
  }
  WriteFile(kExchangeFile, "");
  return header + "{\"error\": \"timeout_waiting_for_daemon_response\"}";
}

}  // namespace webui
