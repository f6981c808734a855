// run: starts the whole system in a sandbox, and in a fresh one each time that it reboots.
#include <fcntl.h>
#include <getopt.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <optional>

#include "host/launcher/files.h"
#include "host/launcher/layout.h"
#include "host/launcher/program.h"
#include "host/launcher/relay.h"
#include "host/launcher/run/boot.h"

namespace {

namespace fs = std::filesystem;

// Plays two parts in one program. Outside, it parses the options, puts earlier logs aside, relays
// the web port unless the run is on the LAN, and starts the sandbox with this program and --boot
// as its command. Inside, main picks out the words that the outside part passed on and hands them
// to Boot. The inside's exit status steers the outside loop: kRebootStatus starts another sandbox,
// anything else ends the run.
constexpr char kUsage[] = R"(usage: scripts/run [OPTION]...
  --state FOLDER        where users, settings and logs are kept
  --web-port PORT       where the web interface is on this machine's 127.0.0.1 (8080)
  --lan                 join this machine's network in place of a private one
  --sip-server HOST     with --lan: the SIP server (PBX) that the users register with
)";

constexpr uint16_t kDefaultWebPort = 8080;

struct Options {
  std::string state;
  uint16_t web_port = kDefaultWebPort;
  bool lan = false;
  std::string sip_server;
};

// Gives nothing when the usage is to be shown, which holds for --help as well as for mistakes.
std::optional<Options> Parse(int argc, char** argv) {
  static constexpr option kOptions[] = {
      {"state", required_argument, nullptr, 's'}, {"web-port", required_argument, nullptr, 'w'},
      {"lan", no_argument, nullptr, 'l'},         {"sip-server", required_argument, nullptr, 'p'},
      {"help", no_argument, nullptr, 'h'},        {},
  };
  Options options;
  // Silences getopt's own messages, since the default case below prints one.
  opterr = 0;
  for (int letter; (letter = getopt_long(argc, argv, "", kOptions, nullptr)) != -1;) {
    switch (letter) {
      case 's': options.state = optarg; break;
      case 'l': options.lan = true; break;
      case 'p': options.sip_server = optarg; break;
      case 'w': {
        char* end = nullptr;
        const long port = strtol(optarg, &end, 10);
        // "80x" leaves end at the x. A number too large for a long comes back as LONG_MAX, which
        // the range test refuses.
        if (*optarg == '\0' || *end != '\0' || port < 1 || port > 65535) {
          fprintf(stderr, "run: --web-port %s is not a port number\n", optarg);
          return std::nullopt;
        }
        options.web_port = static_cast<uint16_t>(port);
        break;
      }
      case 'h': return std::nullopt;
      default:
        // getopt_long has already stepped past the word at fault, so it is the one before optind.
        fprintf(stderr, "run: %s is not an option of ours, or lacks its value\n", argv[optind - 1]);
        return std::nullopt;
    }
  }
  if (optind != argc) {
    fprintf(stderr, "run: %s is not an option\n", argv[optind]);
    return std::nullopt;
  }
  // True when just one of the two is given: --lan alone compares true with false. An empty server
  // name counts as none.
  if (options.lan != !options.sip_server.empty()) {
    fputs("run: --lan and --sip-server go together: on the LAN the users register with your SIP server\n",
          stderr);
    return std::nullopt;
  }
  return options;
}

int RunUntilStopped(const launcher::Command& sandbox) {
  signal(SIGINT, SIG_IGN);  // Ctrl-C reaches the inside too, which ends in good order
  int status;
  while ((status = launcher::RunAttached(sandbox)) == launcher::kRebootStatus) puts("The system reboots.");
  return status == EXIT_SUCCESS ? EXIT_SUCCESS : EXIT_FAILURE;
}

