// qgap, the server: its command line and start-up.
#include <getopt.h>
#include <malloc.h>
#include <sys/resource.h>

#include <cstdio>
#include <cstdlib>

#include "lib/qsf/config.h"
#include "lib/qsf/file.h"
#include "lib/qsf/qsf.h"
#include "lib/qsf/system.h"
#include "lib/qsf/text.h"
#include "proto/link/qif.h"
#include "server/core/identity.h"
#include "server/core/process_table.h"
#include "server/core/text.h"
#include "server/core/watchdog.h"

namespace {

constexpr int kNiceness = -10;
constexpr rlim_t kMaxOpenFiles = 18240;

constexpr char kUsage[] = R"(Usage: qgap [OPTIONS]
Options:
  -h, --help              Show this help
  -f, --pidfile <file>    Write the process id to <file>
  -w, --watchdog <0/1>    Use the hardware watchdog (default 1)
  -t, --threshold <msec>  Warn of a handler that runs longer than this
  -q, --quiet             No output to the terminal
  -s, --no_qif_scm        Do not start qif_scm
)";

constexpr option kLongOptions[] = {
    {"help", no_argument, nullptr, 'h'},
    {"pidfile", required_argument, nullptr, 'f'},
    {"watchdog", required_argument, nullptr, 'w'},
    {"threshold", required_argument, nullptr, 't'},
    {"quiet", no_argument, nullptr, 'q'},
    {"no_qif_scm", no_argument, nullptr, 's'},
    {},
};

struct Options {
  std::string pid_file;
  bool watchdog = true;
};

[[noreturn]] void ExitWithUsage(int status) {
  fputs(kUsage, status == EXIT_SUCCESS ? stdout : stderr);
  exit(status);
}

uint32_t NumberArgument() {
  const auto number = ParseNumber<uint32_t>(optarg);
  if (!number) ExitWithUsage(EXIT_FAILURE);
  return *number;
}

Options ParseOptions(int argc, char** argv) {
  Options options;
  for (int letter; (letter = getopt_long(argc, argv, "hf:w:t:qs", kLongOptions, nullptr)) != -1;) {
    switch (letter) {
      case 'h': ExitWithUsage(EXIT_SUCCESS);
      case 'f': options.pid_file = optarg; break;
      case 'w': options.watchdog = NumberArgument() != 0; break;
      case 't': QSFSetQsfWatchdogWarningThreshold(std::chrono::milliseconds{NumberArgument()}); break;
      case 'q': QSFSetConsoleLogLevel(kLogSilent); break;
      case 's': SetQifScmStartEnabled(false); break;
      default: ExitWithUsage(EXIT_FAILURE);
    }
  }
  return options;
}

// The tables that grow while the users are read and registered (vectors, hash tables, the timers' heap)
// move through blocks of a megabyte or more. Left to itself the heap maps each of those apart and unmaps it
// when its table moves on, so that its pages are faulted in and cleared once for each; taken from the heap
// and given back to it, they serve the next tables and the users' records. Free room at the top of the heap
// goes back to the system only beyond a bound that such a block does not reach on its own.
void KeepLargeBlocksInTheHeap() {
  constexpr int kMegabyte = 1024 * 1024;
  // The most that the heap itself may be asked to hand out, on 64-bit and on 32-bit processors.
  constexpr int kLargestFromTheHeap = sizeof(long) == 8 ? 32 * kMegabyte : kMegabyte / 2;
  // Twice such a block on 32-bit, where the board's memory is small.
  constexpr int kMostKeptFree = sizeof(long) == 8 ? 16 * kMegabyte : 2 * kLargestFromTheHeap;
  mallopt(M_MMAP_THRESHOLD, kLargestFromTheHeap);
  mallopt(M_TRIM_THRESHOLD, kMostKeptFree);
}

void RaiseLimits() {
  if (setpriority(PRIO_PROCESS, 0, kNiceness) != 0) LogMessage(kLogInfo, "Cannot raise the priority: %m");

  rlimit files{};
  getrlimit(RLIMIT_NOFILE, &files);
  if (files.rlim_cur >= kMaxOpenFiles) return;
  const rlimit wanted{kMaxOpenFiles, std::max(kMaxOpenFiles, files.rlim_max)};
  if (setrlimit(RLIMIT_NOFILE, &wanted) == 0) return;
  LogMessage(kLogInfo, "Cannot raise the open-file limit beyond its ceiling: %m");
  files.rlim_cur = files.rlim_max;
  setrlimit(RLIMIT_NOFILE, &files);
}

}  // namespace

int main(int argc, char** argv) {
  KeepLargeBlocksInTheHeap();
  const Options options = ParseOptions(argc, argv);
  QSFInit("qgap");
  LogMessage(kLogInfo, "%s server %s, build %s", GetProductName(), GetSoftwarePcs().c_str(),
             GetBuildNumber().c_str());
  if (!options.pid_file.empty() && !WriteFile(options.pid_file, Format("%d\n", getpid()))) {
    LogMessage(kLogError, "Cannot write %s: %m", options.pid_file.c_str());
  }

  SetMessageLanguage(ConfigGetString("language", "en"));
  const ConfigSubscription language = ConfigSubscribe(
      "language", [](std::string_view, std::string_view value) { SetMessageLanguage(std::string{value}); });

  RegisterServerProcesses();
  SetMyQapQifInterfaceNo(QAP_INTERFACE);
  if (geteuid() == 0) RaiseLimits();

  Watchdog watchdog;
  if (options.watchdog) watchdog.Start();
  const int status = QSFMain();
  watchdog.Stop();
  if (!options.pid_file.empty()) RemoveFile(options.pid_file);
  return status;
}
