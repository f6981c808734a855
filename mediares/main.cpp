// mediaresd: runs on a media-resource card and lends the card's media channels to the server.
#include <getopt.h>

#include <cstdio>
#include <cstdlib>

#include "lib/qsf/file.h"
#include "lib/qsf/qsf.h"
#include "lib/qsf/text.h"
#include "mediares/card/agent.h"
#include "mediares/server/connection.h"
#include "proto/signal/ids.h"

namespace mediares {
namespace {

constexpr char kVersion[] = "1.17.0";
constexpr char kBuildNumber[] = "65168";
constexpr int kLongestWatchdogSeconds = 60;

// clang-format off
constexpr option kOptions[] = {
    {"host",      required_argument, nullptr, 'h'},  // not used: the card's interface process names the server
    {"serial",    required_argument, nullptr, 's'},
    {"watchdog",  required_argument, nullptr, 'w'},
    {"pidfile",   required_argument, nullptr, 'f'},
    {"threshold", required_argument, nullptr, 't'},
    {"quiet",     no_argument,       nullptr, 'q'},
    {},
};
// clang-format on

bool ApplyOption(int letter, const char* argument) {
  switch (letter) {
    case 's': SetSerialNumber(LeadingNumber(argument, 0)); return true;
    case 't': QSFSetQsfWatchdogWarningThreshold(LeadingNumber(argument) * 1ms); return true;
    case 'q': QSFSetConsoleLogLevel(kLogSilent); return true;
    case 'w':
      if (LeadingNumber(argument) <= kLongestWatchdogSeconds) return true;
      fputs("Watchdog timeout must be <=60 seconds\n", stderr);
      return false;
    case 'f':
      if (WriteFile(argument, std::to_string(getpid()))) return true;
      perror("Unable to create pidfile");
      return false;
    default: return true;
  }
}

void MrSignalHandler(Signal signal) {
  switch (signal.event()) {
    case INITIALIZE_EVENT: return MrStart();
    case TERMINATE_EVENT: EndQgapConnection(); return StopStartupRequests();
    default: return LogMr(kLogCritical, "Unknown event: 0x%02x", signal.event());
  }
}

}  // namespace
}  // namespace mediares

int main(int argc, char** argv) {
  using namespace mediares;
  for (int letter; (letter = getopt_long(argc, argv, "h:s:w:f:t:q", kOptions, nullptr)) != -1;) {
    if (!ApplyOption(letter, optarg)) return EXIT_FAILURE;
  }
  QSFInit(Format("MediaResource %s %s", kVersion, kBuildNumber));
  RegisterSignalHandler(MR_PROCESS_ID, MrSignalHandler, Reach::kExternal);
  return QSFMain();
}
