#include <getopt.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

#include "lib/qsf/file.h"
#include "lib/qsf/qsf.h"
#include "proto/signal/ids.h"
#include "webmgr/webmgr.h"

namespace {

void PrintUsage() {
  std::puts("Usage: Interface [OPTIONS]");
  std::puts("Options:");
  std::puts("  -h, --help        Show this help");
  std::puts("  -d, --debug       0:=NONE; 1:= EMD; 2:= CGI 4:= TRACE");
  std::puts("  -q, --quiet       no debug output to terminal");
}

}  // namespace

int main(int argc, char** argv) {
  const option long_options[] = {{"help", no_argument, nullptr, 'h'},
                                 {"debug", required_argument, nullptr, 'd'},
                                 {"quiet", no_argument, nullptr, 'q'},
                                 {nullptr, 0, nullptr, 0}};
  uint32_t debug = 0;
  for (int option; (option = getopt_long(argc, argv, "h:d:q", long_options, nullptr)) != -1;) {
    switch (option) {
      case 'h': PrintUsage(); return EXIT_SUCCESS;
      case 'd': debug = static_cast<uint32_t>(std::strtoul(optarg, nullptr, 0)); break;
      case 'q': debug = 0; break;
      default: std::printf("Unknown option: %c\n", optopt ? optopt : option); break;
    }
  }
  std::printf("# Debug: %x\n", debug);
  if (!WriteFile("/var/run/webmgrd.pid", std::to_string(getpid()))) {
    std::perror("Unable to create pidfile");
    return EXIT_FAILURE;
  }

  QSFInit("webmgrd");
  webmgr::State().debug = debug;
  RegisterSignalHandler(WEB_MANAGEMENT_PROCESS_ID, webmgr::WebMgmtSignalHandler, Reach::kExternal);
  QSFMain();
  return EXIT_SUCCESS;  // SIGINT and SIGTERM end this daemon with 0, unlike the others
}
