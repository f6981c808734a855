// run: starts the whole system in a sandbox, and in a fresh one each time that it reboots.
#include <getopt.h>

#include <cstdio>
#include <cstdlib>

#include "host/launcher/files.h"
#include "host/launcher/layout.h"
#include "host/launcher/program.h"
#include "host/launcher/run/boot.h"

namespace {

constexpr char kUsage[] = R"(usage: scripts/run [OPTION]...
  --state FOLDER  where users and settings are kept
  --lan           join this machine's network in place of a private one
)";

int RunUntilStopped(const launcher::Command& sandbox) {
  signal(SIGINT, SIG_IGN);  // Ctrl-C reaches the inside too, which ends in good order
  int status;
  while ((status = launcher::RunAttached(sandbox)) == launcher::kRebootStatus) puts("The system reboots.");
  return status == EXIT_SUCCESS ? EXIT_SUCCESS : EXIT_FAILURE;
}

}  // namespace

int main(int argc, char** argv) {
  static constexpr option kOptions[] = {
      {"state", required_argument, nullptr, 's'},
      {"lan", no_argument, nullptr, 'l'},
      {"boot", no_argument, nullptr, 'b'},  // this program again, inside the sandbox
      {},
  };
  setvbuf(stdout, nullptr, _IOLBF, 0);

  launcher::Command sandbox{launcher::OwnBuildFolder() + "/bin/sandbox"};
  bool understood = true;
  for (int letter; (letter = getopt_long(argc, argv, "", kOptions, nullptr)) != -1;) {
    switch (letter) {
      case 's': sandbox.insert(sandbox.end(), {"--state", optarg}); break;
      case 'l': sandbox.push_back("--host-network"); break;
      case 'b':
        if (launcher::FileExists(launcher::kSharedFolder)) return launcher::Boot();
        [[fallthrough]];
      default: understood = false;
    }
  }
  if (!understood || optind != argc) {
    fputs(kUsage, stderr);
    return EXIT_FAILURE;
  }
  sandbox.insert(sandbox.end(), {"run", "--boot"});
  return RunUntilStopped(sandbox);
}
