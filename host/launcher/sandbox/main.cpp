// sandbox: runs a command on a fresh board that can reach neither the host's files, its clock nor its
// network.
#include <getopt.h>

#include <cstdio>
#include <exception>

#include "host/launcher/sandbox/sandbox.h"

namespace {

// Runs twice for each sandbox. The first pass, outside, turns the options into a bubblewrap
// command that starts this program again with --inside. The second, as the sandbox's first
// process, protects the kernel's settings, lays out the files, joins the LAN if the network is
// private, and only then supervises the command.
constexpr char kUsage[] = R"(usage: sandbox [OPTION]... COMMAND [ARGUMENT]...
  --state FOLDER     keep /bp_data, /data and /data1 in FOLDER
  --outside FOLDER   share FOLDER, and keep what the programs print in FOLDER/logs
  --host-network     use the host's network in place of a private one
  --machine NAME     from inside a sandbox: be a further machine on its LAN
  --address ADDRESS  the address of eth0
  --test             print the logs when COMMAND fails
  --timeout SECONDS  fail when COMMAND takes longer
)";

constexpr int kCannotSetUp = 125;

bool ParseOptions(int argc, char** argv, launcher::SandboxOptions& options) {
  static constexpr option kOptions[] = {
      {"state", required_argument, nullptr, 's'},
      {"host-network", no_argument, nullptr, 'n'},
      {"machine", required_argument, nullptr, 'm'},
      {"address", required_argument, nullptr, 'a'},
      {"timeout", required_argument, nullptr, 'o'},
      {"test", no_argument, nullptr, 't'},
      {"inside", no_argument, nullptr, 'i'},
      {"outside", required_argument, nullptr, 'u'},
      {},
  };
  // The "+" ends parsing at the first word that is no option: in "--test run --lan", --lan is left
  // to run.
  for (int letter; (letter = getopt_long(argc, argv, "+", kOptions, nullptr)) != -1;) {
    switch (letter) {
      case 's': options.state_folder = optarg; break;
      case 'n': options.host_network = true; break;
      case 'm': options.machine = optarg; break;
      case 'a': options.address = optarg; break;
      // A value that is no number makes stoi throw, which main reports as a failed setup.
      case 'o': options.timeout = std::chrono::seconds{std::stoi(optarg)}; break;
      case 't': options.test = true; break;
      case 'i': options.inside = true; break;
      case 'u': options.outside_folder = optarg; break;
      default: return false;
    }
  }
  options.command.assign(argv + optind, argv + argc);
  return !options.command.empty();
}

}  // namespace

int main(int argc, char** argv) try {
  launcher::SandboxOptions options;
  if (!ParseOptions(argc, argv, options)) {
    fputs(kUsage, stderr);
    return kCannotSetUp;
  }
  // Passes on the options as they were given, without the command, for the second pass to parse
  // again. Control must not come back from here, as the outside process would fail the next test.
  if (!options.inside) launcher::EnterSandbox(options, {argv + 1, argv + optind});
  // Stops an --inside given by hand before any mount or file is touched.
  if (getpid() != 1) throw std::runtime_error{"--inside is for the first process of a sandbox"};

  launcher::ProtectKernelSettings(options);
  launcher::LayFileTree();
  if (!options.host_network) launcher::ConnectToLan(options);
  return launcher::Supervise(options);
} catch (const std::exception& error) {
  fprintf(stderr, "sandbox: %s\n", error.what());
  return kCannotSetUp;
}
