// qif_file_gen, the report and file generator.
#include <getopt.h>

#include <cstdio>
#include <cstdlib>

#include "filegen/process.h"
#include "lib/qsf/text.h"

namespace {

constexpr option kLongOptions[] = {
    {"help", no_argument, nullptr, 'h'},
    {"ip", required_argument, nullptr, 'i'},
    {"cardno", required_argument, nullptr, 'c'},
    {"quiet", no_argument, nullptr, 'q'},
    {"threshold", required_argument, nullptr, 't'},
    {},
};

[[noreturn]] void ExitWithUsage() {
  puts("Usage: Interface [OPTIONS]");
  puts("Options:");
  puts("  -h, --help        Show this help");
  puts("  -i, --ip <addr>   type ex.--ip 192.168.0.1 ");
  puts("  -c, --cardno <no> type ex.--cardno 5 ");
  puts("  -q, --quiet   \tno debug output to terminal");
  puts("  -t, --threshold <msec> Set QsfWatchdogWarningThreshold to <msec> - default 500.");
  exit(EXIT_SUCCESS);
}

// The link has one slot for each card of a shelf.
constexpr long long kHighestCard = 7;

}  // namespace

int main(int argc, char** argv) {
  setlinebuf(stdout);
  QifOptions options;
  std::chrono::milliseconds threshold = 500ms;
  for (int letter; (letter = getopt_long(argc, argv, "hi:c:qt:", kLongOptions, nullptr)) != -1;) {
    switch (letter) {
      case 'h': ExitWithUsage();
      case 'i': options.server = optarg; break;
      case 'c': {
        const long long card = LeadingNumber(optarg, 0);
        if (card < 0 || card > kHighestCard) {
          fprintf(stderr, "Invalid card number: %s\n", optarg);
          return EXIT_FAILURE;
        }
        options.card = static_cast<uint8_t>(card);
        printf("cardNo is set to %d\n", static_cast<int>(card));
        break;
      }
      case 'q': QSFSetConsoleLogLevel(kLogSilent); break;
      case 't': threshold = std::chrono::milliseconds{LeadingNumber(optarg, 0)}; break;
      default: fprintf(stderr, "Unknown option: %c\n", optopt ? optopt : letter); break;
    }
  }
  QSFInit("file_gen");
  QSFSetQsfWatchdogWarningThreshold(threshold);
  QifRegisterProcess(filegen::Program(), options, filegen::FileGenSignalHandler);
  return QSFMain();
}
