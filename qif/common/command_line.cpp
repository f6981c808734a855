#include "qif/common/command_line.h"

#include <getopt.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

#include "lib/qsf/file.h"
#include "lib/qsf/log.h"
#include "lib/qsf/text.h"
#include "proto/signal/identities.h"

namespace {

constexpr option kLongOptions[] = {
    {"help", no_argument, nullptr, 'h'},          {"ip", required_argument, nullptr, 'i'},
    {"cardno", required_argument, nullptr, 'c'},  {"quiet", no_argument, nullptr, 'q'},
    {"pidfile", required_argument, nullptr, 'f'}, {},
};

[[noreturn]] void ExitWithUsage(const QifCommandLine& style) {
  printf("Usage: %s [OPTIONS]\n", style.usage_name);
  puts("Options:");
  puts("  -h, --help        Show this help");
  puts("  -i, --ip <addr>   type ex.--ip 192.168.0.1");
  if (style.usage_shows_card) puts("  -c, --cardno <no> type ex.--cardno 5 ");
  if (style.takes_pid_file) puts("  -f, --pidfile <file> write the process id to <file>");
  if (style.quiet == QifCommandLine::kQuietWorks) puts("  -q, --quiet   no debug output to terminal");
  exit(EXIT_SUCCESS);
}

uint8_t CardNumber(const char* text, const QifCommandLine& style) {
  const long long card = LeadingNumber(text, 0);
  const bool in_range = card >= style.lowest_card && card <= kSlotsPerShelf;
  if (!in_range && style.checks_card) {
    fprintf(stderr, "Invalid card number: %s\n", text);
    exit(EXIT_FAILURE);
  }
  if (style.prints_card) printf("cardNo is set to %d%s", static_cast<int>(card), style.card_line_end);
  if (!in_range) LogMessage(kLogWarning, "No card slot has the number %lld", card);
  return static_cast<uint8_t>(card);
}

void WritePidFile(const char* path) {
  if (WriteFile(path, Format("%u", static_cast<unsigned>(getpid())))) return;
  perror("Unable to create pidfile");
  exit(EXIT_FAILURE);
}

}  // namespace

QifOptions ParseQifOptions(int argc, char** argv, const QifCommandLine& style) {
  setlinebuf(stdout);  // a card's process is ended by a signal that it does not catch
  QifOptions options;
  for (int letter; (letter = getopt_long(argc, argv, "hi:c:f:q", kLongOptions, nullptr)) != -1;) {
    if (letter == 'h') {
      ExitWithUsage(style);
    } else if (letter == 'i') {
      options.server = optarg;
      if (style.prints_host) printf("Host is set to %s\n", optarg);
    } else if (letter == 'c') {
      options.card = CardNumber(optarg, style);
    } else if (letter == 'f' && style.takes_pid_file) {
      WritePidFile(optarg);
    } else if (letter == 'q' && style.quiet != QifCommandLine::kQuietUnknown) {
      if (style.quiet == QifCommandLine::kQuietWorks) QSFSetConsoleLogLevel(kLogSilent);
    } else {
      fprintf(style.unknown_on_stderr ? stderr : stdout, "Unknown option: %c\n", letter);
    }
  }
  return options;
}