// The web port of the sandbox's private network reaches this machine's loopback through a socket file of the
// shared folder. Its path is given by a descriptor, since the folder's own may be too long for a socket.
std::unique_ptr<launcher::Relay> RelayWebPort(const Options& options, const std::string& outside) {
  Fd listener = launcher::ListenOnLoopback(options.web_port);
  if (!listener) {
    fprintf(stderr, "run: the web port 127.0.0.1:%u %s; choose another with --web-port\n", options.web_port,
            errno == EADDRINUSE ? "is in use by another program" : strerror(errno));
    return nullptr;
  }
  // Left open on purpose, as the path below names the folder by this number: descriptor 5 gives
  // /proc/self/fd/5/web.socket. The path holds in this process only. The folder has to exist by
  // now, so main creates it first.
  const int folder = open(outside.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  const std::string socket = "/proc/self/fd/" + std::to_string(folder) + "/web.socket";
  return std::make_unique<launcher::Relay>(std::move(listener),
                                           [socket] { return launcher::ConnectToFile(socket); });
}

// The logs of the last runs stay for a look after one that failed: logs.1 the run before, logs.2 the one
// before that.
void KeepEarlierLogs(const std::string& outside) {
  constexpr int kEarlierRuns = 2;
  const auto folder = [&](int age) {
    return outside + "/logs" + (age == 0 ? "" : "." + std::to_string(age));
  };
  std::error_code error;
  fs::remove_all(folder(kEarlierRuns), error);
  // Goes from the oldest down, so that each target is free: logs.1 becomes logs.2, then logs
  // becomes logs.1. Errors are passed over, since on a first run there is nothing to move.
  for (int age = kEarlierRuns - 1; age >= 0; --age) fs::rename(folder(age), folder(age + 1), error);
}

}  // namespace

int main(int argc, char** argv) {
  setvbuf(stdout, nullptr, _IOLBF, 0);
  if (argc >= 2 && std::string_view{argv[1]} == "--boot") {  // this program again, inside the sandbox
    // The shared folder marks the inside of a sandbox; without it, --boot would start the system
    // on the host itself.
    if (!launcher::FileExists(launcher::kSharedFolder)) return EXIT_FAILURE;
    launcher::BootOptions boot;
    // Words it does not know are skipped silently. The port needs no check here, as Parse has done
    // it outside.
    for (int i = 2; i < argc; ++i) {
      const std::string_view word = argv[i];
      if (word == "--lan") boot.lan = true;
      if (word == "--sip-server" && i + 1 < argc) boot.sip_server = argv[++i];
      if (word == "--logs" && i + 1 < argc) boot.logs = argv[++i];
      if (word == "--web-port" && i + 1 < argc) boot.web_port = static_cast<uint16_t>(atoi(argv[++i]));
    }
    return launcher::Boot(boot);
  }

  const std::optional<Options> options = Parse(argc, argv);
  if (!options) {
    fputs(kUsage, stderr);
    return EXIT_FAILURE;
  }
  // Made absolute because the log path also goes inside, where the working directory is another
  // one.
  const std::string state = fs::absolute(options->state.empty() ? "state" : options->state);
  const std::string outside = state + "/run";
  std::error_code error;
  // Has to come before the new logs folder is made, or this run would write among the logs of the
  // last.
  KeepEarlierLogs(outside);
  fs::create_directories(outside + "/logs", error);
  if (error) {
    fprintf(stderr, "run: cannot make %s/logs: %s\n", outside.c_str(), error.message().c_str());
    return EXIT_FAILURE;
  }
  printf("Logs are in %s/logs.\n", outside.c_str());

  launcher::Command sandbox{launcher::OwnBuildFolder() + "/bin/sandbox", "--state", state, "--outside",
                            outside};
  // Declared out here so that the relay lives until RunUntilStopped returns, across reboots. With
  // --lan it stays null.
  std::unique_ptr<launcher::Relay> relay;
  if (options->lan) {
    sandbox.push_back("--host-network");
  } else if (!(relay = RelayWebPort(*options, outside))) {
    return EXIT_FAILURE;
  }
  // The sandbox stops reading options at "run", so its own, such as --host-network, must be in the
  // list before this point.
  sandbox.insert(sandbox.end(), {"run", "--boot", "--web-port", std::to_string(options->web_port), "--logs",
                                 outside + "/logs"});
  if (options->lan) sandbox.insert(sandbox.end(), {"--lan", "--sip-server", options->sip_server});
  return RunUntilStopped(sandbox);
}
